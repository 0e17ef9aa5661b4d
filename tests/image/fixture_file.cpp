// Writes the files the image fixtures are built from.
//   fixture_file stream OUT LENGTH PROPERTIES SIZE_LOW [SIZE_HIGH]
//     an LZMA-alone header (8 MiB dictionary) and filler, LENGTH bytes in all (a
//     LENGTH under 13 gives the header's first bytes only): the image build reads
//     the header and never decodes the data.
//   fixture_file kernel OUT LENGTH
//     a kernel stand-in that compresses somewhat: runs of text and of noise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

uint64_t number(const char* text) { return std::strtoull(text, nullptr, 0); }

void put_le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: fixture_file stream|kernel OUT LENGTH ...\n");
    return 2;
  }
  const std::string kind = argv[1];
  const uint64_t length = number(argv[3]);
  std::vector<uint8_t> bytes;
  uint32_t seed = 12345;
  auto noise = [&] {
    seed = seed * 1103515245u + 12345u;
    return uint8_t(seed >> 16);
  };
  if (kind == "stream" && argc >= 6) {
    bytes.push_back(uint8_t(number(argv[4])));
    put_le(bytes, 8388608, 4);
    put_le(bytes, number(argv[5]), 4);
    put_le(bytes, argc >= 7 ? number(argv[6]) : 0, 4);
    bytes.resize(length < bytes.size() ? length : bytes.size());
    while (bytes.size() < length) bytes.push_back(noise());
  } else if (kind == "kernel") {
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
