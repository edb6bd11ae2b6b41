// Running sums of a window's rows kept as named members rather than an
// array: gcc keeps an array of vector registers in memory, while named
// locals stay in registers through a whole window.
#pragma once

namespace mve {

// Up to five rows' sums of one vector type.
template <class V>
struct HeldSums {
  V s0, s1, s2, s3, s4;
};

// Window row J's sums.
template <int J, class V>
inline V& held_sum(HeldSums<V>& f) {
  static_assert(J >= 0 && J < 5, "five rows at most");
  if constexpr (J == 0) return f.s0;
  if constexpr (J == 1) return f.s1;
  if constexpr (J == 2) return f.s2;
  if constexpr (J == 3) return f.s3;
  if constexpr (J == 4) return f.s4;
}

}  // namespace mve
