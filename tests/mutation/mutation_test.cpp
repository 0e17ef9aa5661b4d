// Mutated copies of the small sample kernel's loader image, each booted on the emulated
// board with the strict memory watch and the cache trace on. Whatever the damage to the
// stream, a boot must end in the kernel, the data-error halt or the properties halt (the
// latter exactly when the header asks for it), with their texts, touching nothing that the
// memory map keeps from it.
//
// Environment:
//   LOADER_MUTATION_SECONDS  new images are started for this long (default 60)
//   LOADER_MUTATION_SEED     the generator's seed (default 1)
//   LOADER_MUTATION_CASE     boot only this image (its number in a failure report)
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/emuboard.h"

namespace eb = emuboard;

namespace {

using bytes = std::vector<uint8_t>;

constexpr uint32_t link_address = 0x81800000u;
constexpr uint32_t kernel_address = 0x80060000u;
constexpr uint32_t room = link_address - kernel_address;

// splitmix64: the same sequence for a seed on every host and library.
struct rng {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint64_t n) { return uint32_t(next() % n); }
  uint8_t byte() { return uint8_t(next()); }
};

void put_le(bytes& s, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n && at + size_t(i) < s.size(); ++i) s[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Each kind changes the stream in place and says what it did.
struct mutation_kind {
  const char* name;
  std::string (*apply)(bytes& stream, rng& g);
};

const mutation_kind kinds[] = {
    {"bit flips",
     [](bytes& s, rng& g) {
       std::string what;
       for (uint32_t n = 1 + g.below(8); n; --n) {
         const uint32_t at = g.below(s.size()), bit = g.below(8);
         s[at] ^= uint8_t(1u << bit);
         what += " " + std::to_string(at) + "." + std::to_string(bit);
       }
       return "at" + what;
     }},
    {"byte overwrites",
     [](bytes& s, rng& g) {
       std::string what;
       for (uint32_t n = 1 + g.below(8); n; --n) {
         const uint32_t at = g.below(s.size());
         s[at] = g.byte();
         what += " " + std::to_string(at) + "=" + std::to_string(s[at]);
       }
       return "at" + what;
     }},
    {"inserted bytes",
     [](bytes& s, rng& g) {
       const uint32_t at = g.below(s.size() + 1), n = 1 + g.below(32);
       bytes add(n);
       for (uint8_t& b : add) b = g.byte();
       s.insert(s.begin() + at, add.begin(), add.end());
       return std::to_string(n) + " at " + std::to_string(at);
     }},
    {"deleted bytes",
     [](bytes& s, rng& g) {
       const uint32_t at = g.below(s.size()), n = std::min<uint32_t>(1 + g.below(32), uint32_t(s.size()) - at);
       s.erase(s.begin() + at, s.begin() + at + n);
       return std::to_string(n) + " at " + std::to_string(at);
     }},
    {"truncation",
     [](bytes& s, rng& g) {
       s.resize(g.below(s.size()));
       return "to " + std::to_string(s.size()) + " bytes";
     }},
    {"tail set to 00",
     [](bytes& s, rng& g) {
       const uint32_t at = g.below(s.size());
       std::fill(s.begin() + at, s.end(), 0x00);
       return "from " + std::to_string(at);
     }},
    {"tail set to FF",
     [](bytes& s, rng& g) {
       const uint32_t at = g.below(s.size());
       std::fill(s.begin() + at, s.end(), 0xFF);
       return "from " + std::to_string(at);
     }},
    {"properties byte",
     [](bytes& s, rng& g) {
       s[0] = g.byte();
       return std::to_string(s[0]);
     }},
    {"dictionary size",
     [](bytes& s, rng& g) {
       const uint32_t v = uint32_t(g.next());
       put_le(s, 1, v, 4);
       return std::to_string(v);
     }},
    {"declared size",
     [](bytes& s, rng& g) {
       uint64_t old = 0;
       for (int i = 7; i >= 0; --i) old = old << 8 | s[5 + size_t(i)];
       const uint64_t choices[] = {g.next(), uint32_t(g.next()), old + g.below(129) - 64, 0, ~0ull,
                                   room, room + 1ull, old + (1ull << 32)};
       const uint64_t v = choices[g.below(sizeof choices / sizeof choices[0])];
       put_le(s, 5, v, 8);
       return std::to_string(v);
     }},
};
constexpr size_t kind_count = sizeof kinds / sizeof kinds[0];

// The image as built, and what its link says about it.
struct linked_image {
  bytes bin;
  uint32_t stream_offset = 0;
  uint32_t ram_end = 0;  // the RAM the image was built for, in kseg0
  uint32_t boot_main = 0, boot_main_size = 0;
  std::string prefix;    // banner and notice, as sent

  bytes stream() const { return bytes(bin.begin() + stream_offset, bin.end()); }
};

struct mutant {
  uint64_t index;
  const mutation_kind* kind;
  std::string what;
  bytes image;  // as the firmware places it
};

mutant make_mutant(const linked_image& li, uint64_t seed, uint64_t index) {
  rng g{seed * 0xD1B54A32D192ED03ull ^ index};
  mutant m{index, &kinds[g.below(kind_count)], "", {}};
  bytes s = li.stream();
  m.what = m.kind->apply(s, g);
  m.image.assign(li.bin.begin(), li.bin.begin() + li.stream_offset);
  m.image.insert(m.image.end(), s.begin(), s.end());
  return m;
}

eb::settings boot_settings(const linked_image& li, const bytes& image) {
  eb::settings s;
  s.program = eb::raw_image(image, kernel_address);  // where the wrapper places it
  s.ram_size = li.ram_end - 0x80000000u;
  s.code_size = li.stream_offset;
  s.trace_cache = true;
  s.stop_at_kernel = true;
  // Far above any boot within the room (the delivered kernel takes 0.7 billion). No time
  // budget: Unicorn's run time-out stops runs of other threads now and then.
  s.instruction_budget = 3000000000ull;
  s.time_budget = 0;
  return s;
}

enum outcome { kernel_entered, data_error_halt, properties_halt, failed, outcome_count };
const char* const outcome_names[] = {"kernel entered", "data-error halt", "properties halt", "failed"};

struct verdict_t {
  outcome end;
  std::string fault;  // empty unless failed
};

// The header as the loader sees it: the image's linked length from its start (the copy
// takes that much, the RAM behind a shorter image being zero).
struct header_view {
  eb::loader_figures f;
  bool refused;
};

header_view view(const linked_image& li, const bytes& image) {
  bytes h(image.begin() + std::min(image.size(), size_t(li.stream_offset)),
          image.begin() + std::min(image.size(), size_t(li.stream_offset) + 13));
  h.resize(13, 0);
  header_view v;
  v.f.image_size = uint32_t(li.bin.size());
  v.f.stream_offset = li.stream_offset;
  v.f.lc = h[0] % 9;
  v.f.lp = h[0] / 9 % 5;
  v.f.decoded_size = uint32_t(h[5]) | uint32_t(h[6]) << 8 | uint32_t(h[7]) << 16 | uint32_t(h[8]) << 24;
  v.refused = h[0] >= 225 || v.f.work_area_end() > li.ram_end;
  return v;
}

// The one judgement of a boot.
verdict_t verdict(const linked_image& li, const header_view& h, const eb::result& r) {
  const eb::loader_figures& f = h.f;
  const bool refused = h.refused;
  std::ostringstream fault;
  fault << std::hex;
  auto fail = [&] { return verdict_t{failed, fault.str()}; };

  outcome end = failed;
  std::string texts;
  if (r.end == eb::end_kind::kernel_entered && !refused) {
    end = kernel_entered;
    texts = "Decompressing kernel... done!\nStarting kernel at 80060000...\n\n";
  } else if (r.end == eb::end_kind::halted && r.pc >= li.boot_main && r.pc < li.boot_main + li.boot_main_size) {
    end = refused ? properties_halt : data_error_halt;
    texts = refused ? "Incorrect LZMA stream properties!\n\nSystem halted!\n"
                    : "Decompressing kernel... failed, data error!\n\nSystem halted!\n";
  } else {
    fault << "ended " << eb::name(r.end) << " at pc 0x" << r.pc << (r.detail.empty() ? "" : ": ") << r.detail
          << (refused ? " (header to be refused)" : "");
    return fail();
  }
  if (r.console != li.prefix + eb::as_sent(texts)) {
    fault << outcome_names[end] << " with the console " << testing::PrintToString(r.console.substr(li.prefix.size()));
    return fail();
  }
  if (r.uart_faults) {
    fault << std::dec << r.uart_faults << " UART accesses not as whole THR writes or LSR reads";
    return fail();
  }
  if (r.watch_hit_count) {
    fault << std::dec << r.watch_hit_count << " accesses outside the memory map, first:" << std::hex;
    for (size_t i = 0; i < r.watch_hits.size() && i < 3; ++i)
      fault << " pc 0x" << r.watch_hits[i].pc << (r.watch_hits[i].write ? " store 0x" : " load 0x")
            << r.watch_hits[i].address;
    return fail();
  }
  // Cache operations: start-up's over the moved image, the hand-off's over the declared
  // kernel (bounded by the room); none for a refused header.
  const uint32_t kernel_end = refused ? kernel_address : kernel_address + std::min(f.decoded_size, room);
  for (const eb::trace_event& e : r.cache_trace) {
    if (e.kind != eb::trace_event::cache) continue;
    const bool moved_image = e.address >= link_address && e.address < f.globals();
    const bool kernel = e.address >= kernel_address && e.address < kernel_end;
    if (!moved_image && !kernel) {
      fault << "cache operation 0x" << e.op << " at 0x" << e.address << " (pc 0x" << e.pc << ")";
      return fail();
    }
  }
  return {end, ""};
}

struct case_result {
  verdict_t v;
  double seconds;
};

case_result boot(const linked_image& li, const mutant& m) {
  eb::settings s = boot_settings(li, m.image);
  const header_view h = view(li, m.image);
  s.watch = eb::loader_strict_memory_map(h.f, !h.refused);
  const eb::result r = eb::run(s);
  return {verdict(li, h, r), r.seconds};
}

// A setting from the environment: a whole number (decimal or 0x hexadecimal), or the
// fallback when it is not set. A bad value fails the run rather than meaning something else.
uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  char* end = nullptr;
  errno = 0;
  const uint64_t n = std::strtoull(v, &end, 0);
  if (!*v || *end || errno || !std::isdigit(static_cast<unsigned char>(*v)))
    throw std::runtime_error(std::string(name) + ": not a whole number: '" + v + "'");
  return n;
}

linked_image load_image() {
  linked_image li;
  const std::string dir = MUTATION_IMAGE;
  li.bin = eb::read_file(dir + "/loader.bin");
  const auto syms = eb::elf_symbols(dir + "/link/loader.link.elf");
  auto sym = [&](const char* n) {
    const auto it = syms.find(n);
    if (it == syms.end()) throw std::runtime_error(std::string("no symbol ") + n);
    return it->second;
  };
  li.stream_offset = sym("loader_stream_start").value - link_address;
  li.ram_end = sym("loader_ram_end").value;
  li.boot_main = sym("boot_main").value;
  li.boot_main_size = sym("boot_main").size;
  return li;
}

TEST(MutatedImages, EndInTheKernelOrAHaltWithTheirTextsTouchingOnlyTheirMemory) {
  linked_image li = load_image();
  {
    // The image as built boots; its console gives the banner and notice.
    const eb::result r = eb::run(boot_settings(li, li.bin));
    const std::string tail = eb::as_sent("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
    ASSERT_EQ(r.end, eb::end_kind::kernel_entered) << r.detail << "\n" << r.console;
    ASSERT_GT(r.console.size(), tail.size());
    ASSERT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    li.prefix = r.console.substr(0, r.console.size() - tail.size());
    const verdict_t v = verdict(li, view(li, li.bin), r);
    ASSERT_EQ(v.end, kernel_entered) << v.fault;
  }

  const uint64_t seed = env_number("LOADER_MUTATION_SEED", 1);
  const char* one = std::getenv("LOADER_MUTATION_CASE");
  const double seconds = double(env_number("LOADER_MUTATION_SECONDS", 60));
  const unsigned threads = one ? 1 : std::max(1u, std::min(4u, std::thread::hardware_concurrency()));

  std::atomic<uint64_t> next{one ? env_number("LOADER_MUTATION_CASE", 0) : 0};
  const uint64_t last = one ? next.load() : UINT64_MAX;
  std::atomic<uint64_t> counts[outcome_count] = {};
  std::array<std::array<std::atomic<uint64_t>, outcome_count>, kind_count> by_kind = {};
  std::mutex lock;
  std::vector<std::pair<uint64_t, std::string>> failures;
  double slowest = 0;
  uint64_t slowest_case = 0;

  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
  auto worker = [&] {
    for (;;) {
      if (!one && elapsed() >= seconds) return;
      const uint64_t i = next++;
      // One case: the counter past it may wrap round (LOADER_MUTATION_CASE=2^64-1).
      if (i > last || (one && i != last)) return;
      const mutant m = make_mutant(li, seed, i);
      case_result c;
      try {
        c = boot(li, m);
      } catch (const std::exception& e) {
        c = {{failed, std::string("board error: ") + e.what()}, 0};
      }
      ++counts[c.v.end];
      ++by_kind[size_t(m.kind - kinds)][c.v.end];
      std::lock_guard<std::mutex> g(lock);
      if (c.seconds > slowest) {
        slowest = c.seconds;
        slowest_case = i;
      }
      if (c.v.end == failed) {
        std::ostringstream f;
        f << "case " << i << " (LOADER_MUTATION_SEED=" << seed << " LOADER_MUTATION_CASE=" << i << "), "
          << m.kind->name << " " << m.what << ": " << c.v.fault;
        failures.emplace_back(i, f.str());
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
  const double took = elapsed();

  uint64_t total = 0;
  for (const auto& c : counts) total += c;
  std::ostringstream summary;
  summary << total << " images (seed " << seed << ", " << threads << " threads) in " << took << " s:";
  for (int o = 0; o < outcome_count; ++o) summary << " " << outcome_names[o] << " " << counts[o];
  summary << "; slowest boot " << slowest << " s (case " << slowest_case << ")\n";
  for (size_t k = 0; k < kind_count; ++k) {
    summary << "  " << kinds[k].name << ":";
    for (int o = 0; o < outcome_count; ++o) summary << " " << by_kind[k][size_t(o)];
    summary << "\n";
  }
  std::cout << summary.str();
  RecordProperty("images", std::to_string(total));

  std::sort(failures.begin(), failures.end());
  for (size_t i = 0; i < failures.size() && i < 50; ++i) ADD_FAILURE() << failures[i].second;
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << total << " images failed";
  EXPECT_GT(total, 0u);
}

}  // namespace
