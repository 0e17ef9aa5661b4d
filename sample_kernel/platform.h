// The sample kernel's only contact with the board: its console port and its stop.
// A board with another UART or another reset changes this file only (SAMPLE_KERNEL_MALTA:
// QEMU's Malta board).
#pragma once

#include <stdint.h>

namespace platform {

#if defined(SAMPLE_KERNEL_MALTA)
// QEMU's Malta board: the FPGA's UART (NS16550 registers 8 bytes apart, whole-word
// access) and its software reset register; with -no-reboot QEMU exits on the reset.
constexpr uintptr_t uart_thr = 0xBF000900u;
constexpr uintptr_t uart_lsr = 0xBF000928u;
constexpr uintptr_t reset_register = 0xBF000500u;
constexpr uint32_t reset_value = 0x42u;
#else
// The SoC's UART (NS16550 registers 4 bytes apart, whole-word access), uncached.
constexpr uintptr_t uart_thr = 0xB8020000u;
constexpr uintptr_t uart_lsr = 0xB8020014u;

// The reset controller's reset register and its full-chip reset bit; the emulated board
// ends the run on this write.
constexpr uintptr_t reset_register = 0xB806001Cu;
constexpr uint32_t reset_value = 0x01000000u;
#endif
constexpr uint32_t lsr_thr_empty = 0x20;

inline uint32_t read(uintptr_t a) { return *reinterpret_cast<volatile uint32_t*>(a); }
inline void write(uintptr_t a, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(a) = v; }

inline void putc(char c) {
  while (!(read(uart_lsr) & lsr_thr_empty)) {
  }
  write(uart_thr, uint8_t(c));
  while (!(read(uart_lsr) & lsr_thr_empty)) {
  }
}

[[noreturn]] inline void stop() {
  write(reset_register, reset_value);
  for (;;) {
  }
}

}  // namespace platform
