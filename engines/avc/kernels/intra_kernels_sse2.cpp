// SSE2 intra builders: the edge averages sixteen bytes at a time, the
// three-tap values as avg(avg(a, c) - ((a ^ c) & 1), b), which equals
// (a + 2 b + c + 2) >> 2 for every input; plane fills eight 16-bit lanes
// per step.
#include <emmintrin.h>

#include <cstring>

#include "kernels/intra_edge.h"
#include "kernels/intra_kernels.h"

namespace {

inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

inline __m128i three_tap(__m128i a, __m128i b, __m128i c) {
  const __m128i odd = _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1));
  return _mm_avg_epu8(_mm_subs_epu8(_mm_avg_epu8(a, c), odd), b);
}

// E|A|F of an n-byte edge; the entries outside the inner range are never
// read by the tables.
template <int N>
void edge_arrays(uint8_t* eaf, const uint8_t* e) {
  alignas(16) uint8_t pad[N + 32] = {};
  std::memcpy(pad + 16, e, N);
  for (int i = 0; i < N; i += 16) {
    const __m128i prev = loadu(pad + 15 + i), cur = loadu(pad + 16 + i), next = loadu(pad + 17 + i);
    storeu(eaf + i, cur);
    storeu(eaf + N + i, _mm_avg_epu8(cur, next));
    storeu(eaf + 2 * N + i, three_tap(prev, cur, next));
  }
  eaf[2 * N - 1] = 0;
  eaf[2 * N] = 0;
  eaf[3 * N - 1] = 0;
}

void filter8x8(uint8_t* dst, const uint8_t* e) {
  alignas(16) uint8_t pad[64] = {};
  std::memcpy(pad + 16, e, 32);
  for (int i = 0; i < 32; i += 16)
    storeu(dst + i, three_tap(loadu(pad + 15 + i), loadu(pad + 16 + i), loadu(pad + 17 + i)));
  dst[0] = e[0];
  dst[31] = e[31];
}

int32_t vertical16(uint8_t* dst, const uint8_t* top) {
  const __m128i t = loadu(top);
  for (int y = 0; y < 16; ++y) storeu(dst + 16 * y, t);
  const __m128i s = _mm_sad_epu8(t, _mm_setzero_si128());
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

template <int W>
void plane_fill(uint8_t* dst, int32_t base, int32_t b, int32_t c) {
  const __m128i step =
      _mm_mullo_epi16(_mm_set1_epi16(int16_t(b)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  __m128i row0 = _mm_add_epi16(_mm_set1_epi16(int16_t(base)), step);
  __m128i row1 = _mm_add_epi16(row0, _mm_set1_epi16(int16_t(8 * b)));
  const __m128i dy = _mm_set1_epi16(int16_t(c));
  for (int y = 0; y < W; ++y) {
    const __m128i lo = _mm_srai_epi16(row0, 5), hi = _mm_srai_epi16(row1, 5);
    const __m128i px = _mm_packus_epi16(lo, hi);
    if constexpr (W == 16) {
      storeu(dst + 16 * y, px);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16 * y), px);
    }
    row0 = _mm_add_epi16(row0, dy);
    row1 = _mm_add_epi16(row1, dy);
  }
}

}  // namespace

void avce_intra_kernels_sse2(avce_intra_kernels* k) {
  k->pred4x4_dir = avce_intra::predict_dir<4, edge_arrays<16>>;
  k->pred8x8_dir = avce_intra::predict_dir<8, edge_arrays<32>>;
  k->filter8x8 = filter8x8;
  k->vertical16 = vertical16;
  k->plane16 = plane_fill<16>;
  k->plane8 = plane_fill<8>;
}
