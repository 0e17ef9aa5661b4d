// The loader's constant texts. Each lies on a 4-byte boundary with its NUL and zero
// filler behind it; the link puts them between the code and the stream, the empty
// text first.
#pragma once

#if defined(LOADER_TARGET)
#define LOADER_TEXT(name, text) \
  __attribute__((section(".loader_text." #name), aligned(4))) extern const char name[] = text
#define LOADER_EMPTY_TEXT(name) \
  __attribute__((section(".loader_text_empty"), aligned(4))) extern const char name[] = ""
#else
#define LOADER_TEXT(name, text) extern const char name[] = text
#define LOADER_EMPTY_TEXT(name) extern const char name[] = ""
#endif
