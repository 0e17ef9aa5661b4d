// loader_bench: the boot cost of the loader in instructions on the emulated board, phase by
// phase, beside the bare decoder (the SDK's one-call decoder alone on the same stream in the
// same memory places), with the image's sizes and the stack depth; a table and a JSON file.
//
// A variant is a build tree of the loader (its bench/ holds the images, the bare decoder and
// the options it was built with); a payload is a kernel whose image the tree holds.
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/emuboard.h"

namespace eb = emuboard;
using json = nlohmann::ordered_json;  // keys in the order they are set

namespace {

const char usage[] =
    "usage: loader_bench --payload NAME=KERNEL... --variant NAME=BUILD_DIR[:PAYLOAD,...]...\n"
    "                    [--json FILE] [--table FILE] [--jobs N] [--time-limit SECONDS]\n"
    "  Each variant runs on every payload unless the payloads are listed; the first variant\n"
    "  is the one whose phases are shown. The images are BUILD_DIR/bench/PAYLOAD/loader.elf.\n"
    "  --jobs runs that many boards at once, each on a thread of its own (default 1; no more\n"
    "  than there are cores).\n";

// Reports an error by throwing. In measure() the throw ends one measurement and the others go on;
// elsewhere it reaches main(), which prints it and exits with 1.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// A whole decimal number in [lo, hi]; anything else is refused with the option's name.
double number(const std::string& opt, const std::string& s, double lo, double hi, const char* range) {
  char* end = nullptr;
  // strtod sets errno on overflow but does not clear it, so an old value must go first.
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it cannot use, so "10x" leaves *end at 'x'. An empty
  // string stops at its end and would pass as 0, hence its own test. The range test is written as
  // a negation so that NaN, for which both comparisons are false, is refused too.
  if (s.empty() || *end || errno || !(v >= lo && v <= hi))
    fail(opt + ": not a number " + range + ": " + s);
  return v;
}

// The bytes are widened to unsigned before the shift; a byte promoted to int could be shifted into
// the sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Every named symbol of an ELF file, by value.
struct symbol_table {
  std::string path;
  std::map<std::string, eb::elf_sym> all;

  explicit symbol_table(const std::string& elf) : path(elf), all(eb::elf_symbols(elf)) {}

  // Looks for the plain name first, then for a mangled one. boot_main has nine letters, so
  // "_Z9boot_main" is the prefix sought and "_Z9boot_mainv" matches. The length in the prefix
  // keeps out longer names that merely begin the same way.
  std::optional<uint32_t> find(const std::string& name) const {
    auto it = all.find(name);
    if (it != all.end()) return it->second.value;
    // A C++ function, whatever its parameters.
    const std::string mangled = "_Z" + std::to_string(name.size()) + name;
    std::optional<uint32_t> v;
    for (const auto& [n, a] : all)
      if (n.compare(0, mangled.size(), mangled) == 0) {
        // Overloads share the prefix. Taking either of them could put a mark on the wrong
        // function, so the search gives up instead.
        if (v) fail(path + ": more than one function " + name);
        v = a.value;
      }
    return v;
  }
  // For symbols the measurement cannot do without: an absent one is an error that names the ELF
  // file, where find() gives an empty value.
  uint32_t get(const std::string& name) const {
    const auto v = find(name);
    if (!v) fail(path + ": no symbol " + name);
    return *v;
  }
};

// Code bytes of each object in the link map, within [begin, end).
std::map<std::string, uint32_t> code_by_object(const std::string& map_path, uint32_t begin, uint32_t end) {
  std::ifstream in(map_path);
  if (!in) fail("cannot read " + map_path);
  std::map<std::string, uint32_t> out;
  std::string line;
  // Text ahead of the memory map also has indented lines, so nothing is counted before that
  // heading.
  bool started = false;
  std::string pending;  // an input section whose figures are on the next line
  while (std::getline(in, line)) {
    if (!started) {
      started = line.rfind("Linker script and memory map", 0) == 0;
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // Input sections are indented, while output sections such as .text itself start in the first
    // column; counting those would add the total to its own parts. The empty test comes first
    // because line[0] is not a character of an empty line.
    if (w.empty() || line[0] != ' ') {
      pending.clear();
      continue;
    }
    // The linker breaks the line after a long section name. " .text.long_name" followed by
    // "0x80001000 0x40 dir/a.o" is joined here to the four words of an unbroken line, and later
    // adds 0x40 to a.o.
    if (!pending.empty() && w.size() == 3 && w[0].rfind("0x", 0) == 0) {
      w.insert(w.begin(), pending);
    }
    pending.clear();
    if (w[0].rfind(".text", 0) != 0) continue;
    if (w.size() == 1) {
      pending = w[0];
      continue;
    }
    if (w.size() != 4) continue;
    const uint32_t at = uint32_t(strtoull(w[1].c_str(), nullptr, 16));
    const uint32_t size = uint32_t(strtoull(w[2].c_str(), nullptr, 16));
    // Sections the linker dropped are still listed, and other memory areas may hold code too. The
    // half-open address range leaves just what lies in the code part of the image.
    if (size == 0 || at < begin || at >= end) continue;
    // Only the file name is kept, so objects of the same name in different directories share one
    // sum. Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    out[w[3].substr(w[3].find_last_of('/') + 1)] += size;
  }
  return out;
}

std::map<std::string, std::string> read_options(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path + " (was the tree configured with bench/?)");
  std::map<std::string, std::string> out;
  for (std::string line; std::getline(in, line);) {
    // Splits at the first '=', so a value may itself hold one, as compiler flags do. Lines without
    // '=' are passed over, and a repeated key keeps its last value.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// MIPS32 instruction fields.
bool is_jal_to(uint32_t w, uint32_t pc, uint32_t target) {
  // Opcode 3 is jal. Its 26-bit field counts words, and the top four address bits come from the
  // delay slot's address. For example 0x0C018000 at 0x80060010 has the field 0x18000, which gives
  // 0x60000 and with the top bits 0x80060000.
  return (w >> 26) == 3 && (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)) == target;
}
// Opcode 0x2F is the cache instruction; the five bits from bit 16 up name the operation.
bool is_cache_op(uint32_t w, uint32_t op) { return (w >> 26) == 0x2F && ((w >> 16) & 31) == op; }

// Tests each word of [from, to) and returns the addresses that match. base is the address of
// image[0]; the caller must keep the range inside the image and from on a word boundary, as
// nothing here checks it. A data word amid the code can match as well, so callers insist on the
// number of hits they expect.
std::vector<uint32_t> find_code(const std::vector<uint8_t>& image, uint32_t base, uint32_t from, uint32_t to,
                                const std::function<bool(uint32_t, uint32_t)>& match) {
  std::vector<uint32_t> hits;
  for (uint32_t pc = from; pc + 4 <= to; pc += 4)
    if (match(be32(&image[pc - base]), pc)) hits.push_back(pc);
  return hits;
}

// ---------------------------------------------------------------------------------------
// The runs.

struct payload {
  std::string name, path;
  // Read once in run() before the threads start, and only read by them afterwards.
  std::vector<uint8_t> kernel;
};

struct variant {
  std::string name, dir;
  std::vector<std::string> payloads;  // empty: all
  std::map<std::string, std::string> options;
};

// The order in loader_run::phases carries meaning: a part must follow its phase, since to_json()
// names the last level-0 entry as its parent. The level-0 counts add up to the whole boot, and the
// parts add up to their phase.
struct phase {
  std::string key, label;
  int level;  // 0: a phase, 1: a part of the phase above
  uint64_t instructions;
};

// decoder_code includes sdk_code, and code includes both. code, texts and stream lie one behind
// the other and together make up image; wrapper is the size of the whole loader.elf file.
struct sizes {
  uint32_t code = 0, decoder_code = 0, sdk_code = 0, texts = 0, stream = 0, image = 0, wrapper = 0;
  std::map<std::string, uint32_t> by_object;
};

struct loader_run {
  std::vector<phase> phases;
  uint64_t total = 0, decoding = 0;
  uint64_t sdk_call = 0;  // from LzmaDec_DecodeToDic's entry to the decoding's end
  uint32_t decoded_size = 0, stack_depth = 0, cache_lines = 0;
  uint32_t lc = 0, lp = 0, pb = 0, dictionary = 0;
  sizes size;
};

struct bare_run {
  uint64_t total = 0, sdk_call = 0;
  uint32_t stack_depth = 0, code = 0;
};

// Points into the vectors of run(), which must not grow or move while measurements exist.
struct measurement {
  const variant* v;
  const payload* p;
  loader_run loader;
  bare_run bare;
};

// Seconds of host time for each board run, so the loader and the bare decoder each get the full
// amount. Set while the options are parsed, before any thread reads it.
double g_time_limit = 600;

// The stack is filled with a pattern before the run; the lowest word that lost it is the
// deepest the stack went.
uint32_t pattern_word(uint32_t address) { return 0x5A17C0DEu ^ (address * 2654435761u); }

// Each word's pattern depends on its address, and the odd multiplier gives no two addresses the
// same one, so a pattern word copied elsewhere in the stack still shows as a change. The bytes go
// in big-endian order to match read_word().
eb::poke stack_pattern(uint32_t bottom, uint32_t top) {
  eb::poke p{bottom, {}};
  for (uint32_t a = bottom; a < top; a += 4) {
    const uint32_t w = pattern_word(a);
    for (int i = 3; i >= 0; --i) p.bytes.push_back(uint8_t(w >> (8 * i)));
  }
  return p;
}

// Searches upwards from the bottom, so the first changed word is the deepest. With the top at
// 0x3000 and the first change at 0x2F00 the depth is 0x100 bytes. Only written words count: a
// frame that was reserved but not stored to leaves no trace.
uint32_t stack_depth(const eb::board& b, uint32_t bottom, uint32_t top) {
  for (uint32_t a = bottom; a < top; a += 4)
    if (b.read_word(a) != pattern_word(a)) return top - a;
  return 0;
}

// Reads exactly as many bytes as the kernel has, so anything written behind its end is not looked
// at here.
void check_output(const eb::board& b, const payload& p, uint32_t base, const std::string& who) {
  if (b.read(base, p.kernel.size()) != p.kernel)
    fail(who + ": the decoded kernel differs from " + p.path);
}

loader_run run_loader(const variant& v, const payload& p) {
  const std::string dir = v.dir + "/bench/" + p.name;
  const std::string who = v.name + "/" + p.name;
  // Symbols come from the linked ELF and are addresses where the loader runs after copying itself;
  // loader.elf is used for what the board loads.
  const symbol_table sym(dir + "/link/loader.link.elf");
  const std::vector<uint8_t> bin = eb::read_file(dir + "/loader.bin");
  const uint32_t link = sym.get("loader_link_address"), texts = sym.get("loader_texts_start");
  const uint32_t stream = sym.get("loader_stream_start"), stream_end = sym.get("loader_stream_end");
  const uint32_t stack_bottom = sym.get("loader_globals_end"), stack_top = sym.get("loader_stack_top");
  // From here on bin is indexed with an address minus link, which holds only if the file spans
  // exactly from the link address to the stream's end.
  if (stream_end - link != bin.size()) fail(who + ": loader.bin does not end at the stream's end");

  loader_run out;
  const uint8_t* h = &bin[stream - link];
  // The first header byte packs (pb * 5 + lp) * 9 + lc. For 0x5D, which is 93: 93 % 9 gives lc 3,
  // 93 / 9 % 5 gives lp 0, and 93 / 45 gives pb 2. The dictionary size and the decoded size follow
  // in little-endian order.
  out.lc = h[0] % 9;
  out.lp = h[0] / 9 % 5;
  out.pb = h[0] / 45;
  out.dictionary = uint32_t(h[1]) | uint32_t(h[2]) << 8 | uint32_t(h[3]) << 16 | uint32_t(h[4]) << 24;
  out.decoded_size = uint32_t(h[5]) | uint32_t(h[6]) << 8 | uint32_t(h[7]) << 16 | uint32_t(h[8]) << 24;
  if (out.decoded_size != p.kernel.size()) fail(who + ": the stream does not declare " + p.path + "'s size");

  // Where the phases meet: function entries, the returns of two calls in boot_main, and
  // the one data-cache operation outside startup (its first and last line).
  const uint32_t boot_main = sym.get("boot_main"), header = sym.get("read_stream_header");
  const uint32_t setup = sym.get("setup_decoder"), decode = sym.get("decode_kernel");
  // Finds where a callee comes back to: 8 bytes behind the jal, past its delay slot. With two
  // calls the mark could stand for either one, so exactly one is accepted. The search ends at
  // texts to stay within code.
  auto return_of = [&](uint32_t callee, const char* name) {
    const auto calls = find_code(bin, link, link, texts,
                                 [&](uint32_t w, uint32_t pc) { return is_jal_to(w, pc, callee); });
    if (calls.size() != 1) fail(who + ": not one call of " + name);
    return calls[0] + 8;
  };
  const uint32_t header_ret = return_of(header, "read_stream_header");
  const uint32_t decode_ret = return_of(decode, "decode_kernel");
  const uint32_t startup_end = sym.get("clear_globals");
  // The search starts at clear_globals because startup has cache instructions of its own in front
  // of it, which would be found as well.
  const auto cache_ops = find_code(bin, link, startup_end, texts,
                                   [](uint32_t w, uint32_t) { return is_cache_op(w, 0x15); });
  if (cache_ops.size() != 1) fail(who + ": not one data-cache operation behind startup");
  const uint32_t cache_op = cache_ops[0];

  eb::settings s;
  s.program = eb::load_elf(dir + "/loader.elf");
  s.cpu_model = eb::cpu_24kc;
  // startup runs where the firmware placed the image.
  const uint32_t copy_lines = s.program.address + (sym.get("cache_line") - link);
  const uint32_t globals_clear = s.program.address + (startup_end - link);
  // The board looks for instructions to hook only up to here; compressed bytes behind it could
  // look like instructions by chance.
  s.code_size = stream - link;
  s.stop_at_kernel = true;
  s.count_instructions = true;
  s.time_budget = g_time_limit;
  const uint32_t sdk_call = sym.get("LzmaDec_DecodeToDic");
  s.marks = {copy_lines, globals_clear, boot_main, header, header_ret, setup, decode, decode_ret, cache_op, sdk_call};
  // The board writes its pokes after the image and before the first instruction, so what startup
  // itself pushes already counts towards the depth.
  s.pokes.push_back(stack_pattern(stack_bottom, stack_top));
  eb::board b(s);
  const eb::result r = b.run();
  if (r.end != eb::end_kind::kernel_entered || !r.kernel)
    fail(who + ": the loader did not reach the kernel: " + eb::name(r.end) + " at " + std::to_string(r.pc) + " " +
         r.detail);
  if (r.uart_faults) fail(who + ": bad UART accesses");
  // The texts show that the loader went through its normal path; an error message or a garbled
  // line would fail the run even if the kernel was entered.
  if (r.console.find("Decompressing kernel... done!\n\r") == std::string::npos ||
      r.console.find("Starting kernel at 80060000...\n\r\n\r") == std::string::npos)
    fail(who + ": unexpected console output: " + r.console);
  check_output(b, p, eb::kernel_address, who);

  // The instruction count on first arrival at an address, taken before the instruction there runs.
  auto first = [&](uint32_t a) {
    auto it = r.first_reached.find(a);
    if (it == r.first_reached.end()) fail(who + ": never reached " + std::to_string(a));
    return it->second;
  };
  // The firmware's own instructions come before entry, and each figure is a difference from that
  // point or a later one, so they drop out.
  const uint64_t entry = r.firmware_instructions, kernel = r.kernel->instructions;
  // The cache operation sits in a loop, hence its first and its last arrival. The list is
  // evaluated in order, so first(cache_op) reports a missing arrival with a clear message before
  // last_reached.at() could throw a bare one.
  const uint64_t at[] = {entry,       first(copy_lines), first(globals_clear), first(boot_main),
                         first(header), first(header_ret), first(setup),     first(decode),
                         first(decode_ret), first(cache_op), r.last_reached.at(cache_op), kernel};
  // The counts are unsigned, and a step backwards would turn into a huge phase. Equal neighbours
  // are allowed and give a phase of 0.
  for (size_t i = 1; i < std::size(at); ++i)
    if (at[i] < at[i - 1]) fail(who + ": the phases are out of order");

  out.phases = {
      {"startup", "start-up (entry to boot_main)", 0, at[3] - at[0]},
      {"startup_state_and_copy", "processor state, image copy", 1, at[1] - at[0]},
      {"startup_copy_lines", "cache lines of the copy", 1, at[2] - at[1]},
      {"startup_globals_stack", "globals, stack, jump", 1, at[3] - at[2]},
      {"banner", "banner", 0, at[4] - at[3]},
      {"header_setup", "header and set-up", 0, at[7] - at[4]},
      {"header", "stream header", 1, at[5] - at[4]},
      {"decompressing_message", "\"Decompressing kernel... \"", 1, at[6] - at[5]},
      {"setup_decoder", "set-up, probability fill", 1, at[7] - at[6]},
      {"decoding", "decoding (decode_kernel)", 0, at[8] - at[7]},
      {"cache_start", "cache maintenance and start message", 0, at[11] - at[8]},
      {"done_message", "\"done!\"", 1, at[9] - at[8]},
      {"cache_maintenance", "cache maintenance (first to last line)", 1, at[10] - at[9]},
      {"start_message", "start message, jump", 1, at[11] - at[10]},
  };
  out.total = kernel - entry;
  out.decoding = at[8] - at[7];
  // Runs to the return of decode_kernel, so the few instructions after the SDK function comes back
  // are included, as they are in run_bare().
  out.sdk_call = at[8] - first(sdk_call);
  out.stack_depth = stack_depth(b, stack_bottom, stack_top);
  out.cache_lines = out.decoded_size ? ((eb::kernel_address + out.decoded_size - 1) / 32 - eb::kernel_address / 32 + 1) : 0;

  sizes& z = out.size;
  z.code = texts - link;
  z.texts = stream - texts;
  z.stream = stream_end - stream;
  z.image = uint32_t(bin.size());
  z.wrapper = uint32_t(eb::read_file(dir + "/loader.elf").size());
  z.by_object = code_by_object(dir + "/loader.map", link, texts);
  for (const auto& [obj, n] : z.by_object) {
    if (obj == "LzmaDec.c.o") z.sdk_code += n;
    if (obj == "LzmaDec.c.o" || obj == "decode.cpp.o") z.decoder_code += n;
  }
  // The sum may fall short of the code size, since padding is not listed under an object. A larger
  // sum, or no SDK code at all, means the map does not fit the image or the object has another
  // name.
  uint32_t sum = 0;
  for (const auto& [obj, n] : z.by_object) sum += n;
  if (sum > z.code || z.sdk_code == 0) fail(who + ": the map's code does not add up");
  return out;
}

// The bare decoder at the link address, the stream where the loader's image holds it, its
// probability words at prob_work_area, its stack the loader's.
bare_run run_bare(const variant& v, const payload& p) {
  const std::string dir = v.dir + "/bench/" + p.name;
  const std::string who = v.name + "/" + p.name + " bare";
  const symbol_table sym(dir + "/link/loader.link.elf");
  const std::vector<uint8_t> bin = eb::read_file(dir + "/loader.bin");
  const uint32_t link = sym.get("loader_link_address");
  const uint32_t stream = sym.get("loader_stream_start"), stream_end = sym.get("loader_stream_end");
  const uint32_t stack_bottom = sym.get("loader_globals_end"), stack_top = sym.get("loader_stack_top");

  std::vector<uint8_t> code = eb::read_file(v.dir + "/bench/bare.bin");
  const symbol_table bare(v.dir + "/bench/bare.elf");
  // The raw binary is entered at its first byte, so the start code has to be linked there.
  if (bare.get("bare_start") != link) fail(who + ": not linked at the link address");
  // The stream is poked in after the code is loaded and would overwrite any code reaching that
  // far.
  if (link + code.size() > stream) fail(who + ": its code reaches the stream");

  eb::settings s;
  s.program = eb::raw_image(code, link);
  s.cpu_model = eb::cpu_24kc;
  // In the order of bare_main's parameters: stream, stream size, probability words, output.
  s.args = {stream, stream_end - stream, sym.get("prob_work_area"), sym.get("loader_kernel_base")};
  s.sp = sym.get("loader_first_sp");
  s.count_instructions = true;
  s.time_budget = g_time_limit;
  const uint32_t sdk_call = bare.get("LzmaDec_DecodeToDic");
  s.marks = {sdk_call};
  // Takes the image from the stream's start to its end. That this is exactly the stream rests on
  // the size check in run_loader(), which measure() calls first for the same image.
  s.pokes.push_back({stream, std::vector<uint8_t>(bin.begin() + (stream - link), bin.end())});
  s.pokes.push_back(stack_pattern(stack_bottom, stack_top));
  eb::board b(s);
  const eb::result r = b.run();
  if (r.end != eb::end_kind::halted || r.pc != bare.get("bare_done"))
    fail(who + ": did not end at bare_done: " + eb::name(r.end) + " " + r.detail);
  // Register 2 is v0, the return value. With LZMA_FINISH_ANY a success does not prove that the
  // output is complete, so the comparison with the kernel follows.
  if (b.reg(2) != 0) fail(who + ": LzmaDecode returned " + std::to_string(b.reg(2)));
  check_output(b, p, s.args[3], who);

  bare_run out;
  // Counts from the image's entry to the arrival at bare_done, so the start code around the
  // decoder is part of the floor.
  out.total = r.instructions - r.firmware_instructions;
  if (!r.first_reached.count(sdk_call)) fail(who + ": never reached LzmaDec_DecodeToDic");
  out.sdk_call = r.instructions - r.first_reached.at(sdk_call);
  out.stack_depth = stack_depth(b, stack_bottom, stack_top);
  out.code = uint32_t(code.size());
  return out;
}

// ---------------------------------------------------------------------------------------
// Reports.

std::string grouped(uint64_t v) {
  std::string s = std::to_string(v), out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three, except in front: 1234567
    // gets one with 6 and with 3 digits left, giving 1,234,567.
    if (i && (s.size() - i) % 3 == 0) out += ',';
    out += s[i];
  }
  return out;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  // vsnprintf cuts at 511 characters, so long reports are put together from several calls.
  char b[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}

std::string options_label(const variant& v) {
  // at() throws when options.txt lacks a key. Within measure() that becomes the error of the one
  // measurement.
  const auto& o = v.options;
  return "loader " + o.at("loader_opt") + ", decoder " + o.at("decoder_opt") +
         (o.at("lzma_size_opt") == "ON" ? " _LZMA_SIZE_OPT" : "");
}

// A zero divisor gives 0 instead of infinity; percent_over() then reports -100. Otherwise 103 over
// 100 gives 3 percent.
double ratio(uint64_t a, uint64_t b) { return b ? double(a) / double(b) : 0; }
double percent_over(uint64_t a, uint64_t b) { return 100.0 * (ratio(a, b) - 1.0); }

// The key must be spelled as in the list built by run_loader(); a mismatch throws instead of
// showing a 0.
uint64_t phase_count(const loader_run& l, const std::string& key) {
  for (const phase& p : l.phases)
    if (p.key == key) return p.instructions;
  fail("no phase " + key);
}

void table_for(std::string& t, const measurement& m) {
  const loader_run& l = m.loader;
  const payload& p = *m.p;
  t += fmt("Payload %s: %s, %s bytes; stream %s bytes (%.2f%% of the kernel), lc %u lp %u pb %u\n",
           p.name.c_str(), p.path.c_str(), grouped(p.kernel.size()).c_str(), grouped(l.size.stream).c_str(),
           100.0 * ratio(l.size.stream, p.kernel.size()), l.lc, l.lp, l.pb);
  t += fmt("Build: %s (%s)\n\n", options_label(*m.v).c_str(), m.v->options.at("compiler").c_str());
  t += fmt("  %-42s %15s %12s %8s\n", "phase", "instructions", "per byte", "share");
  for (const phase& ph : l.phases) {
    const std::string label = std::string(ph.level ? "    " : "") + ph.label;
    t += fmt("  %-42s %15s %12.4f %7.3f%%\n", label.c_str(), grouped(ph.instructions).c_str(),
             double(ph.instructions) / l.decoded_size, 100.0 * ratio(ph.instructions, l.total));
  }
  t += fmt("  %-42s %15s %12.4f\n", "whole boot (entry to the kernel)", grouped(l.total).c_str(),
           double(l.total) / l.decoded_size);
  t += fmt("  %-42s %15s %12.4f\n\n", "bare decoder (floor)", grouped(m.bare.total).c_str(),
           double(m.bare.total) / l.decoded_size);
  // The goals are upper limits only, so a loader that needs fewer instructions than the bare
  // decoder meets them too.
  const double dec = percent_over(l.decoding, m.bare.total), boot = percent_over(l.total, m.bare.total);
  t += fmt("  decoding / bare decoder   %.5f  (%+.3f%%; goal within 1%%: %s)\n", ratio(l.decoding, m.bare.total),
           dec, dec <= 1.0 ? "met" : "missed");
  t += fmt("  whole boot / bare decoder %.5f  (%+.3f%%; goal within 3%%: %s)\n", ratio(l.total, m.bare.total), boot,
           boot <= 3.0 ? "met" : "missed");
  t += fmt("  within them LzmaDec_DecodeToDic: loader %s, bare decoder %s (%+.3f%%)\n",
           grouped(l.sdk_call).c_str(), grouped(m.bare.sdk_call).c_str(), percent_over(l.sdk_call, m.bare.sdk_call));
  // The phase lasts from the arrival at the first line to the arrival at the last, so 4 lines span
  // 3 intervals; hence the division by one less, and 0 when there is no interval.
  t += fmt("  cache maintenance: %s lines, %.2f instructions a line\n", grouped(l.cache_lines).c_str(),
           l.cache_lines > 1 ? double(phase_count(l, "cache_maintenance")) / (l.cache_lines - 1) : 0.0);
  const sizes& z = l.size;
  t += fmt("\n  sizes: code %s bytes (decoder %s: SDK %s, decode.cpp %s; the rest %s), texts %s,\n"
           "         stream %s, image %s, wrapper %s; bare decoder's code %s\n",
           grouped(z.code).c_str(), grouped(z.decoder_code).c_str(), grouped(z.sdk_code).c_str(),
           grouped(z.decoder_code - z.sdk_code).c_str(), grouped(z.code - z.decoder_code).c_str(),
           grouped(z.texts).c_str(), grouped(z.stream).c_str(), grouped(z.image).c_str(), grouped(z.wrapper).c_str(),
           grouped(m.bare.code).c_str());
  t += fmt("  stack depth: loader %u bytes, bare decoder %u bytes (from the stack's top; 8192 there)\n\n",
           l.stack_depth, m.bare.stack_depth);
}

void options_table(std::string& t, const std::vector<measurement>& ms, const std::string& payload_name) {
  std::vector<const measurement*> rows;
  for (const measurement& m : ms)
    if (m.p->name == payload_name) rows.push_back(&m);
  // A single build leaves nothing to compare, so the table is left out.
  if (rows.size() < 2) return;
  // The sort is stable, so builds with equal counts stay in the order of the command line.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const measurement* a, const measurement* b) { return a->loader.total < b->loader.total; });
  t += fmt("Options on payload %s, fewest boot instructions first (* the build's defaults):\n", payload_name.c_str());
  t += fmt("  %-40s %6s %7s %15s %15s %15s %8s %8s\n", "options", "code", "decoder", "decoding", "whole boot",
           "bare decoder", "dec/bare", "boot/bare");
  for (const measurement* m : rows) {
    // ms is filled variant by variant, so its front belongs to the first one given, whose phases
    // are also the ones shown.
    const std::string label = (m->v == ms.front().v ? "* " : "  ") + options_label(*m->v);
    t += fmt("  %-40s %6u %7u %15s %15s %15s %8.5f %8.5f\n", label.c_str(), m->loader.size.code,
             m->loader.size.decoder_code, grouped(m->loader.decoding).c_str(), grouped(m->loader.total).c_str(),
             grouped(m->bare.total).c_str(), ratio(m->loader.decoding, m->bare.total),
             ratio(m->loader.total, m->bare.total));
  }
  t += "\n";
}

// Ratios and figures per byte to six significant digits.
double six_digits(double v) { return std::strtod(fmt("%.6g", v).c_str(), nullptr); }

json to_json(const measurement& m) {
  const loader_run& l = m.loader;
  const sizes& z = l.size;
  json phases = json::object();
  std::string parent;
  for (const phase& p : l.phases) {
    // The reference is good for this round only: an ordered_json keeps its members in a vector,
    // and adding the next key may move them.
    json& x = phases[p.key];
    x["label"] = p.label;
    if (p.level) x["within"] = parent;
    else parent = p.key;
    x["instructions"] = p.instructions;
    x["per_decoded_byte"] = six_digits(double(p.instructions) / l.decoded_size);
  }
  // Nested lists whose items are all pairs starting with a string become JSON objects. The two
  // goal flags are taken from the unrounded counts, so they agree with the table even where a
  // rounded ratio sits on the limit.
  return {
      {"variant", m.v->name},
      {"payload", m.p->name},
      {"build_options", m.v->options},
      {"stream",
       {{"bytes", z.stream}, {"lc", l.lc}, {"lp", l.lp}, {"pb", l.pb}, {"dictionary_size", l.dictionary},
        {"decoded_size", l.decoded_size}}},
      {"loader",
       {{"phases", phases},
        {"instructions", l.total},
        {"per_decoded_byte", six_digits(double(l.total) / l.decoded_size)},
        {"sdk_decode_to_dic", l.sdk_call},
        {"cache_lines", l.cache_lines},
        {"stack_depth_bytes", l.stack_depth}}},
      {"bare_decoder",
       {{"instructions", m.bare.total},
        {"per_decoded_byte", six_digits(double(m.bare.total) / l.decoded_size)},
        {"sdk_decode_to_dic", m.bare.sdk_call},
        {"code_bytes", m.bare.code},
        {"stack_depth_bytes", m.bare.stack_depth}}},
      {"ratios",
       {{"decoding_to_bare", six_digits(ratio(l.decoding, m.bare.total))},
        {"whole_boot_to_bare", six_digits(ratio(l.total, m.bare.total))},
        {"decoding_within_1_percent", percent_over(l.decoding, m.bare.total) <= 1.0},
        {"whole_boot_within_3_percent", percent_over(l.total, m.bare.total) <= 3.0}}},
      {"sizes",
       {{"code", z.code},
        {"decoder_code", z.decoder_code},
        {"sdk_decoder_code", z.sdk_code},
        {"texts", z.texts},
        {"stream", z.stream},
        {"image", z.image},
        {"wrapper", z.wrapper},
        {"kernel", l.decoded_size},
        {"stream_to_kernel", six_digits(ratio(z.stream, l.decoded_size))},
        {"code_by_object", z.by_object}}},
  };
}

// Each measurement on a thread of its own, `jobs` at once (the boards share nothing); the
// errors by measurement, empty for those that went well.
std::vector<std::string> measure(std::vector<measurement>& ms, size_t jobs) {
  // Sized before the threads start. Each index is handed out once by the counter, so a thread
  // writes only to its own slots of errors and ms and no lock is needed.
  std::vector<std::string> errors(ms.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next++) < ms.size();) {
      measurement& m = ms[i];
      // An exception leaving a thread's function would end the whole program, so it is turned into
      // text here.
      try {
        fprintf(stderr, "loader_bench: %s on %s (%s)\n", m.v->name.c_str(), m.p->name.c_str(),
                options_label(*m.v).c_str());
        m.loader = run_loader(*m.v, *m.p);
        m.bare = run_bare(*m.v, *m.p);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    }
  };
  // hardware_concurrency() may answer 0 when it does not know; one core is assumed then.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // One thread fewer than the limit, as the calling thread takes work too. With 4 jobs, 8 cores
  // and 3 measurements, 2 threads are started.
  std::vector<std::thread> pool;
  try {
    while (pool.size() + 1 < std::min({jobs, cores, ms.size()})) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads then; this one works too.
  }
  work();
  // The threads use locals of this function by reference, so they must all be finished before it
  // returns.
  for (std::thread& t : pool) t.join();
  return errors;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<payload> payloads;
  std::vector<variant> variants;
  std::string json_path, table_path;
  int jobs = 1;
  // Holds plain option names and entries such as "--payload NAME". A payload and a variant may
  // therefore share a name, but two of the same kind may not.
  std::set<std::string> given;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      // Given twice, one value would be dropped without a word.
      if (a != "--payload" && a != "--variant" && !given.insert(a).second) fail(a + " given twice");
      // Moves i on to the value, so the loop skips it and argv[i] afterwards is the value, not the
      // option.
      return argv[++i];
    };
    if (a == "--payload" || a == "--variant") {
      const std::string v = value();
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) fail(a + " wants NAME=PATH");
      if (!given.insert(a + " " + v.substr(0, eq)).second) fail(a + " " + v.substr(0, eq) + " given twice");
      if (a == "--payload") {
        payloads.push_back({v.substr(0, eq), v.substr(eq + 1), {}});
      } else {
        variant x{v.substr(0, eq), v.substr(eq + 1), {}, {}};
        // The last colon separates the payload list: "/b/tree:a,b" gives the directory /b/tree and
        // the payloads a and b. With nothing behind the colon the list stays empty, which means
        // all payloads.
        const size_t colon = x.dir.rfind(':');
        if (colon != std::string::npos) {
          std::stringstream list(x.dir.substr(colon + 1));
          for (std::string n; std::getline(list, n, ',');) x.payloads.push_back(n);
          x.dir.resize(colon);
        }
        variants.push_back(x);
      }
    } else if (a == "--json") {
      json_path = value();
    } else if (a == "--table") {
      table_path = value();
    } else if (a == "--jobs") {
      const double n = number(a, value(), 1, 1024, "from 1 to 1024");
      // number() also takes fractions such as 2.5, which cannot be a count of threads.
      if (n != double(int(n))) fail(a + ": not a whole number: " + argv[i]);
      jobs = int(n);
    } else if (a == "--time-limit") {
      g_time_limit = number(a, value(), 0, 1e6, "of seconds (0 for none)");
    } else if (a == "-h" || a == "--help") {
      fputs(usage, stdout);
      return 0;
    } else {
      fprintf(stderr, "loader_bench: unknown argument %s\n%s", a.c_str(), usage);
      return 2;
    }
  }
  // Figures of an earlier run must not stand for this one if it fails.
  for (const std::string& path : {json_path, table_path})
    if (!path.empty()) std::remove(path.c_str());
  if (payloads.empty() || variants.empty()) {
    fprintf(stderr, "loader_bench: give at least one --payload and one --variant\n%s", usage);
    return 2;
  }
  // A misspelt payload name is caught before any board starts; otherwise the pair would just be
  // missing from the results.
  for (const variant& v : variants)
    for (const std::string& n : v.payloads)
      if (std::none_of(payloads.begin(), payloads.end(), [&](const payload& p) { return p.name == n; }))
        fail("--variant " + v.name + ": no --payload named '" + n + "'");
  for (payload& p : payloads) p.kernel = eb::read_file(p.path);
  for (variant& v : variants) v.options = read_options(v.dir + "/bench/options.txt");

  // From here on payloads and variants must keep their size, because ms holds pointers into them.
  std::vector<measurement> ms;
  for (const variant& v : variants)
    for (const payload& p : payloads)
      if (v.payloads.empty() || std::find(v.payloads.begin(), v.payloads.end(), p.name) != v.payloads.end())
        ms.push_back({&v, &p, {}, {}});
  const std::vector<std::string> errors = measure(ms, size_t(jobs));
  // Each failed measurement is printed, and a single one is enough to withhold both reports, so a
  // table is never partial.
  bool failed = false;
  for (size_t i = 0; i < ms.size(); ++i)
    if (!errors[i].empty()) {
      fprintf(stderr, "loader_bench: %s on %s: %s\n", ms[i].v->name.c_str(), ms[i].p->name.c_str(),
              errors[i].c_str());
      failed = true;
    }
  if (failed) return 1;

  std::string t = "Boot cost on the emulated board (24Kc), in instructions executed from the image's entry\n\n";
  for (const measurement& m : ms)
    if (m.v == &variants.front()) table_for(t, m);
  for (const payload& p : payloads) options_table(t, ms, p.name);
  fputs(t.c_str(), stdout);
  if (!table_path.empty()) {
    std::ofstream f(table_path);
    f << t;
    // The flush brings out errors of writes still held in the buffer, such as a full disk, while
    // they can still be reported.
    if (!f.flush()) fail("cannot write " + table_path);
  }

  if (!json_path.empty()) {
    json pj = json::object();
    for (const payload& p : payloads)
      pj[p.name] = {{"kernel", p.path}, {"bytes", p.kernel.size()}, {"crc32", fmt("%08x", eb::crc32(p.kernel))}};
    json runs = json::array();
    for (const measurement& m : ms) runs.push_back(to_json(m));
    const json root = {{"board", "emuboard, Unicorn MIPS32 24Kc, instructions counted by translation block"},
                       {"defaults", variants.front().name},
                       {"payloads", pj},
                       {"runs", runs}};
    std::ofstream f(json_path);
    // Paths and names come from the command line and may not be valid UTF-8; the replace handler
    // substitutes such bytes where dump() would otherwise throw.
    f << root.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    if (!f) fail("cannot write " + json_path);
  }
  return 0;
}

// Exit codes: 0 when the reports were made or help was asked for, 1 for a failed run or file, 2
// for an unknown argument or a missing payload or variant.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    fprintf(stderr, "loader_bench: %s\n", e.what());
    return 1;
  }
}
