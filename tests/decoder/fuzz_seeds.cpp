// Writes the decoder fuzz target's seed corpus: small valid LZMA-alone streams from the SDK's
// encoder and from the symbol writer, with end markers and without, with declared sizes
// below, at and above what they hold.
#include <stdio.h>

#include <string>
#include <vector>

#include "tests/decoder/loader_run.h"
#include "tests/decoder/lzma_writer.h"
#include "tests/decoder/sdk_encoder.h"

using namespace lzma_test;

namespace {

std::string dir;
int count = 0;

void put(const std::vector<uint8_t>& stream) {
  const std::string path = dir + "/seed_" + std::to_string(count++) + ".lzma";
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(stream.data(), 1, stream.size(), f) != stream.size() || fclose(f) != 0) {
    perror(path.c_str());
    exit(1);
  }
}

std::vector<uint8_t> words(size_t n, uint32_t seed) {
  static const char* w[] = {"alpha ", "beta ", "gamma ", "delta ", "\n", "kernel "};
  const std::vector<uint8_t> pick = pseudo_random_bytes(n, seed);
  std::vector<uint8_t> out;
  for (size_t i = 0; out.size() < n; ++i) {
    for (const char* c = w[pick[i % n] % 6]; *c && out.size() < n; ++c) out.push_back(*c);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  dir = argv[1];

  const unsigned props[][3] = {{3, 0, 2}, {1, 2, 2}, {0, 0, 0}, {8, 4, 4}, {0, 4, 1}, {4, 1, 3}};
  uint32_t seed = 1;
  for (const auto& p : props) {
    for (bool end_marker : {false, true}) {
      sdk_settings s;
      s.lc = p[0];
      s.lp = p[1];
      s.pb = p[2];
      s.dictionary_size = 4096;
      s.end_marker = end_marker;
      const std::vector<uint8_t> data =
          concat(words(900, seed), pseudo_random_bytes(100, seed + 100));
      ++seed;
      put(sdk_stream(data, s));
      put(sdk_stream(data, s, end_marker ? ~uint64_t{0} : 500));
    }
  }

  // Every symbol kind, an end marker, Code left non-zero.
  lzma_writer w(1, 2, 2);
  for (uint8_t b : pseudo_random_bytes(200, 99)) w.literal(b);
  w.match(150, 30);
  w.short_rep();
  w.long_rep(1, 10);
  w.long_rep(2, 3);
  w.long_rep(3, 100);
  w.literal('z');
  w.match(4, 273);
  const size_t written = w.output().size();
  w.end_marker();
  const std::vector<uint8_t> data = w.finish(0x4321);
  put(concat(alone_header(properties(1, 2, 2), 4096, written), data));
  put(concat(alone_header(properties(1, 2, 2), 4096, ~uint64_t{0}), data));
  put(concat(alone_header(properties(1, 2, 2), 4096, written + 1000), data));

  // A room's worth of output in a few bytes, an end marker right at the fuzz target's room.
  lzma_writer big(0, 0, 0);
  big.literal('r');
  while (big.output().size() + 273 <= 65536) big.long_rep(0, 273);
  const size_t rest = 65536 - big.output().size();
  if (rest >= 2) big.long_rep(0, static_cast<uint32_t>(rest));
  if (rest == 1) big.short_rep();
  big.end_marker();
  put(concat(alone_header(properties(0, 0, 0), 4096, ~uint64_t{0}), big.finish()));

  printf("%d seeds in %s\n", count, dir.c_str());
  return 0;
}
