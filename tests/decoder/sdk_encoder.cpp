/*
 * Compresses a buffer with the LZMA SDK and puts a 13-byte LZMA-alone header in front of the
 * result. The shorter overload forwards to the longer one with the data's own length. The declared
 * size goes into the header alone and never reaches the encoder, so a test can declare a length
 * that the compressed data does not decode to.
 */
#include "tests/decoder/sdk_encoder.h"

#include <stdlib.h>

#include <stdexcept>

#include "LzmaEnc.h"
#include "tests/decoder/lzma_writer.h"

namespace lzma_test {

namespace {
void* sdk_alloc(void*, size_t size) { return malloc(size); }
void sdk_free(void*, void* address) { free(address); }
ISzAlloc heap = {sdk_alloc, sdk_free};
}  // namespace

std::vector<uint8_t> sdk_stream(const std::vector<uint8_t>& data, const sdk_settings& s) {
  return sdk_stream(data, s, data.size());
}

std::vector<uint8_t> sdk_stream(const std::vector<uint8_t>& data, const sdk_settings& s,
                                uint64_t declared_size) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.lc = static_cast<int>(s.lc);
  props.lp = static_cast<int>(s.lp);
  props.pb = static_cast<int>(s.pb);
  props.dictSize = s.dictionary_size;
  props.numThreads = 1;

  // Half as much again plus 1024 bytes leaves room for input that does not compress, and for empty
  // input. packed_size goes in as this capacity and comes back as the length written.
  std::vector<uint8_t> packed(data.size() + data.size() / 2 + 1024);
  SizeT packed_size = packed.size();
  Byte coded_props[LZMA_PROPS_SIZE];
  SizeT props_size = LZMA_PROPS_SIZE;
  const SRes res = LzmaEncode(packed.data(), &packed_size, data.data(), data.size(), &props,
                              coded_props, &props_size, s.end_marker ? 1 : 0, nullptr, &heap,
                              &heap);
  if (res != SZ_OK) throw std::runtime_error("LzmaEncode failed");
  packed.resize(packed_size);

  // The dictionary size is taken from the encoder's coded properties, little-endian behind the
  // lc/lp/pb byte, because the SDK may round the requested size. The top byte is widened first:
  // 0x80 or more shifted by 24 would not fit an int.
  const uint32_t dict = coded_props[1] | (coded_props[2] << 8) | (coded_props[3] << 16) |
                        (static_cast<uint32_t>(coded_props[4]) << 24);
  std::vector<uint8_t> stream = alone_header(coded_props[0], dict, declared_size);
  stream.insert(stream.end(), packed.begin(), packed.end());
  return stream;
}

}  // namespace lzma_test
