// Running sums of a window's rows kept as named members rather than an
// array: gcc keeps an array of vector registers in memory, while named
// locals stay in registers through a whole window.
#pragma once

#include <immintrin.h>

namespace mve {

// Up to five rows' sums, of 128-bit or of 256-bit vectors. Two structs
// rather than one template over the vector type: a vector type as a
// template argument loses its attributes.
struct HeldSums128 {
  __m128i s0, s1, s2, s3, s4;
};
struct HeldSums256 {
  __m256i s0, s1, s2, s3, s4;
};

// Window row J's sums.
template <int J, class Sums>
inline auto& held_sum(Sums& f) {
  static_assert(J >= 0 && J < 5, "five rows at most");
  if constexpr (J == 0) return f.s0;
  if constexpr (J == 1) return f.s1;
  if constexpr (J == 2) return f.s2;
  if constexpr (J == 3) return f.s3;
  if constexpr (J == 4) return f.s4;
}

}  // namespace mve
