/*
 * Points the loader's globals at a stream in host memory, runs the header read, the set-up and the
 * decoding in that order, and returns the result with the pre-filled buffers, so that stray writes
 * show up against the fill.
 */
#include "tests/decoder/loader_run.h"

#include "boot/stream.h"

namespace lzma_test {

bool loader_run::untouched_from(size_t offset) const {
  for (size_t i = offset; i < area.size(); ++i) {
    if (area[i] != area_fill) return false;
  }
  return true;
}

loader_run run_loader(const std::vector<uint8_t>& stream, uint32_t room) {
  loader_run run;
  loader_globals = loader_globals_t{};
  layout::host.stream_start = stream.data();
  layout::host.stream_end = stream.data() + stream.size();
  layout::host.kernel_room = room;

  run.accepted = read_stream_header();
  if (!run.accepted) return run;

  const decoder_params_t& p = loader_globals.decoder_params;
  // The size depends on the lc and lp just read from the header: 1 and 2 give 1846 + 768 * 8 =
  // 7990 words, before the guard words.
  const size_t words = 1846 + (size_t{768} << (p.lc + p.lp));
  run.work.assign(words + 16, work_fill);
  run.limit = loader_globals.decoded_size < room ? loader_globals.decoded_size : room;
  run.area.assign(run.limit + guard_bytes, area_fill);
  layout::host.work_area = run.work.data();
  layout::host.kernel_base = run.area.data();
  loader_globals.kernel_load_address = run.area.data();

  run.result = decode_kernel(setup_decoder());
  layout::host.kernel_room = layout::kernel_room;
  return run;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> pseudo_random_bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  // A xorshift state of 0 would stay 0 for good, so seed 0 yields the same bytes as seed 1.
  uint32_t x = seed ? seed : 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

}  // namespace lzma_test
