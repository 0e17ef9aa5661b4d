// Images as the boot firmware takes them: ELF executables and raw bytes; and the figures of
// a loader image that its memory map is worked out from.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "board/emuboard.h"

namespace emuboard {

namespace {

// Turns the bytes of a file into an `image` ready to be placed and entered, and reads symbols and
// loader figures out of such bytes. The ELF readers call check_elf first, then follow the header's
// offsets through be32 and be16, which throw `error` when a field would lie past the end of the
// file. Figures from figures_from_image feed loader_memory_map, and loader_strict_memory_map
// narrows that map by region name. No state is kept between calls.
uint32_t be32(const std::vector<uint8_t>& f, size_t at) {
  if (at + 4 > f.size()) throw error("ELF: file too short");
  return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}
uint16_t be16(const std::vector<uint8_t>& f, size_t at) {
  if (at + 2 > f.size()) throw error("ELF: file too short");
  return uint16_t(f[at] << 8 | f[at + 1]);
}

struct elf_header {
  uint32_t entry, phoff, shoff;
  uint16_t phentsize, phnum, shentsize, shnum;
};

elf_header check_elf(const std::vector<uint8_t>& f) {
  // 52 bytes is the whole 32-bit ELF header, so a file that passes here holds each field read
  // below.
  if (f.size() < 52 || f[0] != 0x7F || f[1] != 'E' || f[2] != 'L' || f[3] != 'F')
    throw error("not an ELF file");
  if (f[4] != 1 || f[5] != 2) throw error("ELF: not 32-bit big-endian");
  if (be16(f, 18) != 8) throw error("ELF: not a MIPS executable");
  // In the order of the struct: the entry at 24, the program and section table offsets at 28 and
  // 32, then entry size and count of each table from 42 to 48.
  return {be32(f, 24), be32(f, 28), be32(f, 32), be16(f, 42), be16(f, 44), be16(f, 46), be16(f, 48)};
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path) {
  std::error_code ec;
  // With an error code, status() does not throw for a missing path; that path passes the type
  // tests and is reported by the failed open below.
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) throw error(path + " is a directory, not a file");
  // A device or a pipe could give bytes without end (/dev/zero); no image is this large.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    throw error(path + " is not a regular file");
  if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, ec) > (1ull << 30))
    throw error(path + " is larger than 1 GiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

image load_elf(const std::vector<uint8_t>& f) {
  const elf_header h = check_elf(f);
  image img;
  bool found = false;
  for (unsigned i = 0; i < h.phnum; ++i) {
    // The step is the entry size the header states, not a fixed 32 bytes.
    const size_t ph = h.phoff + size_t(i) * h.phentsize;
    if (be32(f, ph) != 1) continue;  // PT_LOAD
    // The address is the segment's virtual one. Its memory size is not read, so only bytes present
    // in the file reach the image.
    const uint32_t offset = be32(f, ph + 4), vaddr = be32(f, ph + 8), filesz = be32(f, ph + 16);
    if (filesz == 0) continue;  // nothing to place; RAM starts zeroed
    if (found) throw error("ELF: more than one loadable segment");
    // Widened before adding: in 32 bits, an offset of 0xFFFFFFF0 plus a size of 0x20 would wrap to
    // 0x10 and pass.
    if (size_t(offset) + filesz > f.size()) throw error("ELF: segment beyond the end of the file");
    img.bytes.assign(f.begin() + offset, f.begin() + offset + filesz);
    img.address = vaddr;
    found = true;
  }
  if (!found) throw error("ELF: no loadable segment");
  // Taken from the header, so unlike a raw image the entry may differ from the segment's first
  // byte.
  img.entry = h.entry;
  return img;
}

image load_elf(const std::string& path) { return load_elf(read_file(path)); }

image raw_image(std::vector<uint8_t> bytes, uint32_t address) {
  image img;
  img.bytes = std::move(bytes);
  img.address = address;
  img.entry = address;
  return img;
}

image load_raw(const std::string& path, uint32_t address) { return raw_image(read_file(path), address); }

std::map<std::string, elf_sym> elf_symbols(const std::string& path) {
  const std::vector<uint8_t> f = read_file(path);
  const elf_header h = check_elf(f);
  std::map<std::string, elf_sym> out;
  for (unsigned i = 0; i < h.shnum; ++i) {
    const size_t sh = h.shoff + size_t(i) * h.shentsize;
    if (be32(f, sh + 4) != 2) continue;  // SHT_SYMTAB
    const uint32_t off = be32(f, sh + 16), size = be32(f, sh + 20), link = be32(f, sh + 24);
    const uint32_t entsize = be32(f, sh + 36);
    // A symbol table's link field is the index of the section with its names; 16 is the place of
    // the file offset in that section's header.
    const size_t strtab = be32(f, h.shoff + size_t(link) * h.shentsize + 16);
    // An entry size of 0 skips the table; without that test the loop would never advance.
    for (uint32_t s = 0; entsize && s + entsize <= size; s += entsize) {
      const uint32_t name = be32(f, off + s);
      if (name == 0) continue;
      const size_t at = strtab + name;
      size_t end = at;
      while (end < f.size() && f[end]) ++end;
      // The scan stopped at the end of the file without finding the name's closing zero byte.
      if (end >= f.size()) throw error(path + ": symbol name outside the file");
      // emplace leaves an existing entry alone, so a later symbol of the same name changes
      // nothing.
      out.emplace(std::string(f.begin() + at, f.begin() + end),
                  elf_sym{be32(f, off + s + 4), be32(f, off + s + 8)});
    }
  }
  return out;
}

// Parses the whole file on each call; for several symbols take elf_symbols once. `size_out` stays
// untouched when the name is absent.
std::optional<uint32_t> elf_symbol(const std::string& path, const std::string& name, uint32_t* size_out) {
  const auto all = elf_symbols(path);
  const auto it = all.find(name);
  if (it == all.end()) return std::nullopt;
  if (size_out) *size_out = it->second.size;
  return it->second.value;
}

loader_figures figures_from_image(const std::vector<uint8_t>& image, uint32_t stream_offset,
                                  uint32_t load_address) {
  // An LZMA header is 13 bytes: properties, 4 of dictionary size, 8 of uncompressed size.
  if (size_t(stream_offset) + 13 > image.size())
    throw error("no stream header at offset " + std::to_string(stream_offset));
  const uint8_t* h = image.data() + stream_offset;
  // The byte is (pb * 5 + lp) * 9 + lc with lc below 9 and lp and pb below 5, so 224 is the
  // largest. For 93: 93 % 9 gives lc 3, and 93 / 9 = 10, 10 % 5 gives lp 0.
  if (h[0] >= 225) throw error("stream properties byte " + std::to_string(h[0]) + " is not valid");
  loader_figures f;
  f.load_address = load_address;
  f.image_size = uint32_t(image.size());
  f.stream_offset = stream_offset;
  f.lc = h[0] % 9;
  f.lp = (h[0] / 9) % 5;
  // Little-endian, unlike the ELF fields. `link` and `kernel` keep their defaults, as the header
  // does not hold them.
  f.decoded_size = uint32_t(h[5]) | uint32_t(h[6]) << 8 | uint32_t(h[7]) << 16 | uint32_t(h[8]) << 24;
  return f;
}

std::vector<region> loader_memory_map(const loader_figures& f) {
  // The image's end rounded up to 32 bytes: with the default link address, 1000 bytes give
  // 0x81800400, and the loaded copy is given the same 1024 bytes.
  const uint32_t g = f.globals();
  return {
      {"loaded image", f.load_address, f.load_address + (g - f.link)},
      // Declared larger than the room, the kernel still ends at the link address.
      {"kernel load area", f.kernel, uint32_t(std::min<uint64_t>(uint64_t(f.kernel) + f.decoded_size, f.link))},
      {"image at link address", f.link, g},
      {"loader_globals", g, g + 32},
      {"stack", g + 32, f.stack_top()},
      {"prob_work_area", f.stack_top(), f.work_area_end()},
      {"UART", uart_base, uart_base + uart_lsr + 4},
  };
}

std::vector<region> loader_strict_memory_map(const loader_figures& f, bool header_accepted) {
  std::vector<region> map;
  // The names compared here must match those in loader_memory_map. Globals, stack and UART fall
  // through with stores_any.
  for (region& r : loader_memory_map(f)) {
    if (r.name == "loaded image") {
      // An image loaded at the kernel address overlaps the kernel load area, whose rule still lets
      // stores through where it covers the copy.
      r.stores = region::stores_none;
    } else if (r.name == "image at link address") {
      r.stores = f.load_address == f.link ? region::stores_none : region::stores_in_placed_copy;
    } else if (!header_accepted && (r.name == "kernel load area" || r.name == "prob_work_area")) {
      continue;
    }
    map.push_back(std::move(r));
  }
  return map;
}

}  // namespace emuboard
