// The serial console: byte output, counted writes and the formatted printer.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One argument word of a print: 32 bits on the target. On the host it is pointer-wide
// so that the address of a string fits in it; only its low 32 bits are used otherwise.
using arg_word = uintptr_t;

void uart_putc(uint8_t character);
void console_write(uint32_t context, const uint8_t* bytes, int32_t count);
void lp_Print(const char* format, const arg_word* args);

// The printer's constant texts: the one-NUL text of every print's end call, and the
// message of an over-long piece.
extern const char console_empty_text[];
extern const char lp_print_fatal_message[];

#if !defined(LOADER_TARGET)
// Host builds only: sees every console_write call before it runs, so tests can tell the
// calls apart (empty runs and the end call put nothing on the port).
using console_write_hook = void (*)(uint32_t context, const uint8_t* bytes, int32_t count);
extern console_write_hook console_write_observer;
#endif

namespace console_detail {
inline arg_word to_word(const char* s) { return reinterpret_cast<arg_word>(s); }
inline arg_word to_word(const uint8_t* s) { return reinterpret_cast<arg_word>(s); }
inline arg_word to_word(int32_t v) { return static_cast<uint32_t>(v); }
inline arg_word to_word(uint32_t v) { return v; }
}  // namespace console_detail

// Lays the arguments out as one ascending run of words and hands it to lp_Print.
template <typename... Args>
inline void console_printf(const char* format, Args... args) {
  const arg_word words[sizeof...(Args) + 1] = {console_detail::to_word(args)..., 0};
  lp_Print(format, words);
}
