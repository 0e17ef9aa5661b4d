// Host side of the image build.
//
//   mkimage check-input --name NAME (--kernel FILE | --stream FILE) [--allow-unbootable]
//     Checks, before anything is made from it, that the file can be read and, for a
//     kernel, that it holds one the loader can start: not empty, a raw binary and not an
//     ELF file.
//
//   mkimage check-stream --kernel FILE --stream FILE --lc N --lp N --pb N --dict BYTES
//     Checks that the encoder wrote the header the loader needs for this kernel: the
//     chosen properties and dictionary, and the kernel's exact length as its size.
//
//   mkimage image --name NAME --stage DIR --dir DIR --stream FILE --nm NM --link ELF
//                 --ram-size BYTES [--kernel FILE] [--allow-unbootable]
//     Checks a linked image (loader.bin and loader.elf in the stage, the symbols of the
//     link ELF as NM prints them) against the limits within which it can boot, decodes
//     its stream with the loader's own code (the same kernel room; with --kernel the
//     result must be that file), then moves both files into --dir and prints the layout.
//     A refused image, or any error, leaves no loader.bin, loader.elf or loader.layout
//     behind, neither in the stage nor in --dir.
//
// Bad input gives one line on standard error and exit status 2; a refused image, status 1.

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "boot/decode.h"
#include "boot/stream.h"
#include "image/layout.h"

namespace {

constexpr uint32_t header_size = 13;
constexpr uint32_t max_properties = 225;  // 9 * 5 * 5: lc < 9, lp < 5, pb < 5
constexpr uint32_t size_unknown = 0xFFFFFFFFu;
constexpr uint32_t globals_size = 32;  // eight words on the board
constexpr uint8_t elf_magic[4] = {0x7F, 'E', 'L', 'F'};

// Files that an error or a refusal must not leave behind for a later step to take as good.
std::vector<std::string> remove_on_error;

void remove_outputs() {
  for (const auto& p : remove_on_error) std::remove(p.c_str());
}

[[noreturn]] void die(const std::string& what) {
  remove_outputs();
  std::fprintf(stderr, "mkimage: error: %s\n", what.c_str());
  std::exit(2);
}

// The whole file; `what` names it in the error ("kernel ", "stream ", ...).
std::vector<uint8_t> must_read(const std::string& path, const std::string& what = "") {
  // A device or a pipe could give bytes without end (/dev/zero); an image is a file, and its
  // parts fit in the board's 32-bit addresses.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (!S_ISREG(st.st_mode)) die(what + path + " is not a regular file");
    if (uint64_t(st.st_size) > 0xFFFFFFFFu) die(what + path + " is larger than 4 GiB - 1");
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) die("cannot read " + what + path + ": " + std::strerror(errno));
  std::vector<uint8_t> bytes;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  const int error = std::ferror(f) ? errno : 0;
  std::fclose(f);
  // A directory opens, and fails only when read.
  if (error) die("cannot read " + what + path + ": " + std::strerror(error));
  return bytes;
}

bool starts_with_elf_magic(const std::vector<uint8_t>& b) {
  return b.size() >= sizeof elf_magic && std::equal(elf_magic, elf_magic + 4, b.begin());
}

const char* const raw_kernel_hint =
    "the loader takes a raw binary linked at 0x80060000 and entered at its first byte "
    "(from vmlinux: mips-linux-gnu-objcopy -O binary vmlinux kernel.bin)";

uint64_t parse_number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  // strtoull takes a sign (and wraps "-1" round): a number here begins with a digit.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || errno != 0)
    die(option + ": not a number: " + text);
  return v;
}

struct options {
  std::map<std::string, std::string> values;
  bool allow_unbootable = false;
  std::string error;  // the first bad argument; the command reports it

  const std::string& get(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) die("missing --" + name);
    return it->second;
  }
  uint64_t number(const std::string& name) const { return parse_number("--" + name, get(name)); }
};

// The command's options: each of `known` at most once, with its value; --allow-unbootable
// where `unbootable` allows it. A misspelt or repeated option is an error, not dropped.
options parse_options(int argc, char** argv, int first, const std::vector<std::string>& known,
                      bool unbootable) {
  options o;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (unbootable && arg == "--allow-unbootable") {
      o.allow_unbootable = true;
      continue;
    }
    const std::string name = arg.rfind("--", 0) == 0 ? arg.substr(2) : "";
    std::string error;
    if (std::find(known.begin(), known.end(), name) == known.end())
      error = std::string(argv[1]) + ": unexpected argument: " + arg;
    else if (i + 1 >= argc)
      error = arg + " needs a value";
    else if (!o.values.emplace(name, argv[++i]).second)
      error = arg + " given twice: give it once";
    if (!error.empty() && o.error.empty()) o.error = error;
  }
  return o;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const uint8_t* p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08" PRIX32, v);
  return buf;
}

// Reports the faults, as warnings when unbootable images are allowed; true when they refuse
// the image, whose files are then gone.
bool refused(const std::string& name, bool allowed, const std::vector<std::string>& faults) {
  for (const auto& fault : faults)
    std::fprintf(stderr, "mkimage: %s: %s: %s\n", name.c_str(),
                 allowed ? "warning, unbootable image allowed" : "refused", fault.c_str());
  if (faults.empty() || allowed) return false;
  remove_outputs();
  std::fprintf(stderr, "mkimage: %s: no loader.bin or loader.elf written\n", name.c_str());
  return true;
}

int check_input(const options& o) {
  if (!o.error.empty()) die(o.error);
  const std::string name = o.get("name");
  if (o.values.count("stream") && o.values.count("kernel")) die("--kernel and --stream both given: give one");
  if (o.values.count("stream")) {
    // Nothing can be packed from an empty file (objcopy refuses it): not even an image
    // that a test allows to be unbootable.
    if (must_read(o.get("stream"), "stream ").empty())
      die("stream " + o.get("stream") + " is empty: there is no stream header to pack");
    return 0;
  }
  const std::string path = o.get("kernel");
  const auto kernel = must_read(path, "kernel ");
  std::vector<std::string> faults;
  if (kernel.empty()) faults.push_back("kernel " + path + " is empty: there is no kernel to start");
  if (starts_with_elf_magic(kernel))
    faults.push_back("kernel " + path + " is an ELF file: " + raw_kernel_hint);
  return refused(name, o.allow_unbootable, faults) ? 1 : 0;
}

int check_stream(const options& o) {
  if (!o.error.empty()) die(o.error);
  const auto kernel = must_read(o.get("kernel"), "kernel ");
  const std::string stream_path = o.get("stream");
  const auto stream = must_read(stream_path, "stream ");
  const uint64_t lc = o.number("lc"), lp = o.number("lp"), pb = o.number("pb");
  const uint64_t dict = o.number("dict");
  if (lc > 8) die("--lc " + o.get("lc") + " is not from 0 to 8");
  if (lp > 4) die("--lp " + o.get("lp") + " is not from 0 to 4");
  if (pb > 4) die("--pb " + o.get("pb") + " is not from 0 to 4");
  if (dict > 0xFFFFFFFFu) die("--dict " + o.get("dict") + " is beyond the header's 32 bits");

  if (stream.size() < header_size) die(stream_path + ": encoder wrote no complete header");
  std::vector<std::string> faults;
  const uint64_t properties = lc + 9 * (lp + 5 * pb);
  if (stream[0] != properties)
    faults.push_back("properties byte " + std::to_string(stream[0]) + ", expected " +
                     std::to_string(properties));
  if (le32(&stream[1]) != dict)
    faults.push_back("dictionary size " + std::to_string(le32(&stream[1])) + ", expected " +
                     std::to_string(dict));
  // The loader stops at the declared size; a stream that leaves it open would need an
  // end marker, which this build never asks the encoder for.
  const uint64_t declared = le64(&stream[5]);
  if (declared != kernel.size())
    faults.push_back("declared size " + std::to_string(declared) + ", the kernel has " +
                     std::to_string(kernel.size()) + " bytes");
  for (const auto& f : faults) std::fprintf(stderr, "mkimage: %s: %s\n", stream_path.c_str(), f.c_str());
  return faults.empty() ? 0 : 1;
}

std::string shell_quoted(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The link's symbols as `nm` prints them: address, type letter, name. The cross nm may
// print 64-bit sign-extended addresses; the link is 32-bit.
std::map<std::string, uint32_t> read_symbols(const std::string& nm, const std::string& elf) {
  // nm's complaints come with its output: on a failure, its first line says why.
  const std::string command = shell_quoted(nm) + " " + shell_quoted(elf) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) die("cannot run " + nm);
  std::vector<std::string> lines;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) lines.emplace_back(line);
  if (pclose(pipe) != 0) {
    std::string why = lines.empty() ? "no output" : lines.front();
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    die("cannot read the symbols of " + elf + " with " + nm + ": " + why);
  }
  std::map<std::string, uint32_t> symbols;
  for (const std::string& l : lines) {
    std::istringstream fields(l);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    symbols[name] = uint32_t(parse_number(name, "0x" + address));
  }
  return symbols;
}

struct layout_figures {
  uint32_t link, texts, stream_start, stream_end, globals, globals_end, stack_top, first_sp;
  uint32_t image_size, code_size, texts_size, stream_size;
};

layout_figures figures_from(const std::map<std::string, uint32_t>& symbols, size_t image_size) {
  auto sym = [&](const char* name) {
    auto it = symbols.find(name);
    if (it == symbols.end()) die(std::string("the link defines no ") + name);
    return it->second;
  };
  layout_figures f{};
  f.link = sym("loader_link_address");
  f.texts = sym("loader_texts_start");
  f.stream_start = sym("loader_stream_start");
  f.stream_end = sym("loader_stream_end");
  f.globals = sym("loader_globals");
  f.globals_end = sym("loader_globals_end");
  f.stack_top = sym("loader_stack_top");
  f.first_sp = sym("loader_first_sp");
  if (f.link != layout::link_address || sym("startup") != f.link ||
      sym("loader_kernel_base") != layout::kernel_load_address)
    die("link address, startup or kernel base differ from the loader's constants");
  if (sym("prob_work_area") != f.stack_top || f.stack_top != f.globals_end + layout::stack_size ||
      f.globals_end != f.globals + globals_size || f.first_sp != f.stack_top - 16)
    die("the areas behind the image differ from the loader's layout");
  if (f.stream_end - f.link != image_size)
    die("loader.bin is " + std::to_string(image_size) + " bytes, the link says " +
        std::to_string(f.stream_end - f.link));
  f.image_size = uint32_t(image_size);
  f.code_size = f.texts - f.link;
  f.texts_size = f.stream_start - f.texts;
  f.stream_size = f.stream_end - f.stream_start;
  return f;
}

constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }

std::string bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

// What the loader's own header and decoding code make of a stream, run on the host with
// the kernel room of the board.
struct decoding {
  bool decoded = false;
  uint32_t written = 0;
  std::vector<uint8_t> output;
};

decoding decode_on_host(const std::vector<uint8_t>& stream) {
  decoding d;
  loader_globals = loader_globals_t{};
  layout::host.stream_start = stream.data();
  layout::host.stream_end = stream.data() + stream.size();
  layout::host.kernel_room = layout::kernel_room;
  if (stream.size() < header_size || !read_stream_header()) return d;
  const decoder_params_t& p = loader_globals.decoder_params;
  std::vector<uint32_t> work(1846 + (size_t{768} << (p.lc + p.lp)));
  d.output.resize(std::min(loader_globals.decoded_size, layout::kernel_room));
  layout::host.work_area = work.data();
  layout::host.kernel_base = d.output.data();
  loader_globals.kernel_load_address = d.output.data();
  d.decoded = decode_kernel(setup_decoder()) == decode_success;
  d.written = decode_bytes_written;
  d.output.resize(d.written);
  return d;
}

int build_image(const options& o) {
  // The image files of an earlier build go first, even when the arguments are bad.
  auto value = [&](const char* n) { return o.values.count(n) ? o.values.at(n) : std::string(); };
  const std::string stage = value("stage"), dir = value("dir");
  const std::string stage_bin = stage + "/loader.bin", stage_elf = stage + "/loader.elf";
  const std::string out_bin = dir + "/loader.bin", out_elf = dir + "/loader.elf";
  const std::string out_layout = dir + "/loader.layout";
  if (!stage.empty() && !dir.empty()) {
    remove_on_error = {stage_bin, stage_elf, out_bin, out_elf, out_layout};
    for (const auto& p : remove_on_error) {
      if (p != stage_bin && p != stage_elf) std::remove(p.c_str());
    }
  }
  if (!o.error.empty()) die(o.error);
  const std::string name = o.get("name");
  o.get("stage");
  o.get("dir");
  const uint64_t ram_size = o.number("ram-size");
  if (ram_size == 0 || ram_size > 0xFFFFFFFFu)
    die("--ram-size " + o.get("ram-size") + " is not from 1 to 4294967295 bytes");

  const std::string stream_path = o.get("stream");
  const auto image = must_read(stage_bin);
  const auto stream = must_read(stream_path, "stream ");
  std::optional<std::vector<uint8_t>> kernel;
  if (o.values.count("kernel")) kernel = must_read(o.get("kernel"), "kernel ");
  const layout_figures f = figures_from(read_symbols(o.get("nm"), o.get("link")), image.size());
  if (f.stream_size != stream.size() || stream.size() > image.size() ||
      !std::equal(stream.begin(), stream.end(), image.end() - long(stream.size())))
    die("the image does not end with the stream " + stream_path);

  std::vector<std::string> faults;
  std::optional<uint32_t> lc, lp, pb, declared;
  if (stream.size() < header_size) {
    faults.push_back("stream is " + bytes(stream.size()) + ", shorter than its " +
                     std::to_string(header_size) + "-byte header");
  } else {
    const uint32_t properties = stream[0];
    declared = le32(&stream[5]);  // the loader takes the low 32 bits only
    if (properties >= max_properties) {
      faults.push_back("stream properties byte " + std::to_string(properties) + " is " +
                       std::to_string(max_properties) + " or more");
    } else {
      pb = properties / 45;
      lp = properties % 45 / 9;
      lc = properties % 9;
    }
    if (*declared != size_unknown && *declared > layout::kernel_room)
      faults.push_back("declared kernel size " + bytes(*declared) + " exceeds the kernel room of " +
                       bytes(layout::kernel_room) + " (" + hex(layout::kernel_load_address) +
                       " up to " + hex(layout::link_address) + ")");
  }
  // The firmware places the image at the kernel load address; the copy to the link
  // address runs forward word by word and must not write over what it has yet to read.
  const uint32_t copy_size = f.globals - f.link;
  if (copy_size > layout::link_address - layout::kernel_load_address)
    faults.push_back("start-up copy of " + bytes(copy_size) + " exceeds " +
                     bytes(layout::link_address - layout::kernel_load_address) +
                     ": it would overlap the image loaded at " + hex(layout::kernel_load_address));
  std::optional<uint64_t> work_size, work_end;
  if (lc) {
    work_size = 4 * (1846 + (uint64_t(768) << (*lc + *lp)));
    work_end = uint64_t(physical(f.stack_top)) + *work_size;
    if (*work_end > ram_size)
      faults.push_back("prob_work_area ends at physical " + hex(uint32_t(*work_end)) +
                       ", beyond the board's RAM of " + bytes(ram_size) + " (LOADER_RAM_SIZE)");
  }

  // What the board will decode: the same code, the same room.
  std::string decoded_note;
  std::optional<uint32_t> kernel_size;
  if (lc) {
    const decoding d = decode_on_host(stream);
    const bool unknown = *declared == size_unknown;
    std::string fault;
    if (!d.decoded) {
      fault = "stream does not decode: data error after " +
              (unknown ? bytes(d.written) + ", before an end marker within the kernel room"
                       : std::to_string(d.written) + " of the declared " + bytes(*declared)) +
              " (a stream cut short, or no LZMA data behind its header?)";
    } else if (!unknown && d.written != *declared) {
      fault = "stream ends in an end marker after " + bytes(d.written) + ", short of its declared " +
              bytes(*declared);
    } else if (d.written == 0) {
      fault = "stream decodes to 0 bytes: there is no kernel to start";
    } else if (kernel && (d.output.size() != kernel->size() ||
                          !std::equal(kernel->begin(), kernel->end(), d.output.begin()))) {
      fault = "stream decodes to " + bytes(d.written) + " that differ from the kernel " +
              o.get("kernel") + " (" + bytes(kernel->size()) + ")";
    } else if (!kernel && starts_with_elf_magic(d.output)) {
      fault = "stream decodes to an ELF file: " + std::string(raw_kernel_hint);
    }
    if (!fault.empty()) {
      faults.push_back(fault);
      decoded_note = fault;
    } else {
      kernel_size = d.written;
      decoded_note = "stream decodes to " + bytes(d.written) +
                     (kernel ? ", equal to the kernel"
                             : unknown ? ", up to the end marker" : ", its declared size");
    }
  }
  if (refused(name, o.allow_unbootable, faults)) return 1;

  std::ostringstream out;
  auto row = [&](const char* what, uint32_t from, uint64_t size, const std::string& note = "") {
    char buf[160];
    std::snprintf(buf, sizeof buf, "  %-15s %s .. %s %10" PRIu64 " bytes%s%s\n", what,
                  hex(from).c_str(), hex(uint32_t(from + size)).c_str(), size,
                  note.empty() ? "" : "  ", note.c_str());
    out << buf;
  };
  out << name << ": " << bytes(f.image_size) << " at link address " << hex(f.link) << "\n";
  row("code", f.link, f.code_size);
  row("texts", f.texts, f.texts_size);
  row("stream", f.stream_start, f.stream_size,
      lc ? "lc " + std::to_string(*lc) + " lp " + std::to_string(*lp) + " pb " + std::to_string(*pb)
         : "");
  row("loader_globals", f.globals, f.globals_end - f.globals,
      std::to_string(f.globals - f.stream_end) + " bytes behind the image's end");
  row("stack", f.globals_end, f.stack_top - f.globals_end, "first sp " + hex(f.first_sp));
  if (work_size)
    row("prob_work_area", f.stack_top, *work_size,
        "RAM used up to physical " + hex(uint32_t(*work_end)) + " of " + hex(uint32_t(ram_size)));
  else
    out << "  prob_work_area  " << hex(f.stack_top) << " .. (no valid lc and lp)\n";
  row("start-up copy", f.link, copy_size);
  const uint32_t room_used = kernel_size ? *kernel_size : declared ? *declared : 0;
  if (declared && *declared == size_unknown && !kernel_size)
    out << "  kernel          " << hex(layout::kernel_load_address)
        << " .. up to the end marker, at most " << bytes(layout::kernel_room) << "\n";
  else if (declared)
    row("kernel", layout::kernel_load_address, room_used,
        "room used " + std::to_string(room_used) + " of " + std::to_string(layout::kernel_room));
  if (!decoded_note.empty()) out << "  checked         " << decoded_note << "\n";

  if (std::rename(stage_bin.c_str(), out_bin.c_str()) != 0 ||
      std::rename(stage_elf.c_str(), out_elf.c_str()) != 0)
    die("cannot move the image into " + dir + ": " + std::strerror(errno));
  {
    std::ofstream layout_file(out_layout);
    layout_file << out.str();
    if (!layout_file.flush()) die("cannot write " + out_layout);
  }
  remove_on_error.clear();
  std::fputs(out.str().c_str(), stdout);
  return 0;
}

}  // namespace

int run(int argc, char** argv) {
  if (argc < 2) die("usage: mkimage check-input|check-stream|image --option value...");
  const std::string command = argv[1];
  if (command == "check-input") return check_input(parse_options(argc, argv, 2, {"name", "kernel", "stream"}, true));
  if (command == "check-stream")
    return check_stream(parse_options(argc, argv, 2, {"kernel", "stream", "lc", "lp", "pb", "dict"}, false));
  if (command == "image")
    return build_image(parse_options(
        argc, argv, 2, {"name", "stage", "dir", "stream", "nm", "link", "ram-size", "kernel"}, true));
  die("unknown command " + command);
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {  // out of memory, in the main
    die(e.what());
  }
}
