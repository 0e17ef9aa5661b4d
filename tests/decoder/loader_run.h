// Runs the loader's stream steps (header, set-up, decoding) over a stream in host memory,
// with guard bytes behind the output area and guard words behind the work area.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "boot/decode.h"
#include "image/layout.h"

namespace lzma_test {

constexpr size_t guard_bytes = 64;
constexpr uint8_t area_fill = 0xEE;
constexpr uint32_t work_fill = 0xDEADBEEFu;

struct loader_run {
  bool accepted = false;
  decode_result result = decode_data_error;
  uint32_t limit = 0;           // the output area: decoded_size, at most the room
  std::vector<uint8_t> area;    // output area then guard bytes, as the run left them
  std::vector<uint32_t> work;   // work area then guard words

  std::vector<uint8_t> head(size_t n) const { return {area.begin(), area.begin() + n}; }
  // True when nothing was written from `offset` to the end of the guard.
  bool untouched_from(size_t offset) const;
};

loader_run run_loader(const std::vector<uint8_t>& stream,
                      uint32_t room = layout::kernel_room);

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b);
std::vector<uint8_t> pseudo_random_bytes(size_t n, uint32_t seed);

}  // namespace lzma_test
