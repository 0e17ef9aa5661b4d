// LZMA-alone streams made by the LZMA SDK's own encoder (LzmaEnc.c of lzma-dev).
#pragma once

#include <stdint.h>

#include <vector>

namespace lzma_test {

struct sdk_settings {
  unsigned lc = 3, lp = 0, pb = 2;
  uint32_t dictionary_size = 1u << 16;
  bool end_marker = false;
};

// Header (with data.size() as the declared size unless given) and compressed data.
std::vector<uint8_t> sdk_stream(const std::vector<uint8_t>& data, const sdk_settings& s);
std::vector<uint8_t> sdk_stream(const std::vector<uint8_t>& data, const sdk_settings& s,
                                uint64_t declared_size);

}  // namespace lzma_test
