// The loader's final stop: nothing runs after it but a reset.
#pragma once

#if defined(LOADER_TARGET)
[[noreturn]] inline void loader_stop() {
  for (;;) {
    asm volatile("");
  }
}
#else
// The host tests supply one that they can observe.
[[noreturn]] void loader_stop();
#endif
