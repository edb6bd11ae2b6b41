// The plain block-matching kernels: every block's SAD summed sample by
// sample.
#include "motion/match_kernels.h"

#include <cstdlib>

#include "motion/match_members.h"

namespace {

// Has the same three members, block, avg and Held, as Avx2Sad, the other type passed to
// avce_match_members.
struct PlainSad {
  template <int N>
  static int32_t block(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride) {
    // Cannot overflow: at N = 16 the sum is at most 256 x 255 = 65,280, still below avce_no_match.
    int32_t s = 0;
    for (int r = 0; r < N; ++r, a += a_stride, b += b_stride)
      for (int i = 0; i < N; ++i) s += std::abs(int32_t(a[i]) - int32_t(b[i]));
    return s;
  }

  template <int N>
  static int32_t avg(const uint8_t* a, int32_t a_stride, const uint8_t* b, int32_t b_stride,
                     const uint8_t* cur, int32_t cur_stride) {
    // The mean rounds up as _mm256_avg_epu8 does, so levels agree: 10 and 13 give (10 + 13 + 1) >>
    // 1 = 12.
    int32_t s = 0;
    for (int r = 0; r < N; ++r, a += a_stride, b += b_stride, cur += cur_stride)
      for (int i = 0; i < N; ++i)
        s += std::abs(((int32_t(a[i]) + int32_t(b[i]) + 1) >> 1) - int32_t(cur[i]));
    return s;
  }

  // The current block by its address: each match reads it again.
  template <int N>
  struct Held {
    // Not a copy, unlike Held16's registers, so the samples must outlive this object.
    const uint8_t* cur;
    int32_t stride;
    Held(const uint8_t* c, int32_t cs) : cur(c), stride(cs) {}
    int32_t block(const uint8_t* a, int32_t as) const {
      return PlainSad::block<N>(a, as, cur, stride);
    }
    int32_t avg(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs) const {
      return PlainSad::avg<N>(a, as, b, bs, cur, stride);
    }
  };
};

}  // namespace

// Must run before the AVX2 fill, which leaves slots such as sad_8x8 untouched; run later, it would
// overwrite the faster members.
void avce_match_kernels_plain(avce_match_kernels* k) {
  avce_match_members<PlainSad>::fill_full(k);
  avce_match_members<PlainSad>::fill_2x2(k);
  avce_match_members<PlainSad>::fill_subpel(k);
}
