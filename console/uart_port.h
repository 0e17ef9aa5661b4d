// The two port operations the console uses: read the line status register and
// write the transmit holding register, each one aligned 32-bit access.
#pragma once

#include <stdint.h>

#if defined(LOADER_TARGET)
// Addresses fixed by the link (uncached view of the UART's registers).
extern "C" volatile uint32_t loader_uart_thr;
extern "C" volatile uint32_t loader_uart_lsr;

inline uint32_t uart_read_lsr() { return loader_uart_lsr; }
inline void uart_write_thr(uint32_t word) { loader_uart_thr = word; }
#else
// The host links a model port in their place.
uint32_t uart_read_lsr();
void uart_write_thr(uint32_t word);
#endif
