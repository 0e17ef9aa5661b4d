#include "console/format_number.h"

namespace {

void reverse(char* buffer, int32_t last) {
  for (int32_t i = 0; i < last - i; ++i) {
    const char t = buffer[i];
    buffer[i] = buffer[last - i];
    buffer[last - i] = t;
  }
}

void fill(char* from, char* to, char byte) {
  while (from < to) *from++ = byte;
}

}  // namespace

int32_t format_number(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                      int32_t width, uint32_t left_justify, char pad, uint32_t upper_case) {
  // No caller passes another base; base 0 would trap and base 1 never end.
  if (base - 2 > 34) base = 10;
  const char letters = upper_case ? 'A' - 10 : 'a' - 10;

  // Digits come out least significant first and are put in order at the end.
  int32_t n = 0;
  for (;;) {
    const uint32_t digit = value % base;
    buffer[n++] = static_cast<char>(digit < 10 ? '0' + digit : letters + digit);
    if (value < base) break;
    value /= base;
  }
  if (negative) buffer[n++] = '-';

  const int32_t length = width > n ? width : n;
  if (left_justify) {
    fill(buffer + n, buffer + length, ' ');
    reverse(buffer, n - 1);
  } else if (negative && pad == '0') {
    // The zeros go between the sign and the digits: they overwrite the sign,
    // which moves to the far end before the whole field is turned round.
    fill(buffer + n - 1, buffer + length - 1, '0');
    buffer[length - 1] = '-';
    reverse(buffer, length - 1);
  } else {
    fill(buffer + n, buffer + length, pad);
    reverse(buffer, length - 1);
  }
  return length;
}
