#include "console/console.h"
#include "console/uart_port.h"

namespace {

constexpr uint32_t lsr_thr_empty = 0x20;

inline void wait_thr_empty() {
  while (!(uart_read_lsr() & lsr_thr_empty)) {
  }
}

}  // namespace

#if !defined(LOADER_TARGET)
console_write_hook console_write_observer = nullptr;
#endif

void uart_putc(uint8_t character) {
  wait_thr_empty();
  uart_write_thr(character);
  // Wait until the port has taken it, so a message before a halt is out in full.
  wait_thr_empty();
}

void console_write(uint32_t context, const uint8_t* bytes, int32_t count) {
#if !defined(LOADER_TARGET)
  if (console_write_observer) console_write_observer(context, bytes, count);
#endif
  (void)context;
  // The printer ends every print with one NUL byte that must not reach the line.
  if (count == 1 && bytes[0] == 0) return;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    uart_putc(byte);
    if (byte == '\n') uart_putc('\r');
  }
}
