#pragma once

#include <stdint.h>

// Lays out one integer field at buffer[0..L-1] and returns L.
int32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                      int32_t width, uint32_t left_justify, char pad, uint32_t upper_case);
