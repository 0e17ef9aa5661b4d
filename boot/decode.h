// Decoding the kernel into its load area.
#pragma once

#include "boot/stream.h"

enum decode_result : uint32_t { decode_success = 0, decode_data_error = 1 };

decode_result decode_kernel(const decoder_inputs& in);
