/*
 * Turns a format and a run of argument words into a series of console_write calls. lp_Print
 * alternates between a literal run, sent straight from the format, and one directive, whose field
 * is built in a stack buffer or by format_number. A run, string or field longer than that buffer
 * ends in lp_fatal, which does not return; pieces already sent stay sent.
 */
#include "console/console.h"
#include "console/format_number.h"
#include "console/stop.h"
#include "image/text.h"

LOADER_EMPTY_TEXT(console_empty_text);
LOADER_TEXT(lp_print_fatal_message, "fatal error in lp_Print!");

namespace {

// Longest literal run or field handed to console_write in one call.
constexpr int32_t piece_limit = 256;
// Counts the message without its NUL, so it must change with the text.
constexpr int32_t fatal_message_length = 24;

inline const uint8_t* bytes_of(const char* text) {
  return reinterpret_cast<const uint8_t*>(text);
}

[[noreturn]] void lp_fatal() {
  console_write(0, bytes_of(lp_print_fatal_message), fatal_message_length);
  loader_stop();
}

inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

void fill(uint8_t* from, uint8_t* to, uint8_t byte) {
  while (from < to) *from++ = byte;
}

}  // namespace

void lp_Print(const char* format, const arg_word* args) {
  uint8_t field[piece_limit];
  const uint8_t* run = bytes_of(format);

  for (;;) {
    const uint8_t* p = run;
    while (*p != 0 && *p != '%') ++p;
    if (p - run > piece_limit) lp_fatal();
    // Also called with a count of 0, as between the two directives of "%d%d".
    console_write(0, run, static_cast<int32_t>(p - run));
    if (*p == 0) {
      console_write(0, bytes_of(console_empty_text), 1);
      return;
    }

    // Directive: "%" ["l"] ["-"] ["0"] [digits] ["." digits] conversion
    ++p;
    if (*p == 'l') ++p;
    uint32_t left_justify = 0;
    if (*p == '-') {
      left_justify = 1;
      ++p;
    }
    // The flag order is fixed: in "%0-5d" the '-' is taken as the conversion, so "-5d" is printed
    // and no argument is used.
    char pad = ' ';
    if (*p == '0') {
      pad = '0';
      ++p;
    }
    uint32_t digits = 0;
    while (is_digit(*p)) digits = digits * 10 + (*p++ - '0');
    const int32_t width = static_cast<int32_t>(digits);
    // A precision is skipped without effect: "%.3s" prints the whole string.
    if (*p == '.') {
      ++p;
      while (is_digit(*p)) ++p;
    }

    const uint8_t conversion = *p;
    if (conversion == 0) {
      // The format ended inside the directive: the next run is empty and ends it.
      run = p;
      continue;
    }
    run = p + 1;

    uint32_t base = 10;
    uint32_t upper_case = 0;
    switch (conversion) {
      case 'd':
      case 'D':
      case 'u':
      case 'U':
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'X':
        upper_case = 1;
        base = 16;
        break;
      case 'x':
        base = 16;
        break;
      case 'b':
        base = 2;
        break;
      case 'c':
      case 's': {
        // A byte is a one-byte string that may hold a NUL.
        uint8_t byte;
        const uint8_t* text = &byte;
        int32_t n = 1;
        if (conversion == 'c') {
          byte = static_cast<uint8_t>(*args++);
        } else {
          text = reinterpret_cast<const uint8_t*>(*args++);
          const uint8_t* end = text;
          while (*end != 0) ++end;
          if (end - text > piece_limit) lp_fatal();
          n = static_cast<int32_t>(end - text);
        }
        // Compared as signed: a negative width is no width.
        const int32_t length = width > n ? width : n;
        if (length > piece_limit) lp_fatal();
        uint8_t* out = field;
        // Strings and characters are padded with spaces even when '0' was given. "%5s" with "ab"
        // puts three spaces first and the text at field + 3.
        if (!left_justify) {
          fill(out, field + length - n, ' ');
          out = field + length - n;
        }
        for (int32_t i = 0; i < n; ++i) *out++ = text[i];
        fill(out, field + length, ' ');
        console_write(0, field, length);
        continue;
      }
      default:
        // An unknown conversion prints itself and takes no argument, which is how "%%" gives '%'.
        console_write(0, p, 1);
        continue;
    }

    uint32_t value = static_cast<uint32_t>(*args++);
    uint32_t negative = 0;
    if ((conversion == 'd' || conversion == 'D') && static_cast<int32_t>(value) < 0) {
      // Unsigned negation also holds for 0x80000000, giving 2147483648.
      value = 0u - value;
      negative = 1;
    }
    // Must come before format_number, which writes into field without knowing its size; without a
    // width, 32 binary digits are the longest.
    if (width > piece_limit) lp_fatal();
    const int32_t length = format_number(reinterpret_cast<char*>(field), value, base, negative,
                                         width, left_justify, pad, upper_case);
    console_write(0, field, length);
  }
}
