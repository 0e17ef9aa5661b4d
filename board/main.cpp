// emuboard: boot an image on the emulated board and show its console.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "board/emuboard.h"

namespace {

// Turns the command line into one `settings`, loads the image, runs the board once and prints what
// the result holds. The order of steps matters: options are parsed before the image is loaded, the
// image is needed to judge the link ELF beside it, and the stream's offset must be known before
// the code size and the watch map are set. The console goes to stdout, reports and errors to
// stderr. A bad option value ends the process at once through bad(), while a thrown `error`
// reaches the catch at the end of main; both give status 2.
const char usage[] =
    "usage: emuboard [options] IMAGE\n"
    "  IMAGE is an ELF executable (its one loadable segment placed at its address), or\n"
    "  with --raw-at a raw image placed at ADDR (kseg0 or kseg1) and entered at its first byte.\n"
    "\n"
    "  --raw-at ADDR         place IMAGE raw at ADDR\n"
    "  --a0 .. --a3 VALUE    argument words passed by the firmware (default 0)\n"
    "  --sp VALUE            stack pointer passed by the firmware (default: top of RAM - 16)\n"
    "  --status, --config, --cause, --watchlo, --watchhi, --count-reg, --compare VALUE\n"
    "                        coprocessor-0 values the firmware sets (default Status 0x00400004;\n"
    "                        the others keep the CPU's reset values)\n"
    "  --ram-size BYTES      RAM from physical 0, a multiple of 4 KiB up to 256 MiB (default the\n"
    "                        build's LOADER_RAM_SIZE)\n"
    "  --cpu 24kc|74kf|4kc   CPU model (default 24kc)\n"
    "  --lsr V,V,...         line status answers, in order; V*N is V N times, and a last V*\n"
    "                        answers V for ever (--lsr 0* : never ready); after the list the\n"
    "                        port is always ready (0x60)\n"
    "  --poke ADDR=HEX       put bytes into RAM before the run (repeatable)\n"
    "  --stream-at OFFSET    offset of the loader's stream in IMAGE: limits the scan for cache\n"
    "                        instructions to the code, and gives --watch its memory map\n"
    "  --symbols ELF         take --stream-at from loader_stream_start in a linked ELF (the image\n"
    "                        build's DIR/link/loader.link.elf, taken by itself for --watch and\n"
    "                        --trace-cache when IMAGE is DIR/loader.elf or DIR/loader.bin)\n"
    "  --trace-cache         list every cache and sync instruction executed\n"
    "  --trace-mtc0          list every mtc0 executed\n"
    "  --watch               list loads and stores outside the loader's memory (needs the\n"
    "                        stream's offset: --stream-at, --symbols or the link ELF beside IMAGE)\n"
    "  --count               count instructions (also turned on by --mark and --budget)\n"
    "  --mark ADDR           report the instruction counts when ADDR is first and last reached\n"
    "                        (repeatable)\n"
    "  --budget N            stop after about N instructions\n"
    "  --time-limit SECONDS  stop after this much host time (default 60, 0 for none)\n"
    "  --stop-at-kernel      end the run when the kernel is entered\n"
    "  --quiet               do not show the console\n"
    "\n"
    "Exit status 0 when the kernel was entered (the loader left its loaded copy and reached\n"
    "0x80060000) and the run did not end in a fault or a return to the firmware, or when the\n"
    "image stopped the board cleanly (the sample kernel's reset), in both cases with no UART\n"
    "fault and no watch hit; 1 otherwise; 2 for a usage or image error.\n";

// Never returns, so callers may use the value they tested right after the call, as number64 does
// with `*v`.
[[noreturn]] void bad(const std::string& opt, const std::string& value, const char* what) {
  fprintf(stderr, "emuboard: %s %s: %s\n", opt.c_str(), value.c_str(), what);
  exit(2);
}

// A whole unsigned number up to `max`, nothing around it: in `base`, or for 0 decimal or 0x
// hexadecimal (or 0 octal).
std::optional<uint64_t> whole(const std::string& s, uint64_t max, int base = 0) {
  // strtoull itself would skip leading blanks and accept a sign, turning "-1" into a huge number;
  // asking for a digit first refuses both.
  if (s.empty() || !isdigit(uint8_t(s[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(s.c_str(), &end, base);
  // `*end` catches text behind the number, as in "12k", and errno a value too large for 64 bits.
  if (*end || errno || v > max) return std::nullopt;
  return v;
}

uint64_t number64(const std::string& opt, const std::string& s, uint64_t max, const char* what) {
  const std::optional<uint64_t> v = whole(s, max);
  if (!v) bad(opt, s, what);
  return *v;
}

uint32_t number(const std::string& opt, const std::string& s) {
  // Read in 64 bits and then compared, so 0x100000000 is refused and not cut down to 0.
  return uint32_t(number64(opt, s, 0xFFFFFFFFull, "not a 32-bit number"));
}

double seconds(const std::string& opt, const std::string& s) {
  char* end = nullptr;
  errno = 0;
  // The first character must be a digit or a point, which keeps out signs, "inf" and "nan". A
  // refused text becomes -1 and leaves `end` null.
  const double v = s.empty() || !(isdigit(uint8_t(s[0])) || s[0] == '.') ? -1 : strtod(s.c_str(), &end);
  // `v < 0` has to come first: it ends the test before the null `end` of a refused text is read. A
  // lone "." passes the first check, but strtod converts nothing and `*end` is still the point.
  if (v < 0 || *end || errno || !std::isfinite(v)) bad(opt, s, "not a number of seconds");
  return v;
}

std::vector<uint8_t> hex_bytes(const std::string& opt, const std::string& s) {
  std::vector<uint8_t> out;
  if (s.empty() || s.size() % 2) bad(opt, s, "not an even number of hex digits");
  for (size_t i = 0; i < s.size(); i += 2) {
    // Both characters are tested because stoul would also take a blank or a sign; after this test
    // it cannot throw. "0aFF" gives the bytes 0x0A and 0xFF.
    if (!isxdigit(uint8_t(s[i])) || !isxdigit(uint8_t(s[i + 1]))) bad(opt, s, "not hex digits");
    out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// --lsr V,V*N,...[,V*]: the answers before the default, and the default.
void lsr_script(const std::string& opt, const std::string& list, emuboard::settings& s) {
  constexpr uint64_t max_answers = 1000000;
  size_t at = 0;
  // `<=` lets an empty list or a trailing comma produce one empty item, which number() refuses.
  // After the last item `at` is one past the size and the loop ends.
  while (at <= list.size()) {
    const size_t comma = std::min(list.find(',', at), list.size());
    const std::string item = list.substr(at, comma - at);
    const size_t star = item.find('*');
    // Without a star the length is npos, so the whole item is the value.
    const uint32_t v = number(opt, item.substr(0, star));
    if (star == std::string::npos) {
      s.lsr_script.push_back(v);
    } else if (star + 1 == item.size()) {
      // Items behind an endless answer could never be used. The list "0*3,0x60*" queues 0 three
      // times and then makes 0x60 the default.
      if (comma != list.size()) bad(opt, list, "V* (for ever) must be the last item");
      s.lsr_default = v;
    } else {
      // Base 10, so a count of "010" is ten and not eight. A count of 0 is accepted and adds
      // nothing.
      const std::optional<uint64_t> n = whole(item.substr(star + 1), max_answers, 10);
      if (!n) bad(opt, item, "not a repeat count up to 1000000");
      // Tested before the insert, so that repeated items cannot grow the script past the limit.
      if (s.lsr_script.size() + *n > max_answers) bad(opt, list, "more than 1000000 answers");
      s.lsr_script.insert(s.lsr_script.end(), *n, v);
    }
    at = comma + 1;
  }
}

// The link ELF the image build leaves beside its image, if it is this image's.
std::string link_elf_beside(const std::string& path, const emuboard::image& img) {
  // "out/loader.bin" looks for "out/link/loader.link.elf"; a bare "loader.bin" looks under the
  // current directory.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name != "loader.elf" && name != "loader.bin") return "";
  const std::string link = dir + "/link/loader.link.elf";
  // Opened only to see whether it is there: an absent link is passed over quietly, while one that
  // cannot be parsed throws below.
  FILE* f = fopen(link.c_str(), "rb");
  if (!f) return "";
  fclose(f);
  std::map<std::string, emuboard::elf_sym> syms;
  try {
    syms = emuboard::elf_symbols(link);
  } catch (const std::exception& e) {
    // The user did not name this file, so the message says where it came from.
    throw emuboard::error(link + " (the link beside " + path + "): " + e.what());
  }
  const auto start = syms.find("loader_link_address"), end = syms.find("loader_stream_end");
  // From the link address to the stream's end is the size the image should have. A link ELF of
  // another build would give a wrong stream offset, so a mismatch, or a missing symbol, drops it
  // with a notice.
  if (start == syms.end() || end == syms.end() || end->second.value - start->second.value != img.bytes.size()) {
    fprintf(stderr, "emuboard: %s is not the link of %s (its size differs): not taken\n", link.c_str(),
            path.c_str());
    return "";
  }
  return link;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace emuboard;
  settings s;
  std::string path, symbols;
  std::optional<uint32_t> raw_at, stream_at;
  bool trace_mtc0 = false, quiet = false;
  // Options that took a value, to refuse repeats and, after the loop, to tell whether --ram-size
  // was given. Plain switches are not entered.
  std::set<std::string> given;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      // Takes the next argument and moves `i` past it, so it may be called only once for each
      // option. The next word is taken even if it begins with a dash.
      auto value = [&]() -> const char* {
        if (i + 1 >= argc) {
          fprintf(stderr, "emuboard: %s needs a value\n", a.c_str());
          exit(2);
        }
        // Given twice, one of the two values would be dropped without a word.
        if (a != "--poke" && a != "--mark" && !given.insert(a).second) {
          fprintf(stderr, "emuboard: %s given twice (%s): give it once\n", a.c_str(), argv[i + 1]);
          exit(2);
        }
        return argv[++i];
      };
      // Points at the field a coprocessor-0 option fills. Storing through it sets the optional, so
      // a given 0 is written by the firmware, unlike a register left empty.
      std::optional<uint32_t>* cp0 = nullptr;
      if (a == "--status") cp0 = &s.cp0.status;
      else if (a == "--config") cp0 = &s.cp0.config;
      else if (a == "--cause") cp0 = &s.cp0.cause;
      else if (a == "--watchlo") cp0 = &s.cp0.watchlo;
      else if (a == "--watchhi") cp0 = &s.cp0.watchhi;
      else if (a == "--count-reg") cp0 = &s.cp0.count;  // --count counts instructions
      else if (a == "--compare") cp0 = &s.cp0.compare;
      if (cp0) {
        *cp0 = number(a, value());
        continue;
      }
      if (a == "-h" || a == "--help") {
        fputs(usage, stdout);
        return 0;
      } else if (a == "--raw-at") raw_at = number(a, value());
      else if (a.size() == 4 && a.compare(0, 3, "--a") == 0 && a[3] >= '0' && a[3] <= '3')
        s.args[a[3] - '0'] = number(a, value());
      else if (a == "--sp") s.sp = number(a, value());
      else if (a == "--ram-size") {
        // Kept as text so that a refusal can show the size as it was typed.
        const std::string v = value();
        s.ram_size = number(a, v);
        if (!ram_size_modelled(s.ram_size))
          bad(a, v, "not a multiple of 4 KiB from 4 KiB to 256 MiB");
      }
      else if (a == "--cpu") {
        const std::string c = value();
        if (c == "24kc") s.cpu_model = cpu_24kc;
        else if (c == "74kf") s.cpu_model = cpu_74kf;
        else if (c == "4kc") s.cpu_model = cpu_4kc;
        else {
          fprintf(stderr, "emuboard: unknown CPU %s\n", c.c_str());
          return 2;
        }
      } else if (a == "--lsr") {
        lsr_script(a, value(), s);
      } else if (a == "--poke") {
        const std::string p = value();
        // Splits at the first '='; the address may be kseg0, kseg1 or physical.
        const size_t eq = p.find('=');
        if (eq == std::string::npos) bad(a, p, "not ADDR=HEX");
        const uint32_t address = number(a + " (address)", p.substr(0, eq));
        s.pokes.push_back({address, hex_bytes(a + " (bytes)", p.substr(eq + 1))});
      } else if (a == "--stream-at") stream_at = number(a, value());
      else if (a == "--symbols") symbols = value();
      else if (a == "--count") s.count_instructions = true;
      else if (a == "--trace-cache") s.trace_cache = true;
      else if (a == "--trace-mtc0") trace_mtc0 = true;
      else if (a == "--watch") s.watch.emplace();
      else if (a == "--mark") s.marks.push_back(number(a, value()));
      else if (a == "--budget") s.instruction_budget = number64(a, value(), ~0ull, "not a number of instructions");
      else if (a == "--time-limit") s.time_budget = seconds(a, value());
      else if (a == "--stop-at-kernel") s.stop_at_kernel = true;
      else if (a == "--quiet") quiet = true;
      else if (!a.empty() && a[0] == '-') {
        fprintf(stderr, "emuboard: unknown option %s (emuboard --help lists them)\n", a.c_str());
        return 2;
      } else if (path.empty()) path = a;
      else {
        fprintf(stderr, "emuboard: %s: one image only, %s given before\n", a.c_str(), path.c_str());
        return 2;
      }
    }
    // A size from the option was checked while parsing; this is for the default, which the build
    // can set to any value.
    if (!given.count("--ram-size") && !ram_size_modelled(s.ram_size)) {
      fprintf(stderr,
              "emuboard: the default RAM size 0x%08x (the build's LOADER_RAM_SIZE) is not a multiple of 4 KiB "
              "up to 256 MiB, as this board models it: give --ram-size\n",
              s.ram_size);
      return 2;
    }
    if (path.empty()) {
      // Called with no arguments at all it shows the full help; otherwise one line is enough.
      if (argc == 1)
        fputs(usage, stderr);
      else
        fputs("emuboard: no IMAGE given (emuboard --help for usage)\n", stderr);
      return 2;
    }
    // Every refusal of the image names it.
    auto about = [](const std::string& what, auto&& f) {
      try {
        return f();
      } catch (const std::exception& e) {
        // A message that already starts with the name stays as it is: "x.bin is larger than 1
        // GiB". Others get it in front: "ELF: no loadable segment" becomes "x.elf: ELF: no
        // loadable segment".
        const std::string m = e.what();
        // Not the image's fault: a poke outside RAM names itself.
        const bool own = m.compare(0, what.size() + 1, what + " ") == 0 || m.compare(0, 5, "poke ") == 0;
        throw error(own ? m : what + ": " + m);
      }
    };
    // `raw_at` is an optional, so even address 0 selects the raw reading.
    s.program = about(path, [&] { return raw_at ? load_raw(path, *raw_at) : load_elf(path); });
    // Only when the user gave neither offset nor symbols. The result may be empty: --trace-cache
    // then goes on with a scan of the whole image, while --watch stops with an error below.
    if ((s.watch || s.trace_cache) && !stream_at && symbols.empty()) symbols = link_elf_beside(path, s.program);
    if (!symbols.empty()) {
      const auto syms = about("--symbols " + symbols, [&] { return elf_symbols(symbols); });
      const auto start = syms.find("loader_stream_start"), link = syms.find("loader_link_address");
      if (start == syms.end()) throw error(symbols + ": no symbol loader_stream_start");
      // Symbols hold link addresses; taking off the link address leaves the offset in the image:
      // 0x81800A40 - 0x81800000 = 0xA40. This replaces a --stream-at given together with
      // --symbols.
      stream_at = start->second.value - (link == syms.end() ? link_address : link->second.value);
    }
    // Otherwise code_size stays 0, which means the whole image.
    if (stream_at) s.code_size = *stream_at;
    // Parsing left an empty list here that only marks the request; the real regions need the
    // loaded image and replace it now. This is the plain map, so its regions take loads and stores
    // alike.
    if (s.watch) {
      if (!stream_at)
        throw error("--watch needs the stream's offset: give --symbols DIR/link/loader.link.elf (from the "
                    "image build) or --stream-at OFFSET");
      s.watch = loader_memory_map(
          about(path, [&] { return figures_from_image(s.program.bytes, *stream_at, s.program.address); }));
    }
    if (s.trace_cache && !stream_at && s.program.bytes.size() > (1u << 20))
      fprintf(stderr, "emuboard: warning: --trace-cache without --stream-at scans the whole image\n");
    // Must be set before the board is built, since the board receives its own copy of `s`.
    if (!quiet)
      s.on_console = [](uint8_t c) {
        // Flushed at each byte, so that a boot that hangs still shows its output up to that point.
        fputc(c, stdout);
        fflush(stdout);
      };

    // A board cannot be copied or moved; it can come back through `about` only because each return
    // hands on a temporary, which is built directly in `b`. Do not store it in a local there.
    board b = about(path, [&] { return board(s); });
    const result r = b.run();
    // Ends an unfinished console line, and the flush after it puts the console out ahead of the
    // reports when both streams share a terminal.
    if (!quiet && !r.console.empty() && r.console.back() != '\n') fputc('\n', stdout);
    fflush(stdout);

    if (s.trace_cache)
      for (const trace_event& e : r.cache_trace) {
        if (e.kind == trace_event::cache)
          fprintf(stderr, "cache 0x%02x, 0x%08x   (pc 0x%08x)\n", e.op, e.address, e.pc);
        else
          fprintf(stderr, "sync %u   (pc 0x%08x)\n", e.op, e.pc);
      }
    // The board is not told of this option; it decides only whether the records are printed.
    if (trace_mtc0)
      for (const mtc0_write& m : r.mtc0)
        fprintf(stderr, "mtc0 $%u, %u <- 0x%08x   (pc 0x%08x)\n", m.reg, m.sel, m.value, m.pc);
    for (const access& w : r.watch_hits)
      fprintf(stderr, "watch: %s of %u bytes at 0x%08x (pc 0x%08x)\n", w.write ? "store" : "load", w.size,
              w.address, w.pc);
    // The list of hits is capped while the count goes on, so the total is printed when the two
    // differ.
    if (r.watch_hit_count > r.watch_hits.size())
      fprintf(stderr, "watch: ... %llu accesses in all\n", (unsigned long long)r.watch_hit_count);
    for (const uart_access& u : r.uart)
      if (u.fault)
        fprintf(stderr, "uart: bad %s of %u bytes at offset 0x%02x (pc 0x%08x)\n", u.write ? "write" : "read",
                u.width, u.offset, u.pc);

    fprintf(stderr, "emuboard: %s at pc 0x%08x", name(r.end), r.pc);
    if (!r.detail.empty()) fprintf(stderr, " (%s)", r.detail.c_str());
    fputc('\n', stderr);
    if (r.kernel)
      fprintf(stderr, "emuboard: kernel entered with a0..a3 %08x %08x %08x %08x, sp %08x\n", r.kernel->args[0],
              r.kernel->args[1], r.kernel->args[2], r.kernel->args[3], r.kernel->sp);
    if (r.counted) {
      fprintf(stderr, "emuboard: %llu instructions (%llu in the boot ROM)", (unsigned long long)r.instructions,
              (unsigned long long)r.firmware_instructions);
      if (r.kernel) fprintf(stderr, ", %llu before the kernel", (unsigned long long)r.kernel->instructions);
      fputc('\n', stderr);
      // In order of address, not of time.
      for (const auto& [m, n] : r.first_reached) {
        fprintf(stderr, "emuboard: 0x%08x first reached after %llu instructions", m, (unsigned long long)n);
        // Relies on each mark in `first_reached` having an entry in `last_reached`; a missing one
        // would throw and turn the finished run into status 2.
        const uint64_t last = r.last_reached.at(m);
        // Equal counts mean the mark was executed once.
        if (last != n) fprintf(stderr, ", last after %llu", (unsigned long long)last);
        fputc('\n', stderr);
      }
    }
    if (r.records_dropped)
      fprintf(stderr, "emuboard: %llu UART accesses, console bytes or trace entries beyond the board's limits not kept\n",
              (unsigned long long)r.records_dropped);
    // Once the kernel has been entered, running out of a budget, halting or another reset word
    // still counts as booted. Without a kernel entry only a clean stop does.
    const bool booted = r.clean() || (r.kernel && r.end != end_kind::fault && r.end != end_kind::firmware_return);
    // A boot that worked still gives 1 after a single UART fault or watch hit. The hit count is
    // used and not the capped list.
    return booted && r.uart_faults == 0 && r.watch_hit_count == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "emuboard: %s\n", e.what());
    return 2;
  }
}
