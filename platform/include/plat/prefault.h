#pragma once
// Maps the pages of a fresh allocation before it is written, so that the
// first-touch page faults are taken by the caller instead of by whoever
// writes it first. The contents are kept (new pages read as zero, as on a
// first write).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace plat {

inline void prefaultWritable(void* p, size_t bytes) {
  if (p == nullptr || bytes == 0) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t from = uintptr_t(p) & ~(page - 1);
  const uintptr_t to = uintptr_t(p) + bytes;
#ifdef MADV_POPULATE_WRITE
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0) return;
#endif
  // Older kernels: a read and a write of the same value on every page.
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  for (uintptr_t at = from < uintptr_t(p) ? uintptr_t(p) : from; at < to; at += page) {
    b[at - uintptr_t(p)] = b[at - uintptr_t(p)];
  }
}

}  // namespace plat
