// Writes the files the image fixtures are built from.
//   fixture_file stream OUT LENGTH PROPERTIES SIZE_LOW [SIZE_HIGH] [noise] [elf] [end-after=N]
//     an LZMA-alone stream (8 MiB dictionary) whose header declares SIZE and whose data
//     decodes to SIZE zero bytes (to 1000 and an end marker when SIZE is all ones), cut
//     short or padded with zero bytes to LENGTH bytes in all; a LENGTH under 13 gives the
//     header's first bytes only. noise: noise in place of all bytes behind the header;
//     elf: the decoded bytes begin with the ELF magic; end-after=N: the data holds N bytes
//     and an end marker, whatever the header declares.
//   fixture_file kernel OUT LENGTH
//     a kernel stand-in that compresses somewhat: runs of text and of noise.
//   fixture_file elf OUT LENGTH
//     the same behind the ELF magic, as a kernel passed as vmlinux would be.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/decoder/lzma_writer.h"

namespace {

uint64_t number(const char* text) { return std::strtoull(text, nullptr, 0); }

constexpr uint64_t size_unknown = ~uint64_t{0};
constexpr uint8_t elf_magic[4] = {0x7F, 'E', 'L', 'F'};

struct noise_source {
  uint32_t seed = 12345;
  uint8_t operator()() {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  }
};

// `size` bytes, zeros unless behind the ELF magic: literals, then the longest matches at
// distance 0, a few compressed bytes for each 273 (quick to write and to decode, even at
// the kernel room's size).
std::vector<uint8_t> zeros_stream(unsigned properties, uint64_t size, bool elf, bool end_marker) {
  const unsigned lc = properties % 9, lp = properties % 45 / 9, pb = properties / 45;
  lzma_test::lzma_writer w(lc, lp, pb);
  uint64_t done = 0;
  while (done < size) {
    const uint64_t left = size - done;
    if (done < 4 && elf) {
      w.literal(elf_magic[done]);
      done += 1;
    } else if (done == (elf ? 4 : 0) || left < 2) {
      w.literal(0);
      done += 1;
    } else {
      uint64_t len = left < 273 ? left : 273;
      if (left - len == 1) len -= 1;  // the last piece a match too
      w.match(0, uint32_t(len));
      done += len;
    }
  }
  if (end_marker) w.end_marker();
  return w.finish();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fixture_file stream|kernel|elf OUT LENGTH ...\n");
    return 2;
  }
  const std::string kind = argv[1];
  const uint64_t length = number(argv[3]);
  std::vector<uint8_t> bytes;
  noise_source noise;
  if (kind == "stream" && argc >= 6) {
    const unsigned properties = unsigned(number(argv[4]));
    uint64_t declared = number(argv[5]);
    bool with_noise = false, elf = false;
    uint64_t end_after = size_unknown;
    for (int i = 6; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "noise") {
        with_noise = true;
      } else if (a == "elf") {
        elf = true;
      } else if (a.rfind("end-after=", 0) == 0) {
        end_after = number(a.c_str() + 10);
      } else {
        declared |= number(argv[i]) << 32;
      }
    }
    const bool marker = end_after != size_unknown || declared == size_unknown;
    const uint64_t size = end_after != size_unknown ? end_after
                          : declared == size_unknown ? 1000 : declared;
    bytes = lzma_test::alone_header(uint8_t(properties), 8388608, declared);
    // A properties byte the loader refuses has no data that could go with it.
    std::vector<uint8_t> data;
    if (properties < 225) data = zeros_stream(properties, size, elf, marker);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize(length, 0);
    if (with_noise)
      for (size_t i = 13; i < bytes.size(); ++i) bytes[i] = noise();
  } else if (kind == "kernel" || kind == "elf") {
    if (kind == "elf") bytes.assign(elf_magic, elf_magic + 4);
    const char* text = "Linux version 0.0 (fixture) #1 Thu Jan 1 00:00:00 UTC 1970\n";
    while (bytes.size() < length) {
      for (const char* p = text; *p && bytes.size() < length; ++p) bytes.push_back(uint8_t(*p));
      for (int i = 0; i < 97 && bytes.size() < length; ++i) bytes.push_back(noise());
    }
  } else {
    std::fprintf(stderr, "fixture_file: bad arguments\n");
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return out ? 0 : 1;
}
