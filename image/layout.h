// Where things lie: the globals area and the constants fixed when the image is linked.
#pragma once

#include <stdint.h>

// decoder_params: the stream's literal/position settings and the probability area.
struct decoder_params_t {
  uint32_t lc;
  uint32_t lp;
  uint32_t pb;
  uint32_t* work_area;
};

// Every global of the loader, in one zeroed area behind the image.
struct loader_globals_t {
  uint32_t stream_bytes_left;
  const uint8_t* stream_cursor;
  decoder_params_t decoder_params;
  uint32_t decoded_size;
  uint8_t* kernel_load_address;
};

extern "C" loader_globals_t loader_globals;

namespace layout {

constexpr uint32_t link_address = 0x81800000u;
constexpr uint32_t kernel_load_address = 0x80060000u;
// The kernel may fill memory from its load address up to the loader's link address.
constexpr uint32_t kernel_room = link_address - kernel_load_address;
constexpr uint32_t cache_line = 32;
constexpr uint32_t stack_size = 8192;

}  // namespace layout

#if defined(LOADER_TARGET)
static_assert(sizeof(loader_globals_t) == 32, "loader_globals is eight words");

// Symbols of the link (image/loader.ld); only their addresses mean anything.
extern "C" {
extern const uint8_t loader_stream_start[];
extern const uint8_t loader_stream_end[];
extern uint8_t loader_globals_end[];
extern uint8_t loader_stack_top[];
extern uint8_t loader_first_sp[];
extern uint32_t prob_work_area[];
extern uint8_t loader_kernel_base[];
extern uint8_t loader_ram_end[];
}

namespace layout {
inline const uint8_t* stream_start() { return loader_stream_start; }
inline const uint8_t* stream_end() { return loader_stream_end; }
inline uint32_t* work_area() { return prob_work_area; }
inline uint8_t* kernel_base() { return loader_kernel_base; }
inline uint32_t room() { return kernel_room; }
// The end of the RAM the image was built for, in kseg0.
inline uintptr_t ram_end() { return reinterpret_cast<uintptr_t>(loader_ram_end); }
}  // namespace layout

#else

// On the host the tests say where the stream, the work area and the load area lie.
namespace layout {
struct host_layout_t {
  const uint8_t* stream_start;
  const uint8_t* stream_end;
  uint32_t* work_area;
  uint8_t* kernel_base;
  uint32_t kernel_room;
  uintptr_t ram_end;  // no bound unless a test sets one
};
extern host_layout_t host;

inline const uint8_t* stream_start() { return host.stream_start; }
inline const uint8_t* stream_end() { return host.stream_end; }
inline uint32_t* work_area() { return host.work_area; }
inline uint8_t* kernel_base() { return host.kernel_base; }
inline uint32_t room() { return host.kernel_room; }
inline uintptr_t ram_end() { return host.ram_end; }
}  // namespace layout

#endif
