// Streams for the boot fixtures, made at build time: writes OUT.lzma (the stream as the
// image carries it) and OUT.data (the bytes a good decoding puts at the kernel address).
//
//   boot_stream OUT text SIZE [--declared D] [--end-marker] [--pad]
//   boot_stream OUT file PATH [--pad]
//   boot_stream OUT zeros SIZE --declared D
//   boot_stream OUT truncated SIZE --keep N
//   boot_stream OUT header PROPERTIES --declared D --data-bytes N
//   boot_stream OUT bad-distance
//
// --pad appends zero bytes up to a length of 13 modulo 32: behind code and texts (a
// multiple of 4) the image's size is then neither a multiple of 32 nor of 4. The decoding
// stops at the declared size and never reads them.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/decoder/lzma_writer.h"
#include "tests/decoder/sdk_encoder.h"

namespace {

using bytes = std::vector<uint8_t>;

// Words of plain text in a fixed pseudo-random order: compressible, with matches.
bytes text(size_t size) {
  static const char* words[] = {"kernel ", "loader ", "board ", "cache ", "line ", "stream ",
                                "MIPS ",   "\n",      "0x8006 ", "boot ", "RAM ",  "word "};
  bytes out;
  uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    for (const char* w = words[(x >> 16) % 12]; *w && out.size() < size; ++w) out.push_back(uint8_t(*w));
  }
  return out;
}

void write(const std::string& path, const bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bytes read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void pad(bytes& stream) {
  while (stream.size() % 32 != 13) stream.push_back(0);
}

// The delivered stream's settings.
lzma_test::sdk_settings delivered_settings() {
  lzma_test::sdk_settings s;
  s.lc = 1;
  s.lp = 2;
  s.pb = 2;
  s.dictionary_size = 1u << 23;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 3) throw std::runtime_error("usage: boot_stream OUT KIND ...");
    const std::string out = argv[1], kind = argv[2];
    std::vector<std::string> rest(argv + 3, argv + argc);
    auto flag = [&](const char* name) {
      for (const std::string& a : rest)
        if (a == name) return true;
      return false;
    };
    auto value = [&](const char* name, uint64_t fallback) -> uint64_t {
      for (size_t i = 0; i + 1 < rest.size(); ++i)
        if (rest[i] == name) return std::stoull(rest[i + 1], nullptr, 0);
      return fallback;
    };
    auto first = [&]() -> const std::string& {
      if (rest.empty()) throw std::runtime_error(kind + ": missing argument");
      return rest[0];
    };

    bytes stream, data;
    if (kind == "text") {
      data = text(std::stoul(first(), nullptr, 0));
      lzma_test::sdk_settings s = delivered_settings();
      s.end_marker = flag("--end-marker");
      stream = lzma_test::sdk_stream(data, s, value("--declared", data.size()));
    } else if (kind == "file") {
      data = read(first());
      stream = lzma_test::sdk_stream(data, delivered_settings());
    } else if (kind == "zeros") {
      // One literal, then the longest matches at distance 0: a few bytes per 273.
      const size_t size = std::stoul(first(), nullptr, 0);
      lzma_test::lzma_writer w(1, 2, 2);
      size_t done = 0;
      while (done < size) {
        const size_t left = size - done;
        if (done == 0 || left < 2) {
          w.literal(0);
          done += 1;
        } else {
          size_t len = left < 273 ? left : 273;
          if (left - len == 1) len -= 1;  // keep the last piece a match too
          w.match(0, uint32_t(len));
          done += len;
        }
      }
      stream = lzma_test::alone_header(lzma_test::properties(1, 2, 2), 1u << 23, value("--declared", size));
      const bytes packed = w.finish();
      stream.insert(stream.end(), packed.begin(), packed.end());
      data = w.output();
    } else if (kind == "truncated") {
      data = text(std::stoul(first(), nullptr, 0));
      stream = lzma_test::sdk_stream(data, delivered_settings());
      stream.resize(13 + value("--keep", 0));
    } else if (kind == "header") {
      stream = lzma_test::alone_header(uint8_t(std::stoul(first(), nullptr, 0)), 1u << 23,
                                       value("--declared", 0));
      stream.resize(stream.size() + value("--data-bytes", 0), 0);
    } else if (kind == "bad-distance") {
      // A match reaching back past the first byte written.
      lzma_test::lzma_writer w(1, 2, 2);
      w.literal('A');
      w.literal('B');
      w.match(5, 8);
      stream = lzma_test::alone_header(lzma_test::properties(1, 2, 2), 1u << 23, 64);
      const bytes packed = w.finish();
      stream.insert(stream.end(), packed.begin(), packed.end());
    } else {
      throw std::runtime_error("unknown kind " + kind);
    }
    if (flag("--pad")) pad(stream);
    write(out + ".lzma", stream);
    write(out + ".data", data);
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "boot_stream: %s\n", e.what());
    return 1;
  }
}
