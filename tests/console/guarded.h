// Memory that ends at a page the process may not touch: a read past the end faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

class guarded_end {
 public:
  guarded_end() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap");
    base_ = static_cast<unsigned char*>(p);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect");
  }
  ~guarded_end() { munmap(base_, 2 * page_); }
  guarded_end(const guarded_end&) = delete;
  guarded_end& operator=(const guarded_end&) = delete;

  // The first byte that cannot be read.
  unsigned char* unreadable() const { return base_ + page_; }

  // Copies size bytes so that they end where the unreadable page starts.
  template <typename T>
  T* place(const T* data, size_t count) {
    unsigned char* at = unreadable() - count * sizeof(T);
    if (count) std::memcpy(at, data, count * sizeof(T));
    return reinterpret_cast<T*>(at);
  }

 private:
  size_t page_ = 0;
  unsigned char* base_ = nullptr;
};
