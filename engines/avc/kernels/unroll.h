#pragma once
// f(0), f(1), ... f(N - 1) written out, for short fixed-count kernel loops
// that the compiler would keep rolled (a counter and a branch between every
// few vector instructions).
#include <utility>

namespace avce_unroll_detail {
template <typename F, int... I>
inline void run(F&& f, std::integer_sequence<int, I...>) {
  (f(I), ...);
}
}  // namespace avce_unroll_detail

template <int N, typename F>
inline void avce_unroll(F&& f) {
  avce_unroll_detail::run(f, std::make_integer_sequence<int, N>());
}
