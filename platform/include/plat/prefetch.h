#pragma once
// Cache requests for memory a loop reads soon. An inline instruction rather
// than __builtin_prefetch: gcc 12 at -O2 has removed the builtin's calls
// from some loops.
#include <cstdint>

namespace plat {

inline void prefetch(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// The first byte of each of `rows` rows, `pitch` bytes apart.
inline void prefetch_rows(const uint8_t* p, int pitch, int rows) {
  for (int r = 0; r < rows; ++r) prefetch(p + r * pitch);
}

}  // namespace plat
