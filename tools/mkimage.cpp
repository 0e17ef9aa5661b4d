// Host side of the image build.
//
//   mkimage check-stream --kernel FILE --stream FILE --lc N --lp N --pb N --dict BYTES
//     Checks that the encoder wrote the header the loader needs for this kernel: the
//     chosen properties and dictionary, and the kernel's exact length as its size.
//
//   mkimage image --name NAME --stage DIR --dir DIR --stream FILE --nm NM --link ELF
//                 --ram-size BYTES [--allow-unbootable]
//     Checks a linked image (loader.bin and loader.elf in the stage, the symbols of the
//     link ELF as NM prints them) against the limits within which it can boot, then
//     moves both files into --dir and prints the layout. A refused image leaves no
//     loader.bin or loader.elf behind, neither in the stage nor in --dir.

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "image/layout.h"

namespace {

constexpr uint32_t header_size = 13;
constexpr uint32_t max_properties = 225;  // 9 * 5 * 5: lc < 9, lp < 5, pb < 5
constexpr uint32_t size_unknown = 0xFFFFFFFFu;
constexpr uint32_t globals_size = 32;  // eight words on the board

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "mkimage: error: %s\n", what.c_str());
  std::exit(2);
}

std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::vector<uint8_t> must_read(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) die("cannot read " + path + ": " + std::strerror(errno));
  return *bytes;
}

uint64_t parse_number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || errno != 0) die(option + ": not a number: " + text);
  return v;
}

struct options {
  std::map<std::string, std::string> values;
  bool allow_unbootable = false;

  const std::string& get(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) die("missing --" + name);
    return it->second;
  }
  uint64_t number(const std::string& name) const { return parse_number("--" + name, get(name)); }
};

options parse_options(int argc, char** argv, int first) {
  options o;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--allow-unbootable") {
      o.allow_unbootable = true;
    } else if (arg.rfind("--", 0) == 0 && i + 1 < argc) {
      o.values[arg.substr(2)] = argv[++i];
    } else {
      die("unexpected argument: " + arg);
    }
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

int check_stream(const options& o) {
  const auto kernel = must_read(o.get("kernel"));
  const std::string stream_path = o.get("stream");
  const auto stream = must_read(stream_path);
  const uint64_t lc = o.number("lc"), lp = o.number("lp"), pb = o.number("pb");
  const uint64_t dict = o.number("dict");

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

// The link's symbols as `nm` prints them: address, type letter, name. The cross nm may
// print 64-bit sign-extended addresses; the link is 32-bit.
std::map<std::string, uint32_t> read_symbols(const std::string& nm, const std::string& elf) {
  const std::string command = "'" + nm + "' '" + elf + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) die("cannot run " + command);
  std::map<std::string, uint32_t> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    symbols[name] = uint32_t(parse_number(name, "0x" + address));
  }
  if (pclose(pipe) != 0) die(command + " failed");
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

int build_image(const options& o) {
  const std::string name = o.get("name");
  const std::string stage = o.get("stage");
  const std::string dir = o.get("dir");
  const std::string stage_bin = stage + "/loader.bin", stage_elf = stage + "/loader.elf";
  const std::string out_bin = dir + "/loader.bin", out_elf = dir + "/loader.elf";
  const uint64_t ram_size = o.number("ram-size");

  auto discard = [&] {
    for (const auto& p : {stage_bin, stage_elf, out_bin, out_elf, dir + "/loader.layout"})
      std::remove(p.c_str());
  };

  const auto image = must_read(stage_bin);
  const auto stream = must_read(o.get("stream"));
  const layout_figures f = figures_from(read_symbols(o.get("nm"), o.get("link")), image.size());
  if (f.stream_size != stream.size() ||
      !std::equal(stream.begin(), stream.end(), image.end() - long(stream.size())))
    die("the image does not end with the stream " + o.get("stream"));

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

  for (const auto& fault : faults)
    std::fprintf(stderr, "mkimage: %s: %s: %s\n", name.c_str(),
                 o.allow_unbootable ? "warning, unbootable image allowed" : "refused",
                 fault.c_str());
  if (!faults.empty() && !o.allow_unbootable) {
    discard();
    std::fprintf(stderr, "mkimage: %s: no loader.bin or loader.elf written\n", name.c_str());
    return 1;
  }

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
  if (declared && *declared == size_unknown)
    out << "  kernel          " << hex(layout::kernel_load_address)
        << " .. up to the end marker, at most " << bytes(layout::kernel_room) << "\n";
  else if (declared)
    row("kernel", layout::kernel_load_address, *declared,
        "room used " + std::to_string(*declared) + " of " + std::to_string(layout::kernel_room));

  if (std::rename(stage_bin.c_str(), out_bin.c_str()) != 0 ||
      std::rename(stage_elf.c_str(), out_elf.c_str()) != 0) {
    discard();
    die("cannot move the image into " + dir + ": " + std::strerror(errno));
  }
  std::ofstream(dir + "/loader.layout") << out.str();
  std::fputs(out.str().c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: mkimage check-stream|image --option value...");
  const std::string command = argv[1];
  const options o = parse_options(argc, argv, 2);
  if (command == "check-stream") return check_stream(o);
  if (command == "image") return build_image(o);
  die("unknown command " + command);
}
