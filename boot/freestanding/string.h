/* The C library's string functions the LZMA SDK's code uses, as the loader provides
   them (boot/memory.cpp); the board has no libc. */
#ifndef LOADER_FREESTANDING_STRING_H
#define LOADER_FREESTANDING_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* memcpy(void* dest, const void* src, size_t count);
void* memset(void* dest, int value, size_t count);

#ifdef __cplusplus
}
#endif

#endif
