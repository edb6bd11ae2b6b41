// Which of a macroblock's blocks equal their prediction sample for sample:
// their difference is zero, so they need neither a fetch nor a transform.
// A row of a luma pair (16 samples) or of the two chroma blocks (8 each)
// is one vector: a load of each side, an exclusive or and an or into the
// sum; the rows go by one offset, so that no row needs an address of its
// own.
#include <immintrin.h>

#include <cstddef>

#include "mve_block_equal.h"
#include "mve_members.h"

namespace {

using mve::block_equal;
using mve::halves_zero;
using mve::load_halves;

inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The or of four rows' differences, rows at 0, pitch, 2 pitch and t3 (3
// pitch) from what a and b load: each row is addressed from one base.
template <class Rows>
[[gnu::always_inline]] inline __m128i four_rows(Rows a, Rows b, ptrdiff_t pitch, ptrdiff_t t3) {
  const __m128i r0 = _mm_xor_si128(a(0), b(0));
  const __m128i r1 = _mm_xor_si128(a(pitch), b(pitch));
  const __m128i r2 = _mm_xor_si128(a(2 * pitch), b(2 * pitch));
  const __m128i r3 = _mm_xor_si128(a(t3), b(t3));
  return _mm_or_si128(_mm_or_si128(r0, r1), _mm_or_si128(r2, r3));
}

// The AVX2 form of halves_zero for three sums: a 64-bit compare gives each
// half's answer without testing bytes.
__attribute__((target("avx2"))) inline uint32_t halves_zero3(__m128i a, __m128i b, __m128i c) {
  const __m128i z = _mm_setzero_si128();
  const uint32_t qa = uint32_t(_mm_movemask_pd(_mm_castsi128_pd(_mm_cmpeq_epi64(a, z))));
  const uint32_t qb = uint32_t(_mm_movemask_pd(_mm_castsi128_pd(_mm_cmpeq_epi64(b, z))));
  const uint32_t qc = uint32_t(_mm_movemask_pd(_mm_castsi128_pd(_mm_cmpeq_epi64(c, z))));
  return qa | qb << 2 | qc << 4;
}

// Compiled once for each level that calls it, so that the AVX2 member has
// its loads folded into the exclusive ors.
template <bool Avx2>
[[gnu::always_inline]] inline uint32_t exact_blocks(const uint8_t* const src[3],
                                                    const uint8_t* const pred[3], int lower,
                                                    int luma_pitch, int chroma_pitch) {
  auto luma = [](const uint8_t* base) { return [=](ptrdiff_t o) { return load(base + o); }; };
  const uint8_t *s = src[0], *p = pred[0];
  const ptrdiff_t lp = luma_pitch, l3 = 3 * lp, l4 = 4 * lp, low = lower;
  const __m128i top = _mm_or_si128(four_rows(luma(s), luma(p), lp, l3),
                                   four_rows(luma(s + l4), luma(p + l4), lp, l3));
  const __m128i bottom = _mm_or_si128(four_rows(luma(s + low), luma(p + low), lp, l3),
                                      four_rows(luma(s + low + l4), luma(p + low + l4), lp, l3));
  // The chroma rows: Cb in the low half, Cr in the high one.
  auto chroma = [](const uint8_t* cb, const uint8_t* cr) {
    return [=](ptrdiff_t o) { return load_halves(cb + o, cr + o); };
  };
  const uint8_t *sb = src[1], *sr = src[2], *pb = pred[1], *pr = pred[2];
  const ptrdiff_t cp = chroma_pitch, c3 = 3 * cp, c4 = 4 * cp;
  const __m128i colour =
      _mm_or_si128(four_rows(chroma(sb, sr), chroma(pb, pr), cp, c3),
                   four_rows(chroma(sb + c4, sr + c4), chroma(pb + c4, pr + c4), cp, c3));
  if constexpr (Avx2)
    return halves_zero3(top, bottom, colour);
  else
    return halves_zero(top) | halves_zero(bottom) << 2 | halves_zero(colour) << 4;
}

}  // namespace

uint32_t mve_exact_blocks_c(const uint8_t* const src[3], const uint8_t* const pred[3], int lower,
                            int luma_pitch, int chroma_pitch) {
  uint32_t bits = 0;
  for (int j = 0; j < 4; ++j) {
    const ptrdiff_t off = (j >> 1) * ptrdiff_t(lower) + (j & 1) * 8;
    bits |= uint32_t(block_equal(src[0] + off, pred[0] + off, luma_pitch)) << j;
  }
  for (int c = 1; c <= 2; ++c)
    bits |= uint32_t(block_equal(src[c], pred[c], chroma_pitch)) << (3 + c);
  return bits;
}

uint32_t mve_exact_blocks_sse2(const uint8_t* const src[3], const uint8_t* const pred[3], int lower,
                               int luma_pitch, int chroma_pitch) {
  return exact_blocks<false>(src, pred, lower, luma_pitch, chroma_pitch);
}

__attribute__((target("avx2"))) uint32_t mve_exact_blocks_avx2(const uint8_t* const src[3],
                                                               const uint8_t* const pred[3],
                                                               int lower, int luma_pitch,
                                                               int chroma_pitch) {
  return exact_blocks<true>(src, pred, lower, luma_pitch, chroma_pitch);
}
