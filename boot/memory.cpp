// memcpy and memset for the loader: the compiler and the LZMA SDK's code call them, and
// there is no libc on the board. Built without builtins so they do not call themselves.
#include <stddef.h>

extern "C" {

void* memcpy(void* dest, const void* src, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  while (count-- != 0) {
    *d++ = *s++;
  }
  return dest;
}

void* memset(void* dest, int value, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  while (count-- != 0) {
    *d++ = static_cast<unsigned char>(value);
  }
  return dest;
}

}  // extern "C"
