// emuboard: boot an image on the emulated board and show its console.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "board/emuboard.h"

namespace {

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
    "  --ram-size BYTES      RAM from physical 0 (default the build's LOADER_RAM_SIZE)\n"
    "  --cpu 24kc|74kf|4kc   CPU model (default 24kc)\n"
    "  --lsr V,V,...         line status answers before the port is always ready\n"
    "  --poke ADDR=HEX       put bytes into RAM before the run (repeatable)\n"
    "  --stream-at OFFSET    offset of the loader's stream in IMAGE: limits the scan for cache\n"
    "                        instructions to the code, and gives --watch its memory map\n"
    "  --symbols ELF         take --stream-at from loader_stream_start in a linked ELF\n"
    "  --trace-cache         list every cache and sync instruction executed\n"
    "  --trace-mtc0          list every mtc0 executed\n"
    "  --watch               list loads and stores outside the loader's memory (needs --stream-at)\n"
    "  --count               count instructions (also turned on by --mark and --budget)\n"
    "  --mark ADDR           report the instruction counts when ADDR is first and last reached\n"
    "                        (repeatable)\n"
    "  --budget N            stop after about N instructions\n"
    "  --time-limit SECONDS  stop after this much host time (default 60, 0 for none)\n"
    "  --stop-at-kernel      end the run when the kernel is entered\n"
    "  --quiet               do not show the console\n"
    "\n"
    "Exit status 0 when the kernel was entered or the sample kernel stopped cleanly, with no\n"
    "UART fault and no watch hit; 1 otherwise; 2 for a usage or image error.\n";

uint32_t number(const char* opt, const char* s) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(s, &end, 0);
  if (!*s || *end || errno || v > 0xFFFFFFFFull) {
    fprintf(stderr, "emuboard: %s: not a 32-bit number: %s\n", opt, s);
    exit(2);
  }
  return uint32_t(v);
}

std::vector<uint8_t> hex_bytes(const std::string& s) {
  std::vector<uint8_t> out;
  if (s.size() % 2) throw emuboard::error("--poke: odd number of hex digits");
  for (size_t i = 0; i < s.size(); i += 2) out.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace emuboard;
  settings s;
  std::string path, symbols;
  std::optional<uint32_t> raw_at, stream_at;
  bool trace_mtc0 = false, quiet = false;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto value = [&]() -> const char* {
        if (i + 1 >= argc) {
          fprintf(stderr, "emuboard: %s needs a value\n", a.c_str());
          exit(2);
        }
        return argv[++i];
      };
      std::optional<uint32_t>* cp0 = nullptr;
      if (a == "--status") cp0 = &s.cp0.status;
      else if (a == "--config") cp0 = &s.cp0.config;
      else if (a == "--cause") cp0 = &s.cp0.cause;
      else if (a == "--watchlo") cp0 = &s.cp0.watchlo;
      else if (a == "--watchhi") cp0 = &s.cp0.watchhi;
      else if (a == "--count-reg") cp0 = &s.cp0.count;  // --count counts instructions
      else if (a == "--compare") cp0 = &s.cp0.compare;
      if (cp0) {
        *cp0 = number(a.c_str(), value());
        continue;
      }
      if (a == "-h" || a == "--help") {
        fputs(usage, stdout);
        return 0;
      } else if (a == "--raw-at") raw_at = number(a.c_str(), value());
      else if (a.size() == 4 && a.compare(0, 3, "--a") == 0 && a[3] >= '0' && a[3] <= '3')
        s.args[a[3] - '0'] = number(a.c_str(), value());
      else if (a == "--sp") s.sp = number(a.c_str(), value());
      else if (a == "--ram-size") s.ram_size = number(a.c_str(), value());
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
        std::string list = value();
        size_t at = 0;
        while (at <= list.size()) {
          const size_t comma = std::min(list.find(',', at), list.size());
          s.lsr_script.push_back(number("--lsr", list.substr(at, comma - at).c_str()));
          at = comma + 1;
        }
      } else if (a == "--poke") {
        const std::string p = value();
        const size_t eq = p.find('=');
        if (eq == std::string::npos) throw error("--poke wants ADDR=HEX");
        s.pokes.push_back({number("--poke", p.substr(0, eq).c_str()), hex_bytes(p.substr(eq + 1))});
      } else if (a == "--stream-at") stream_at = number(a.c_str(), value());
      else if (a == "--symbols") symbols = value();
      else if (a == "--count") s.count_instructions = true;
      else if (a == "--trace-cache") s.trace_cache = true;
      else if (a == "--trace-mtc0") trace_mtc0 = true;
      else if (a == "--watch") s.watch.emplace();
      else if (a == "--mark") s.marks.push_back(number(a.c_str(), value()));
      else if (a == "--budget") s.instruction_budget = strtoull(value(), nullptr, 0);
      else if (a == "--time-limit") s.time_budget = atof(value());
      else if (a == "--stop-at-kernel") s.stop_at_kernel = true;
      else if (a == "--quiet") quiet = true;
      else if (!a.empty() && a[0] == '-') {
        fprintf(stderr, "emuboard: unknown option %s\n%s", a.c_str(), usage);
        return 2;
      } else if (path.empty()) path = a;
      else {
        fprintf(stderr, "emuboard: one image only\n");
        return 2;
      }
    }
    if (path.empty()) {
      fputs(usage, stderr);
      return 2;
    }
    s.program = raw_at ? load_raw(path, *raw_at) : load_elf(path);
    if (!symbols.empty()) {
      const auto start = elf_symbol(symbols, "loader_stream_start");
      const auto link = elf_symbol(symbols, "loader_link_address");
      if (!start) throw error(symbols + ": no symbol loader_stream_start");
      stream_at = *start - link.value_or(link_address);
    }
    if (stream_at) s.code_size = *stream_at;
    if (s.watch) {
      if (!stream_at) throw error("--watch needs --stream-at or --symbols");
      s.watch = loader_memory_map(figures_from_image(s.program.bytes, *stream_at, s.program.address));
    }
    if (s.trace_cache && !stream_at && s.program.bytes.size() > (1u << 20))
      fprintf(stderr, "emuboard: warning: --trace-cache without --stream-at scans the whole image\n");
    if (!quiet)
      s.on_console = [](uint8_t c) {
        fputc(c, stdout);
        fflush(stdout);
      };

    board b(s);
    const result r = b.run();
    if (!quiet && !r.console.empty() && r.console.back() != '\n') fputc('\n', stdout);
    fflush(stdout);

    if (s.trace_cache)
      for (const trace_event& e : r.cache_trace) {
        if (e.kind == trace_event::cache)
          fprintf(stderr, "cache 0x%02x, 0x%08x   (pc 0x%08x)\n", e.op, e.address, e.pc);
        else
          fprintf(stderr, "sync %u   (pc 0x%08x)\n", e.op, e.pc);
      }
    if (trace_mtc0)
      for (const mtc0_write& m : r.mtc0)
        fprintf(stderr, "mtc0 $%u, %u <- 0x%08x   (pc 0x%08x)\n", m.reg, m.sel, m.value, m.pc);
    for (const access& w : r.watch_hits)
      fprintf(stderr, "watch: %s of %u bytes at 0x%08x (pc 0x%08x)\n", w.write ? "store" : "load", w.size,
              w.address, w.pc);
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
      for (const auto& [m, n] : r.first_reached) {
        fprintf(stderr, "emuboard: 0x%08x first reached after %llu instructions", m, (unsigned long long)n);
        const uint64_t last = r.last_reached.at(m);
        if (last != n) fprintf(stderr, ", last after %llu", (unsigned long long)last);
        fputc('\n', stderr);
      }
    }
    return r.clean() && r.uart_faults == 0 && r.watch_hit_count == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "emuboard: %s\n", e.what());
    return 2;
  }
}
