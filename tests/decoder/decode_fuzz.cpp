// Differential fuzz target: the loader's header read, set-up and decoding against the LZMA
// SDK's one-call decoder (LzmaDecode) on the same LZMA-alone stream.
//
// Every area is its own allocation of exactly its size, so AddressSanitizer reports any
// byte read or written outside the stream, the work area or the output area.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "LzmaDec.h"
#include "boot/decode.h"
#include "boot/stream.h"
#include "image/layout.h"

namespace {

constexpr uint32_t fuzz_room = 1u << 16;  // small, so that the room is reached often
constexpr uint8_t fill = 0xC3;

void* sdk_alloc(void*, size_t size) { return malloc(size); }
void sdk_free(void*, void* address) { free(address); }
ISzAlloc heap = {sdk_alloc, sdk_free};

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "decode_fuzz: %s\n", what);
  abort();
}

struct oracle_run {
  SRes res;
  ELzmaStatus status;
  uint8_t* out;
};

oracle_run run_oracle(const uint8_t* data, size_t input_size, const uint8_t props[5],
                      uint32_t limit, ELzmaFinishMode finish) {
  oracle_run r;
  r.out = static_cast<uint8_t*>(malloc(limit));
  memset(r.out, fill, limit);
  SizeT out_len = limit, in_len = input_size;
  r.res = LzmaDecode(r.out, &out_len, data, &in_len, props, 5, finish, &r.status, &heap);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* stream, size_t size) {
  // Shorter streams are refused when the image is built.
  if (size < 13) return 0;

  loader_globals = loader_globals_t{};
  layout::host.stream_start = stream;
  layout::host.stream_end = stream + size;
  layout::host.kernel_room = fuzz_room;

  const bool accepted = read_stream_header();
  CLzmaProps props;
  const bool sdk_accepts = LzmaProps_Decode(&props, stream, 5) == SZ_OK;
  if (accepted != sdk_accepts) fail("properties byte judged unlike the SDK");
  if (!accepted) return 0;
  const decoder_params_t& p = loader_globals.decoder_params;
  if (p.lc != props.lc || p.lp != props.lp || p.pb != props.pb) fail("lc/lp/pb unlike the SDK");
  // Above 8 the three work areas of a run take up to 38 MB to fill and slow the search
  // a hundredfold; the literal coders differ only in their index, and the unit tests
  // decode lc 8 with lp 4.
  if (p.lc + p.lp > 8) return 0;

  const size_t words = 1846 + (size_t{768} << (p.lc + p.lp));
  uint32_t* work = static_cast<uint32_t*>(malloc(words * 4));
  const uint32_t declared = loader_globals.decoded_size;
  const uint32_t limit = declared < fuzz_room ? declared : fuzz_room;
  uint8_t* out = static_cast<uint8_t*>(malloc(limit));
  memset(out, fill, limit);
  layout::host.work_area = work;
  layout::host.kernel_base = out;

  const decode_result result = decode_kernel(setup_decoder());

  const uint8_t* data = stream + 13;
  const size_t data_size = size - 13;
  const ELzmaFinishMode finish = declared > fuzz_room ? LZMA_FINISH_END : LZMA_FINISH_ANY;

  // 1. The SDK on the very same bytes: where it succeeds, or runs out of data, the loader
  //    must say the same and leave the same bytes.
  const oracle_run raw = run_oracle(data, data_size, stream, limit, finish);
  const bool raw_success =
      raw.res == SZ_OK && (finish == LZMA_FINISH_ANY || raw.status == LZMA_STATUS_FINISHED_WITH_MARK);
  if (raw_success || raw.res == SZ_ERROR_INPUT_EOF) {
    if (result != (raw_success ? decode_success : decode_data_error)) fail("result unlike the SDK");
    if (memcmp(out, raw.out, limit) != 0) fail("output unlike the SDK");
  }

  // 2. The SDK with what the loader does not look at made neutral: the first byte 0 and no
  //    dictionary bound. It then differs only where the loader ignores Code after an end
  //    marker, and the room rule: a full room followed by no end marker is a data error.
  uint8_t* zeroed = static_cast<uint8_t*>(malloc(data_size));
  memcpy(zeroed, data, data_size);
  if (data_size > 0) zeroed[0] = 0;
  const uint8_t neutral_props[5] = {stream[0], 0xFF, 0xFF, 0xFF, 0xFF};
  const oracle_run neutral = run_oracle(zeroed, data_size, neutral_props, limit, finish);
  if (memcmp(out, neutral.out, limit) != 0) fail("output unlike the SDK with neutral header");
  if (neutral.res == SZ_OK) {
    const bool success =
        finish == LZMA_FINISH_ANY || neutral.status == LZMA_STATUS_FINISHED_WITH_MARK;
    if (result != (success ? decode_success : decode_data_error)) fail("result unlike the SDK");
  } else if (neutral.res == SZ_ERROR_INPUT_EOF) {
    if (result != decode_data_error) fail("success where the data ran out");
  } else if (neutral.res != SZ_ERROR_DATA) {
    fail("unexpected SDK result");
  }

  free(zeroed);
  free(neutral.out);
  free(raw.out);
  free(out);
  free(work);
  return 0;
}
