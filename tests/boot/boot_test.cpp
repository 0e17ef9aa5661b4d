// Whole boots of loader images on the emulated board: the console, the processor state and
// the argument words the kernel is entered with, the start-up copy and both cache loops,
// the refusals and data errors, and every load and store against the loader's memory map.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <tuple>

#include "board/emuboard.h"

namespace eb = emuboard;

namespace {

constexpr uint32_t link_address = 0x81800000u;
constexpr uint32_t kernel_address = 0x80060000u;
constexpr uint32_t room = link_address - kernel_address;

// One image of the build, with what its link says about it.
struct loader_image {
  std::string dir;
  std::vector<uint8_t> bin;
  uint32_t stream_offset = 0;  // code and texts
  uint32_t globals = 0;        // loader_globals
  uint32_t first_sp = 0;
  uint32_t here = 0;           // startup's self-location label
  uint32_t startup_size = 0;
  uint32_t boot_main = 0, boot_main_size = 0;

  uint32_t size() const { return uint32_t(bin.size()); }
  uint32_t copy_size() const { return globals - link_address; }
  uint8_t properties() const { return bin.at(stream_offset); }
};

const loader_image& image(const std::string& name) {
  static std::map<std::string, std::unique_ptr<loader_image>> cache;
  auto& slot = cache[name];
  if (slot) return *slot;
  auto img = std::make_unique<loader_image>();
  img->dir = name == "sample" ? std::string(SAMPLE_IMAGE)
             : name == "big"  ? std::string(BIG_IMAGE)
                              : std::string(BOOT_IMAGES) + "/" + name;
  img->bin = eb::read_file(img->dir + "/loader.bin");
  const std::string elf = img->dir + "/link/loader.link.elf";
  auto sym = [&](const char* s, uint32_t* size = nullptr) {
    const auto v = eb::elf_symbol(elf, s, size);
    if (!v) throw std::runtime_error(elf + ": no symbol " + s);
    return *v;
  };
  img->stream_offset = sym("loader_stream_start") - link_address;
  img->globals = sym("loader_globals");
  img->first_sp = sym("loader_first_sp");
  img->here = sym("here");
  sym("startup", &img->startup_size);
  img->boot_main = sym("boot_main", &img->boot_main_size);
  slot = std::move(img);
  return *slot;
}

std::vector<uint8_t> stream_data(const std::string& name) {
  return eb::read_file(std::string(BOOT_STREAMS) + "/" + name + ".data");
}

// The memory a boot may touch, stores let through anywhere in it; a refused stream gets no
// kernel area and no work area.
std::vector<eb::region> memory_map(const loader_image& img, uint32_t place) {
  const bool accepted = img.properties() < 225;
  eb::loader_figures f;
  if (accepted) {
    f = eb::figures_from_image(img.bin, img.stream_offset, place);
  } else {
    f.load_address = place;
    f.image_size = img.size();
    f.stream_offset = img.stream_offset;
  }
  std::vector<eb::region> map = eb::loader_strict_memory_map(f, accepted);
  for (eb::region& r : map) r.stores = eb::region::stores_any;
  return map;
}

// Placed by the wrapper at 0x80060000, or raw anywhere else.
eb::settings boot_settings(const loader_image& img, uint32_t place = kernel_address) {
  eb::settings s;
  if (place == kernel_address) {
    s.program = eb::load_elf(img.dir + "/loader.elf");
    if (s.program.address != kernel_address || s.program.entry != kernel_address || s.program.bytes != img.bin)
      throw std::runtime_error(img.dir + "/loader.elf does not place loader.bin at 0x80060000");
  } else {
    s.program = eb::raw_image(img.bin, place);
  }
  s.code_size = img.stream_offset;  // stream bytes are not instructions
  s.trace_cache = true;
  s.watch = memory_map(img, place);
  s.time_budget = 300;
  return s;
}

testing::AssertionResult no_stray_access(const eb::result& r) {
  if (r.uart_faults) return testing::AssertionFailure() << r.uart_faults << " UART accesses not as whole words";
  if (r.watch_hit_count == 0) return testing::AssertionSuccess();
  std::ostringstream f;
  f << r.watch_hit_count << " accesses outside the memory map, first:" << std::hex;
  for (size_t i = 0; i < r.watch_hits.size() && i < 5; ++i)
    f << "\n  pc 0x" << r.watch_hits[i].pc << (r.watch_hits[i].write ? " store " : " load ") << "0x"
      << r.watch_hits[i].address << " (" << std::dec << int(r.watch_hits[i].size) << std::hex << ")";
  return testing::AssertionFailure() << f.str();
}

const std::vector<std::string> boot_texts = {"Decompressing kernel... ", "done!\n",
                                             "Starting kernel at 80060000...\n\n"};
const std::vector<std::string> refusal_texts = {"Incorrect LZMA stream properties!\n", "\nSystem halted!\n"};
const std::vector<std::string> data_error_texts = {"Decompressing kernel... ", "failed, ", "data error!\n",
                                                   "\nSystem halted!\n"};

// The banner, the notice (one line of plain text) and then exactly `texts`.
testing::AssertionResult prints(const std::string& console, const std::vector<std::string>& texts) {
  const std::string banner = eb::as_sent("\n\nBrisvel kernel loader for AR7XXX/AR9XXX\n");
  if (console.compare(0, banner.size(), banner) != 0)
    return testing::AssertionFailure() << "no banner first: " << testing::PrintToString(console);
  const size_t end = console.find("\n\r", banner.size());
  if (end == std::string::npos) return testing::AssertionFailure() << "no notice line";
  const std::string notice = console.substr(banner.size(), end - banner.size());
  if (notice.empty()) return testing::AssertionFailure() << "empty notice";
  for (char c : notice)
    if (c < ' ' || c > '~' || c == '%')
      return testing::AssertionFailure() << "notice is not plain text: " << testing::PrintToString(notice);
  std::string rest;
  for (const std::string& t : texts) rest += eb::as_sent(t);
  if (console.substr(end + 2) != rest)
    return testing::AssertionFailure() << "after the notice " << testing::PrintToString(console.substr(end + 2))
                                       << "\n  expected " << testing::PrintToString(rest);
  return testing::AssertionSuccess();
}

// A whole boot into the sample kernel: the five texts, nothing out of place, and a report of
// the firmware's arguments, startup's stack pointer and the kernel's own bytes unchanged.
void expect_sample_kernel_boot(const eb::result& r, const std::array<uint32_t, 4>& args,
                               const loader_image& img, const std::vector<uint8_t>& kernel,
                               std::map<std::string, uint32_t>* report) {
  ASSERT_TRUE(r.clean()) << eb::name(r.end) << ": " << r.detail << "\n" << r.console;
  ASSERT_TRUE(r.kernel);
  EXPECT_TRUE(prints(r.console.substr(0, r.kernel->console_size), boot_texts));
  EXPECT_TRUE(no_stray_access(r));
  const auto rep = eb::parse_report(r.console.substr(r.kernel->console_size));
  ASSERT_EQ(rep.count("crc32"), 1u) << r.console;
  EXPECT_EQ(rep.at("a0"), args[0]);
  EXPECT_EQ(rep.at("a1"), args[1]);
  EXPECT_EQ(rep.at("a2"), args[2]);
  EXPECT_EQ(rep.at("a3"), args[3]);
  EXPECT_EQ(rep.at("sp"), img.first_sp);
  EXPECT_EQ(rep.at("size"), kernel.size());
  EXPECT_EQ(rep.at("crc32"), eb::crc32(kernel));
  *report = rep;
}

using event = eb::trace_event;

void add_lines(std::vector<event>& t, uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    t.push_back({event::cache, 0, 0x15, first + 32 * i});  // data: Hit Writeback Invalidate
    t.push_back({event::cache, 0, 0x10, first + 32 * i});  // instruction: Hit Invalidate
  }
}

// Start-up's part: when the image moved, every line of the copied range, then one sync.
std::vector<event> startup_trace(const loader_image& img, bool moved) {
  std::vector<event> t;
  if (moved) {
    add_lines(t, link_address, img.copy_size() / 32);
    t.push_back({event::sync, 0, 0, 0});
  }
  return t;
}

// Traces can hold a million events: report the first difference only.
testing::AssertionResult same_trace(const std::vector<event>& got, size_t got_size, const std::vector<event>& want) {
  for (size_t i = 0; i < std::min(got_size, want.size()); ++i)
    if (!(got[i] == want[i])) {
      std::ostringstream f;
      f << "event " << i << ": " << (got[i].kind == event::sync ? "sync" : "cache") << " op 0x" << std::hex
        << got[i].op << " at 0x" << got[i].address << ", expected "
        << (want[i].kind == event::sync ? "sync" : "cache") << " op 0x" << want[i].op << " at 0x"
        << want[i].address;
      return testing::AssertionFailure() << f.str();
    }
  if (got_size != want.size())
    return testing::AssertionFailure() << got_size << " events, expected " << want.size();
  return testing::AssertionSuccess();
}

bool moved(uint32_t place) { return place != link_address; }

// Test names: each case's own.
struct by_name {
  template <class C>
  std::string operator()(const testing::TestParamInfo<C>& i) const {
    return i.param.name;
  }
};

testing::AssertionResult halted_in_boot_main(const eb::result& r, const loader_image& img) {
  if (r.end != eb::end_kind::halted)
    return testing::AssertionFailure() << "ended " << eb::name(r.end) << ": " << r.detail;
  if (r.kernel) return testing::AssertionFailure() << "the kernel was entered";
  if (r.pc < img.boot_main || r.pc >= img.boot_main + img.boot_main_size) {
    std::ostringstream f;
    f << std::hex << "halted at 0x" << r.pc << ", outside boot_main 0x" << img.boot_main << "..0x"
      << img.boot_main + img.boot_main_size;
    return testing::AssertionFailure() << f.str();
  }
  return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------
// The cores the loader boots on: release 1 (4Kc) and release 2 (24Kc, the SoC's own). Their
// Config differs in AR (bits 12 to 10), the architecture release less one; the firmware
// can change K0 only.

struct cpu_case {
  const char* name;
  int model;
  uint32_t config;  // Config as the core holds it, K0 zero
};

void PrintTo(const cpu_case& c, std::ostream* os) { *os << c.name; }

const auto cpu_models = testing::Values(cpu_case{"release1_4kc", eb::cpu_4kc, 0x80008080u},
                                        cpu_case{"release2_24kc", eb::cpu_24kc, 0x80008480u});

// ---------------------------------------------------------------------------------------
// The sample kernel booted through the loader reports its entry state and its own CRC.

struct entry_case {
  const char* name;
  const char* image;
  uint32_t ram_size;
  std::array<uint32_t, 4> args;
  eb::cp0_values cp0;     // as the firmware sets them; Config is the core's with K0 = k0
  uint32_t k0;
  uint32_t status_out;    // as the kernel must find it; Config the same with K0 = 3
};

eb::cp0_values cp0(uint32_t status, uint32_t cause = 0, uint32_t watchlo = 0, uint32_t watchhi = 0,
                   uint32_t count = 0, uint32_t compare = 0) {
  eb::cp0_values v;
  v.status = status;
  v.cause = cause;
  v.watchlo = watchlo;
  v.watchhi = watchhi;
  v.count = count;
  v.compare = compare;
  return v;
}

void PrintTo(const entry_case& c, std::ostream* os) { *os << c.name; }

class SampleKernelEntry : public testing::TestWithParam<std::tuple<entry_case, cpu_case>> {};

TEST_P(SampleKernelEntry, KernelGetsTheArgumentsStackAndProcessorState) {
  const auto& [c, cpu] = GetParam();
  const loader_image& img = image(c.image);
  const std::vector<uint8_t> kernel = eb::read_file(SAMPLE_KERNEL);
  const uint32_t config_in = cpu.config | c.k0, config_out = cpu.config | 3;
  eb::settings s = boot_settings(img);
  s.cpu_model = cpu.model;
  s.ram_size = c.ram_size;
  s.args = c.args;
  s.cp0 = c.cp0;
  s.cp0.config = config_in;
  const eb::result r = eb::run(s);

  std::map<std::string, uint32_t> rep;
  ASSERT_NO_FATAL_FAILURE(expect_sample_kernel_boot(r, c.args, img, kernel, &rep));
  EXPECT_EQ(r.firmware_cp0.status, *c.cp0.status) << "the CPU cannot hold this entry Status";
  EXPECT_EQ(r.firmware_cp0.config, config_in) << "the CPU cannot hold this entry Config";
  EXPECT_EQ(rep.at("status"), c.status_out);
  EXPECT_EQ(rep.at("config"), config_out);
  EXPECT_EQ(rep.at("cause"), 0u);
  EXPECT_EQ(rep.at("compare"), 0u);
  EXPECT_EQ(rep.at("watchlo"), 0u);
  EXPECT_EQ(rep.at("watchhi"), 0u);
  EXPECT_EQ(rep.at("start"), kernel_address);

  std::vector<event> want = startup_trace(img, true);
  add_lines(want, kernel_address, uint32_t((kernel.size() + 31) / 32));
  EXPECT_TRUE(same_trace(r.cache_trace, r.kernel->cache_trace_size, want));

  // The loader's coprocessor-0 writes: start-up's seven, in their order, and none later.
  struct write {
    uint8_t reg;
    uint32_t value;
  };
  const std::vector<write> expected = {{18, 0}, {19, 0}, {13, 0}, {12, c.status_out}, {16, config_out},
                                       {9, 0},  {11, 0}};
  ASSERT_EQ(r.kernel->mtc0_size, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const eb::mtc0_write& w = r.mtc0[i];
    EXPECT_EQ(w.reg, expected[i].reg) << i;
    EXPECT_EQ(w.sel, 0) << i;
    EXPECT_EQ(w.value, expected[i].value) << i;
    EXPECT_TRUE(w.pc >= kernel_address && w.pc < kernel_address + img.startup_size) << std::hex << w.pc;
  }
  // ... and the barriers between them: ehb after Status, one nop between Config and Count,
  // ehb after Compare.
  auto word_at = [&](uint32_t pc) {
    const uint8_t* b = img.bin.data() + (pc - kernel_address);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  EXPECT_EQ(r.mtc0[1].pc, r.mtc0[0].pc + 4);
  EXPECT_EQ(r.mtc0[2].pc, r.mtc0[1].pc + 4);
  EXPECT_EQ(word_at(r.mtc0[3].pc + 4), 0x000000C0u);  // ehb
  EXPECT_EQ(word_at(r.mtc0[4].pc + 4), 0u);           // nop
  EXPECT_EQ(r.mtc0[5].pc, r.mtc0[4].pc + 8);
  EXPECT_EQ(r.mtc0[6].pc, r.mtc0[5].pc + 4);
  EXPECT_EQ(word_at(r.mtc0[6].pc + 4), 0x000000C0u);  // ehb
}

INSTANTIATE_TEST_SUITE_P(
    Boots, SampleKernelEntry,
    testing::Combine(
        testing::Values(
            // As after a reset: BEV and ERL; kseg0 uncached.
            entry_case{"zeros_reset_state", "sample", 0x2000000u, {0, 0, 0, 0}, cp0(0x00400004u), 2, 0x10400000u},
            // User mode under EXL, interrupts on, every IM bit; the other registers busy.
            entry_case{"all_ones_busy_state",
                       "sample",
                       0x2000000u,
                       {~0u, ~0u, ~0u, ~0u},
                       cp0(0x0040FF13u, 0x08800300u, 0x12345678u, 0x00AB0000u, 0x00012345u, 0xCAFEF00Du),
                       0,
                       0x1040FF00u},
            entry_case{"addresses_exl_erl",
                       "sample",
                       0x2000000u,
                       {0x80060000u, 0x81800000u, 0xB8020000u, 0xA0000100u},
                       cp0(0x0000AA06u, 0, 0x80060001u, 0x40000000u),
                       7,
                       0x1000AA00u},
            // The largest properties byte taken (224: lc 8, lp 4, pb 4) and its 12 MB work area.
            entry_case{"patterns_properties_224",
                       "properties_224",
                       0x4000000u,
                       {0x55555555u, 0xAAAAAAAAu, 1, 0x80000000u},
                       cp0(0x10005501u),
                       3,
                       0x10005500u}),
        cpu_models),
    [](const testing::TestParamInfo<std::tuple<entry_case, cpu_case>>& i) {
      return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
    });

// ---------------------------------------------------------------------------------------
// Start-up from three placements: the copy and its line loop, or neither.

struct placement_case {
  const char* name;
  uint32_t place;
};

void PrintTo(const placement_case& c, std::ostream* os) { *os << c.name; }

class Placement : public testing::TestWithParam<placement_case> {};

TEST_P(Placement, SameBootWithOrWithoutTheCopy) {
  const placement_case& c = GetParam();
  const loader_image& img = image("sample_padded");
  const std::vector<uint8_t> kernel = eb::read_file(SAMPLE_KERNEL);
  const uint32_t gap = img.copy_size() - img.size();
  ASSERT_GT(gap, 0u) << "the fixture's size is a multiple of 32";
  ASSERT_NE(img.size() % 4, 0u) << "the fixture's size is a multiple of 4";

  eb::settings s = boot_settings(img, c.place);
  s.args = {0xDEADBEEFu, 0, 0x81800000u, 0xFFFFFFFEu};
  // Behind the image where it was placed: the copy takes these into the gap behind the
  // linked image, or they are that gap already.
  std::vector<uint8_t> behind;
  for (uint32_t i = 0; i < gap; ++i) behind.push_back(uint8_t(0xC1 + i));
  s.pokes.push_back({c.place + img.size(), behind});
  eb::board b(s);
  const eb::result r = b.run();

  std::map<std::string, uint32_t> rep;
  ASSERT_NO_FATAL_FAILURE(expect_sample_kernel_boot(r, s.args, img, kernel, &rep));

  std::vector<event> want = startup_trace(img, moved(c.place));
  const size_t startup_events = want.size();
  add_lines(want, kernel_address, uint32_t((kernel.size() + 31) / 32));
  EXPECT_TRUE(same_trace(r.cache_trace, r.kernel->cache_trace_size, want));
  // Start-up's loop runs where the image was placed, before the jump.
  for (size_t i = 0; i < startup_events && i < r.cache_trace.size(); ++i)
    ASSERT_TRUE(r.cache_trace[i].pc >= c.place && r.cache_trace[i].pc < c.place + img.startup_size)
        << std::hex << r.cache_trace[i].pc;

  EXPECT_EQ(b.read(link_address, img.size()), img.bin);
  EXPECT_EQ(b.read(link_address + img.size(), gap), behind);
}

INSTANTIATE_TEST_SUITE_P(Entries, Placement,
                         testing::Values(placement_case{"load_address", kernel_address},
                                         placement_case{"link_address", link_address},
                                         placement_case{"link_address_kseg1", 0xA1800000u}),
                         by_name());

// Where boot_main starts: loader_globals all zero whatever it held, the stack and the word
// behind loader_globals untouched, every register start-up does not use as it came.
TEST_P(Placement, BootMainStartsWithClearedGlobalsAndTheFirmwaresRegisters) {
  const placement_case& c = GetParam();
  const loader_image& img = image("sample_padded");
  eb::settings s = boot_settings(img, c.place);
  s.args = {0x01020304u, 0xF0F0F0F0u, 0x80060000u, 0x7FFFFFFFu};
  const std::map<int, uint32_t> kept = {{1, 0x01010101u},  {2, 0x02020202u},  {3, 0x03030303u},
                                        {16, 0x16161616u}, {17, 0x17171717u}, {18, 0x18181818u},
                                        {19, 0x19191919u}, {20, 0x20202020u}, {21, 0x21212121u},
                                        {22, 0x22222222u}, {23, 0x23232323u}, {25, 0x25252525u},
                                        {28, 0x28282828u}, {30, 0x30303030u}};
  s.registers = kept;
  const std::vector<uint8_t> junk(32, 0xA5), stack(64, 0x5A);
  s.pokes.push_back({img.globals, junk});
  s.pokes.push_back({img.globals + 32, stack});

  // First the whole boot, to learn where boot_main begins; then again up to there.
  s.marks = {img.boot_main};
  const eb::result whole = eb::run(s);
  ASSERT_TRUE(whole.clean()) << eb::name(whole.end) << ": " << whole.detail << "\n" << whole.console;
  EXPECT_TRUE(no_stray_access(whole));
  ASSERT_EQ(whole.first_reached.count(img.boot_main), 1u);

  s.marks.clear();
  s.instruction_budget = whole.first_reached.at(img.boot_main);
  eb::board b(s);
  const eb::result r = b.run();
  ASSERT_EQ(r.end, eb::end_kind::instruction_budget) << r.detail;
  ASSERT_EQ(r.pc, img.boot_main);
  EXPECT_TRUE(no_stray_access(r));

  EXPECT_EQ(b.read(img.globals, 32), std::vector<uint8_t>(32, 0));
  EXPECT_EQ(b.read(img.globals + 32, stack.size()), stack);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.reg(4 + i), s.args[size_t(i)]) << "a" << i;
  EXPECT_EQ(b.reg(29), img.first_sp);
  EXPECT_EQ(b.reg(31), c.place + (img.here - link_address)) << "ra: the label's running address";
  for (const auto& [n, v] : kept) EXPECT_EQ(b.reg(n), v) << "register " << n;
}

// ---------------------------------------------------------------------------------------
// The final cache maintenance covers exactly the declared area (bounded by the room).
// These kernels do not report: the run ends at the kernel's first instruction.

struct lines_case {
  const char* name;  // fixture image and stream
  uint32_t lines;    // from 0x80060000 upward
};

void PrintTo(const lines_case& c, std::ostream* os) { *os << c.name; }

class KernelLines : public testing::TestWithParam<lines_case> {};

TEST_P(KernelLines, DeclaredAreaMaintainedThenTheJump) {
  const lines_case& c = GetParam();
  const loader_image& img = image(c.name);
  eb::settings s = boot_settings(img);
  s.args = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
  s.stop_at_kernel = true;
  eb::board b(s);
  const eb::result r = b.run();

  ASSERT_EQ(r.end, eb::end_kind::kernel_entered) << r.detail << "\n" << r.console;
  ASSERT_TRUE(r.kernel);
  EXPECT_EQ(r.pc, kernel_address);
  EXPECT_EQ(r.kernel->args, s.args);
  EXPECT_EQ(r.kernel->sp, img.first_sp);
  EXPECT_TRUE(prints(r.console, boot_texts));
  EXPECT_TRUE(no_stray_access(r));

  // Data then instruction operation per line, ascending; no sync behind the last.
  std::vector<event> want = startup_trace(img, true);
  add_lines(want, kernel_address, c.lines);
  EXPECT_TRUE(same_trace(r.cache_trace, r.cache_trace.size(), want));
  if (c.lines) {
    EXPECT_LT(r.cache_trace.back().address, link_address);
  }

  const std::vector<uint8_t> data = stream_data(c.name);
  EXPECT_EQ(b.read(kernel_address, data.size()), data);
  EXPECT_EQ(b.read(link_address, img.size()), img.bin) << "the decoding wrote into the linked image";
}

INSTANTIATE_TEST_SUITE_P(
    DeclaredSizes, KernelLines,
    testing::Values(lines_case{"one", 1},          // the line that holds the load address
                    lines_case{"line64", 2},       // ends on a boundary: not the line at it
                    lines_case{"empty", 0},        // no line, and still the jump
                    lines_case{"early_end", 32},   // 100 bytes and an end marker, 1000 declared
                    lines_case{"over_room_marker", room / 32},  // room + 1 declared
                    lines_case{"unknown_size", room / 32}),     // 2^64 - 1 declared
    by_name());

// ---------------------------------------------------------------------------------------
// Refused streams and data errors: their texts, then the halt in boot_main.

struct refusal_case {
  const char* name;
  const char* image;
  int properties;  // put into the image's stream header; -1: the image's own
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class Refusal : public testing::TestWithParam<refusal_case> {};

TEST_P(Refusal, HaltsWithTheLoadAreaAsPlaced) {
  const refusal_case& c = GetParam();
  loader_image img = image(c.image);
  eb::settings s = boot_settings(img);
  if (c.properties >= 0) {
    img.bin[img.stream_offset] = uint8_t(c.properties);
    s.program.bytes = img.bin;
    s.watch = memory_map(img, kernel_address);  // no kernel area, no work area
  }
  eb::board b(s);
  const eb::result r = b.run();

  EXPECT_TRUE(halted_in_boot_main(r, img));
  EXPECT_TRUE(prints(r.console, refusal_texts));
  EXPECT_TRUE(no_stray_access(r));
  EXPECT_TRUE(same_trace(r.cache_trace, r.cache_trace.size(), startup_trace(img, true)));

  // The loaded image and the zeroed RAM behind it, up to the link address, as they were.
  std::vector<uint8_t> placed(room, 0);
  std::copy(img.bin.begin(), img.bin.end(), placed.begin());
  EXPECT_TRUE(b.read(kernel_address, room) == placed) << "the load area was written";
  // decoder_params (lc, lp, pb, work_area) keep start-up's zeros.
  EXPECT_EQ(b.read(img.globals + 8, 16), std::vector<uint8_t>(16, 0));
}

INSTANTIATE_TEST_SUITE_P(PropertiesByte, Refusal,
                         testing::Values(refusal_case{"properties_225", "properties_225", -1},
                                         refusal_case{"properties_255", "properties_255", -1}),
                         by_name());

// A properties byte changed after the build, on the real image: a work area that would
// run past the end of the RAM the image was built for is refused in the same way.
INSTANTIATE_TEST_SUITE_P(
    WorkAreaPastRam, Refusal,
    testing::Values(refusal_case{"lc_lp_11_just_past", "big", 7 + 9 * (4 + 5 * 2)},  // lc 7 lp 4 pb 2
                    refusal_case{"lc_lp_12_largest", "big", 224}),                    // lc 8 lp 4 pb 4
    by_name());

// The two cases above are "just past" and "largest" for the real image and the RAM of the
// build: the area for lc + lp = 10 fits, the one for 11 does not.
TEST(WorkAreaPastRam, ElevenIsTheFirstLcLpPastTheRam) {
  const loader_image& img = image("big");
  const auto ram_end = eb::elf_symbol(img.dir + "/link/loader.link.elf", "loader_ram_end");
  ASSERT_TRUE(ram_end);
  eb::loader_figures f;
  f.image_size = img.size();
  f.lc = 8;
  f.lp = 2;
  EXPECT_LE(f.work_area_end(), *ram_end);
  f.lp = 3;
  EXPECT_GT(f.work_area_end(), *ram_end);
}

struct data_error_case {
  const char* name;
  bool fills_room;  // decodes up to the link address before the error
};

void PrintTo(const data_error_case& c, std::ostream* os) { *os << c.name; }

class DataError : public testing::TestWithParam<data_error_case> {};

TEST_P(DataError, HaltsWithoutMaintenanceOrJump) {
  const data_error_case& c = GetParam();
  const loader_image& img = image(c.name);
  eb::settings s = boot_settings(img);
  const std::vector<uint8_t> below_link(32, 0xEE);
  if (c.fills_room) s.pokes.push_back({link_address - 32, below_link});
  eb::board b(s);
  const eb::result r = b.run();

  EXPECT_TRUE(halted_in_boot_main(r, img));
  EXPECT_TRUE(prints(r.console, data_error_texts));
  EXPECT_TRUE(no_stray_access(r));
  EXPECT_TRUE(same_trace(r.cache_trace, r.cache_trace.size(), startup_trace(img, true)));
  EXPECT_EQ(b.read(link_address, img.size()), img.bin) << "the decoding wrote into the linked image";
  if (c.fills_room) {
    EXPECT_EQ(b.read(link_address - 32, 32), std::vector<uint8_t>(32, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DataError,
    testing::Values(data_error_case{"truncated", false},        // the data ends mid-stream
                    data_error_case{"no_data", false},          // header only
                    data_error_case{"four_data_bytes", false},  // one short of the range coder's five
                    data_error_case{"bad_distance", false},     // a match before the first byte
                    data_error_case{"over_room_full", true}),   // room + 1 declared, no end marker
    by_name());

// ---------------------------------------------------------------------------------------
// The delivered size: a kernel as large as the delivered one, through the whole road.

uint32_t layout_bytes(const std::string& layout, const std::string& row) {
  std::smatch m;
  if (!std::regex_search(layout, m, std::regex("\\n  " + row + " +0x[0-9A-F]+ \\.\\. 0x[0-9A-F]+ +([0-9]+) bytes")))
    throw std::runtime_error("loader.layout has no row " + row);
  return uint32_t(std::stoul(m[1]));
}

class DeliveredSize : public testing::TestWithParam<cpu_case> {};

TEST_P(DeliveredSize, PaddedSampleKernelBootsAndReports) {
  const loader_image& img = image("big");
  const std::vector<uint8_t> kernel = eb::read_file(SAMPLE_KERNEL_BIG);
  ASSERT_EQ(kernel.size(), 15926561u);
  eb::settings s = boot_settings(img);
  s.cpu_model = GetParam().model;
  s.args = {0, 0x80F00000u, 0xA5A5A5A5u, ~0u};
  s.count_instructions = true;
  s.marks = {img.boot_main};
  const eb::result r = eb::run(s);

  std::map<std::string, uint32_t> rep;
  ASSERT_NO_FATAL_FAILURE(expect_sample_kernel_boot(r, s.args, img, kernel, &rep));
  EXPECT_EQ(rep.at("status"), 0x10400000u);  // from the reset state BEV | ERL
  EXPECT_EQ(rep.at("config"), GetParam().config | 3);  // from the reset state's K0 = 2

  // 497,706 lines, 0x80060000 through 0x80F90520.
  std::vector<event> want = startup_trace(img, true);
  add_lines(want, kernel_address, 497706);
  EXPECT_TRUE(same_trace(r.cache_trace, r.kernel->cache_trace_size, want));
  EXPECT_EQ(want.back().address, 0x80F90520u);

  std::ifstream in(img.dir + "/loader.layout");
  const std::string layout((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint64_t to_kernel = r.kernel->instructions - r.firmware_instructions;
  const uint64_t startup = r.first_reached.at(img.boot_main) - r.firmware_instructions;
  std::ostringstream figures;
  figures << "image " << img.size() << " bytes: code " << layout_bytes(layout, "code") << ", texts "
          << layout_bytes(layout, "texts") << ", stream " << layout_bytes(layout, "stream")
          << "; instructions from entry to the kernel " << to_kernel << " (start-up " << startup << ")";
  std::cout << figures.str() << std::endl;
  RecordProperty("figures", figures.str());
  RecordProperty("instructions_to_kernel", std::to_string(to_kernel));
  EXPECT_GT(startup, 0u);
  EXPECT_GT(to_kernel, startup);
}

INSTANTIATE_TEST_SUITE_P(Cores, DeliveredSize, cpu_models, by_name());

}  // namespace
