// The boot sequence: banner, stream header, decoding, cache maintenance, hand-off.
#include <stdint.h>

#include "boot/decode.h"
#include "boot/stream.h"
#include "console/console.h"
#include "console/stop.h"
#include "image/layout.h"
#include "image/text.h"

LOADER_TEXT(banner_text, "\n\nBrisvel kernel loader for AR7XXX/AR9XXX\n");
LOADER_TEXT(notice_text, "Decodes the packed kernel into RAM and starts it.\n");
LOADER_TEXT(bad_properties_text, "Incorrect LZMA stream properties!\n");
LOADER_TEXT(halted_text, "\nSystem halted!\n");
LOADER_TEXT(decompressing_text, "Decompressing kernel... ");
LOADER_TEXT(done_text, "done!\n");
LOADER_TEXT(failed_text, "failed, ");
LOADER_TEXT(data_error_text, "data error!\n");
LOADER_TEXT(starting_text, "Starting kernel at %08x...\n\n");

namespace {

// Inlined so that the halt loop is boot_main's own at every optimisation level.
[[noreturn]] __attribute__((always_inline)) inline void halt() {
  console_printf(halted_text);
  loader_stop();
}

// Writes the decoded kernel back to memory and drops it from both caches, line by line,
// so instruction fetch sees it. Bounded by the room, as the decoding is.
void maintain_kernel_lines(uintptr_t base, uint32_t size) {
  if (size > layout::room()) size = layout::room();
  if (size == 0) return;
  uintptr_t line = base & ~uintptr_t(layout::cache_line - 1);
  const uintptr_t last = (base + size - 1) & ~uintptr_t(layout::cache_line - 1);
  for (;;) {
    asm volatile(
        "cache 0x15, 0(%0)\n\t"
        "cache 0x10, 0(%0)"
        :
        : "r"(line)
        : "memory");
    if (line == last) break;
    line += layout::cache_line;
  }
}

}  // namespace

// Entered once from startup, by a jump, with the firmware's boot arguments in a0-a3.
extern "C" [[noreturn]] void boot_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  // Kept in the frame until the jump, bit for bit.
  volatile uint32_t boot_args[4] = {a0, a1, a2, a3};

  console_printf(banner_text);
  console_printf(notice_text);

  loader_globals.kernel_load_address = layout::kernel_base();
  if (!read_stream_header()) {
    console_printf(bad_properties_text);
    halt();
  }

  console_printf(decompressing_text);
  const decoder_inputs inputs = setup_decoder();
  if (decode_kernel(inputs) != decode_success) {
    console_printf(failed_text);
    console_printf(data_error_text);
    halt();
  }
  console_printf(done_text);

  // One value, read back once: start of the maintenance, the message and the jump.
  uint8_t* const entry = *static_cast<uint8_t* volatile*>(&loader_globals.kernel_load_address);
  const uint32_t size = *static_cast<volatile uint32_t*>(&loader_globals.decoded_size);
  maintain_kernel_lines(reinterpret_cast<uintptr_t>(entry), size);
  console_printf(starting_text, reinterpret_cast<uint32_t>(entry));

  // Hand-off: the arguments back in a0-a3, the frame released (sp as startup set it),
  // a plain jump with no way back.
  register uint32_t r_a0 asm("$4") = boot_args[0];
  register uint32_t r_a1 asm("$5") = boot_args[1];
  register uint32_t r_a2 asm("$6") = boot_args[2];
  register uint32_t r_a3 asm("$7") = boot_args[3];
  asm volatile(
      ".set push\n\t"
      ".set noreorder\n\t"
      "move $sp, %4\n\t"
      "jr %5\n\t"
      "nop\n\t"
      ".set pop"
      :
      : "r"(r_a0), "r"(r_a1), "r"(r_a2), "r"(r_a3), "r"(loader_first_sp), "r"(entry)
      : "memory");
  __builtin_unreachable();
}
