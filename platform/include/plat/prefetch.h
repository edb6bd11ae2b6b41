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

// The same for the second-level cache only (prefetcht1): for lines wanted
// a while ahead, which brought into the first level would push out lines
// read before them.
inline void prefetch_l2(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("prefetcht1 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 0, 2);
#endif
}

// `bytes` (at most a cache line's 64) from p in each of `rows` rows, `pitch`
// bytes apart: the first and the last byte of each row's span, which lie in
// the one or two lines that hold it.
inline void prefetch_rows(const uint8_t* p, int pitch, int rows, int bytes) {
#pragma GCC unroll 16
  for (int r = 0; r < rows; ++r, p += pitch) {
    prefetch(p);
    prefetch(p + bytes - 1);
  }
}

}  // namespace plat
