#pragma once
// The plain SAD loops that the plain kernels share.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace avce_plain {

template <int N>
inline int32_t sad_block(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
  int32_t s = 0;
  for (int r = 0; r < N; ++r, a += a_stride, b += b_stride)
    for (int i = 0; i < N; ++i) s += std::abs(int32_t(a[i]) - int32_t(b[i]));
  return s;
}

// SAD of the rounded-up mean of a and b against cur.
template <int N>
inline int32_t sad_avg_block(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride,
                             const uint8_t* cur, int32_t cur_stride) {
  int32_t s = 0;
  for (int r = 0; r < N; ++r, a += a_stride, b += b_stride, cur += cur_stride)
    for (int i = 0; i < N; ++i)
      s += std::abs(((int32_t(a[i]) + int32_t(b[i]) + 1) >> 1) - int32_t(cur[i]));
  return s;
}

}  // namespace avce_plain
