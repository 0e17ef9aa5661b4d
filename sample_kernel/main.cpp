// The sample kernel: reports the state it was entered in and the CRC-32 of its own image,
// then stops the board. Every report line is "key=xxxxxxxx" (eight lower-case hex digits).
#include <stdint.h>

#include "sample_kernel/platform.h"

struct entry_state_t {
  uint32_t a0, a1, a2, a3, sp, status, config, cause, compare, watchlo, watchhi;
};

extern "C" {
entry_state_t sample_kernel_entry_state;         // written by kernel_entry
extern const uint8_t sample_kernel_start[];      // the image as packed, start to end
extern const uint8_t sample_kernel_end[];
[[noreturn]] void sample_kernel_main();
}

namespace {

// Built at run time: the image must not change while its CRC is taken, and nothing clears
// memory behind it for us.
uint32_t crc_table[256];

void put(const char* s) {
  while (*s) platform::putc(*s++);
}

void line(const char* key, uint32_t v) {
  put(key);
  platform::putc('=');
  for (int shift = 28; shift >= 0; shift -= 4) platform::putc("0123456789abcdef"[(v >> shift) & 15]);
  platform::putc('\n');
}

uint32_t crc32(const uint8_t* p, const uint8_t* end) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
  uint32_t c = 0xFFFFFFFFu;
  while (p != end) c = crc_table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace

void sample_kernel_main() {
  const entry_state_t& e = sample_kernel_entry_state;
  put("sample kernel: entry state\n");
  line("a0", e.a0);
  line("a1", e.a1);
  line("a2", e.a2);
  line("a3", e.a3);
  line("sp", e.sp);
  line("status", e.status);
  line("config", e.config);
  line("cause", e.cause);
  line("compare", e.compare);
  line("watchlo", e.watchlo);
  line("watchhi", e.watchhi);
  line("start", uint32_t(uintptr_t(sample_kernel_start)));
  line("size", uint32_t(sample_kernel_end - sample_kernel_start));
  line("crc32", crc32(sample_kernel_start, sample_kernel_end));
  put("sample kernel: stop\n");
  platform::stop();
}
