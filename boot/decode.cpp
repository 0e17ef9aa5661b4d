// Decoding the kernel into its load area with the LZMA SDK's decoder.
//
// CLzmaDec is set up by hand rather than through LzmaDec_Init and LzmaDec_Allocate:
// the probability words are ours and already hold 0x400, the window is the output area,
// and the range coder is started here so that its first byte is not checked.
#include "boot/decode.h"

#include "LzmaDec.h"
#include "image/layout.h"

static_assert(sizeof(CLzmaProb) == 4, "the work area holds 32-bit probability words");

namespace {

constexpr uint32_t range_coder_start_bytes = 5;
// LzmaDec's remainLen once it has decoded an end marker (its kMatchSpecLenStart).
constexpr unsigned end_marker_decoded = 2 + 8 + 8 + 256;

// The SDK takes lp and pb as bit counts and forms its own masks from them.
unsigned bits_of_mask(uint32_t mask) {
  unsigned bits = 0;
  while ((mask >> bits) != 0) {
    ++bits;
  }
  return bits;
}

}  // namespace

#if !defined(LOADER_TARGET)
uint32_t decode_bytes_written;
#endif

decode_result decode_kernel(const decoder_inputs& in) {
#if !defined(LOADER_TARGET)
  decode_bytes_written = 0;
#endif
  if (in.input_size < range_coder_start_bytes) {
    return decode_data_error;
  }

  // Never write at or above the link address, whatever the header declares.
  const uint32_t room = layout::room();
  const bool beyond_room = in.output_limit > room;
  const uint32_t limit = beyond_room ? room : in.output_limit;

  CLzmaDec dec;
  dec.prop.lc = in.lc;
  dec.prop.lp = bits_of_mask(in.lp_mask);
  dec.prop.pb = bits_of_mask(in.pb_mask);
  // The output area is the window: no distance is held against the header's dictionary
  // size, only against the bytes written (the SDK's test while checkDicSize is 0).
  dec.prop.dicSize = 0xFFFFFFFFu;
  dec.probs = in.probs;
  dec.dic = in.output;
  dec.dicBufSize = limit;
  dec.dicPos = 0;
  dec.buf = in.input;
  // The first byte plays no part in the code; any value is accepted.
  dec.code = (static_cast<uint32_t>(in.input[1]) << 24) |
             (static_cast<uint32_t>(in.input[2]) << 16) |
             (static_cast<uint32_t>(in.input[3]) << 8) | in.input[4];
  dec.range = 0xFFFFFFFFu;
  dec.processedPos = 0;
  dec.checkDicSize = 0;
  dec.state = 0;
  // The SDK keeps each rep distance plus one.
  dec.reps[0] = dec.reps[1] = dec.reps[2] = dec.reps[3] = 1;
  dec.remainLen = 0;
  dec.needFlush = 0;
  dec.needInitState = 0;
  dec.numProbs = 0;
  dec.tempBufSize = 0;

  // Declared larger than the room, the kernel fits only if an end marker comes within the
  // room or right at its end. At the room LZMA_FINISH_END has the SDK decode one more
  // symbol without writing it and accept nothing there but an end marker.
  SizeT taken = in.input_size - range_coder_start_bytes;
  ELzmaStatus status;
  const SRes res =
      LzmaDec_DecodeToDic(&dec, limit, in.input + range_coder_start_bytes, &taken,
                          beyond_room ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
#if !defined(LOADER_TARGET)
  decode_bytes_written = static_cast<uint32_t>(dec.dicPos);
#endif

  // After an end marker the SDK also wants Code to be 0; that says nothing about the output.
  if (dec.remainLen == end_marker_decoded) {
    return decode_success;
  }
  if (res != SZ_OK) {
    return decode_data_error;
  }
  // The SDK asks for more input when a bit, or the range normalisation behind the last
  // symbol, needs a byte that the stream does not have: our end of data. Its range is
  // therefore always normalised here, which is the end test.
  if (status == LZMA_STATUS_NEEDS_MORE_INPUT) {
    return decode_data_error;
  }
  // The room is full and no end marker followed. (The SDK stops short of looking when Code
  // is 0 there, but then the next bit is a 0: a literal, not an end marker.)
  if (beyond_room) {
    return decode_data_error;
  }
  return decode_success;
}
