// The compressed stream's header and the decoder's set-up.
#pragma once

#include <stdint.h>

// What the decoding is handed.
struct decoder_inputs {
  const uint8_t* input;   // compressed data behind the header
  uint32_t input_size;    // up to the image's end
  uint32_t lc;
  uint32_t pb_mask;       // (1 << pb) - 1
  uint32_t lp_mask;       // (1 << lp) - 1
  uint32_t* probs;        // prob_work_area, every word 0x400
  uint8_t* output;        // kernel load address
  uint32_t output_limit;  // decoded_size
};

uint32_t next_stream_byte();
// False when the properties byte is refused: 225 or more, or an lc + lp whose
// prob_work_area would end beyond the RAM.
bool read_stream_header();
decoder_inputs setup_decoder();
