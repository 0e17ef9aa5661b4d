// Decoding the kernel into its load area.
#pragma once

#include "boot/stream.h"

enum decode_result : uint32_t { decode_success = 0, decode_data_error = 1 };

decode_result decode_kernel(const decoder_inputs& in);

#if !defined(LOADER_TARGET)
// Host builds only (the image build's check of a stream): the bytes the last
// decode_kernel wrote, which the loader itself never needs.
extern uint32_t decode_bytes_written;
#endif
