#pragma once
// Fixed runs of plain bytes copied sixteen at a time in place: the
// compiler's own copy of a run this long is a string move, slow to start,
// and a library call costs more than the moves of a short run.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

template <size_t N>
[[gnu::always_inline]] inline void avce_copy_bytes(void* dst, const void* src) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  constexpr size_t whole = N / 16;
#pragma GCC unroll 128
  for (size_t i = 0; i < whole; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i)));
  if constexpr (N % 16 != 0) std::memcpy(d + 16 * whole, s + 16 * whole, N % 16);
}

// A fixed run of bytes set to `v`, sixteen at a time in place, for the same
// reason: the compiler's own fill of a run this long is a string store.
template <size_t N>
[[gnu::always_inline]] inline void avce_fill_bytes(void* dst, uint8_t v) {
  auto* d = static_cast<uint8_t*>(dst);
  const __m128i x = _mm_set1_epi8(char(v));
  constexpr size_t whole = N / 16;
#pragma GCC unroll 128
  for (size_t i = 0; i < whole; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i), x);
  if constexpr (N % 16 != 0) std::memset(d + 16 * whole, v, N % 16);
}
