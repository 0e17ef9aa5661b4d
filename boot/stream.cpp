// The compressed stream's header and the decoder's set-up.
#include "boot/stream.h"

#include "image/layout.h"

namespace {

constexpr uint32_t first_refused_properties = 225;  // 9 * 5 * 5
constexpr uint32_t base_probs = 0x736;              // every model but the literal coders
constexpr uint32_t literal_coder_probs = 0x300;
constexpr uint32_t prob_half = 0x400;               // even odds on the 11-bit scale

// At most 3,147,574 (lc + lp = 12).
inline uint32_t work_area_words(uint32_t lc, uint32_t lp) {
  return base_probs + (literal_coder_probs << (lc + lp));
}

}  // namespace

uint32_t next_stream_byte() {
  loader_globals.stream_bytes_left -= 1;
  const uint32_t byte = *loader_globals.stream_cursor;
  loader_globals.stream_cursor += 1;
  return byte;
}

bool read_stream_header() {
  loader_globals.stream_cursor = layout::stream_start();
  loader_globals.stream_bytes_left =
      static_cast<uint32_t>(layout::stream_end() - layout::stream_start());

  // Properties and dictionary size; only the properties byte is used.
  uint8_t props[5];
  for (uint32_t i = 0; i < 5; ++i) {
    props[i] = static_cast<uint8_t>(next_stream_byte());
  }

  // Low half of the declared size; the high half is taken and dropped.
  uint32_t size = next_stream_byte();
  size |= next_stream_byte() << 8;
  size |= next_stream_byte() << 16;
  size |= next_stream_byte() << 24;
  loader_globals.decoded_size = size;
  for (uint32_t i = 0; i < 4; ++i) {
    next_stream_byte();
  }

  uint32_t p = props[0];
  if (p >= first_refused_properties) {
    return false;
  }

  // Split p = lc + 9 * (lp + 5 * pb) without a divide.
  uint32_t pb = 0;
  while (p >= 45) {
    p -= 45;
    ++pb;
  }
  uint32_t lp = 0;
  while (p >= 9) {
    p -= 9;
    ++lp;
  }
  const uint32_t lc = p;

  // A byte changed after the build can ask for more probability words than the RAM
  // behind the stack holds: refused like a bad byte, before anything is written. The
  // area starts in kseg0, below 0xA0000000, and spans at most 12,590,296 bytes, so its
  // end does not wrap.
  const uint32_t* const work_end = layout::work_area() + work_area_words(lc, lp);
  if (reinterpret_cast<uintptr_t>(work_end) > layout::ram_end()) {
    return false;
  }

  loader_globals.decoder_params.pb = pb;
  loader_globals.decoder_params.lp = lp;
  loader_globals.decoder_params.lc = lc;
  return true;
}

decoder_inputs setup_decoder() {
  decoder_params_t& params = loader_globals.decoder_params;
  params.work_area = layout::work_area();

  const uint32_t pb_mask = (1u << params.pb) - 1;
  const uint32_t lp_mask = (1u << params.lp) - 1;

  const uint32_t count = work_area_words(params.lc, params.lp);
  uint32_t* word = params.work_area;
  for (uint32_t i = 0; i < count; ++i) {
    word[i] = prob_half;
  }

  decoder_inputs in;
  in.input = loader_globals.stream_cursor;
  in.input_size = loader_globals.stream_bytes_left;
  in.lc = params.lc;
  in.pb_mask = pb_mask;
  in.lp_mask = lp_mask;
  in.probs = params.work_area;
  in.output = layout::kernel_base();
  in.output_limit = loader_globals.decoded_size;
  return in;
}
