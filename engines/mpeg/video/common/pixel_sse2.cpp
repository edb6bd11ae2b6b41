// SSE2 members of the pixel primitives; each gives the same bytes as its
// plain member.
#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <utility>

#include "video/common/pixel.h"

namespace {

// Any width other than 16 reads eight bytes, so a block four samples wide still needs eight
// readable bytes from p. The upper half of the register is then zero.
inline __m128i load(const uint8_t* p, int width) {
  return width == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                     : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
// Writes exactly `width` bytes, so the samples to the right of a narrow block keep their values.
inline void store(uint8_t* p, __m128i v, int width) {
  if (width == 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  else if (width == 8)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  else {
    // There is no plain SSE2 store for other widths, so the register is spilled to an aligned
    // buffer and only its first `width` bytes are copied.
    alignas(16) uint8_t t[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), v);
    for (int i = 0; i < width; ++i) p[i] = t[i];
  }
}

// (a + b + c + d + 2) >> 2 on bytes, through 16-bit lanes.
inline __m128i avg4(__m128i a, __m128i b, __m128i c, __m128i d) {
  // Chaining two byte averages would round up twice: for 0, 0, 0, 1 it can give 1, while (1 + 2)
  // >> 2 is 0. The sum is therefore taken in 16 bits and rounded once.
  const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  // The largest lane is (4 * 255 + 2) >> 2 = 255, so the saturating pack only narrows here and
  // does not clamp.
  return _mm_packus_epi16(lo, hi);
}

// One predicted line of `width` samples from s.
inline __m128i pred_line(const uint8_t* s, int pitch, int width, int hx, int hy) {
  // hx and hy are the half-sample flags. The right column and the line below are loaded only when
  // their flag is set, so a whole-sample vector at the plane's edge reads nothing beyond its
  // block.
  __m128i a = load(s, width);
  if (!hx && !hy) return a;
  // The byte average computes (a + b + 1) >> 1, so halves round up: 10 and 11 give 11.
  if (hx && !hy) return _mm_avg_epu8(a, load(s + 1, width));
  if (!hx) return _mm_avg_epu8(a, load(s + pitch, width));
  return avg4(a, load(s + 1, width), load(s + pitch, width), load(s + pitch + 1, width));
}

// The block loops with the width and the half-sample phase of each
// reference fixed, picked once per block (phase: hx + 2 * hy); widths
// other than 8 and 16 take the general loop.
template <int Width, int Ph>
void pred_rows(uint8_t* d, const uint8_t* s, int pitch, int height) {
  // With the vertical flag set, the last row also reads the source line just below the block, so
  // height + 1 lines must be readable.
  for (int r = 0; r < height; ++r, s += pitch, d += pitch)
    store(d, pred_line(s, pitch, Width, Ph & 1, Ph >> 1), Width);
}

// Each reference is interpolated and rounded to bytes first, then the two results are averaged
// with a second rounding up. Merging the two steps into one wider sum would change the output.
template <int Width, int Ph1, int Ph2>
void pred_rows_bi(uint8_t* d, const uint8_t* s1, const uint8_t* s2, int pitch, int height) {
  for (int r = 0; r < height; ++r, s1 += pitch, s2 += pitch, d += pitch) {
    const __m128i p1 = pred_line(s1, pitch, Width, Ph1 & 1, Ph1 >> 1);
    const __m128i p2 = pred_line(s2, pitch, Width, Ph2 & 1, Ph2 >> 1);
    store(d, _mm_avg_epu8(p1, p2), Width);
  }
}

using RowsFn = void (*)(uint8_t*, const uint8_t*, int, int);
using BiRowsFn = void (*)(uint8_t*, const uint8_t*, const uint8_t*, int, int);

// The position in the list is the phase hx + 2 * hy, so the entries must stay in this order.
template <int Width>
constexpr RowsFn kRows[4] = {pred_rows<Width, 0>, pred_rows<Width, 1>, pred_rows<Width, 2>,
                             pred_rows<Width, 3>};

template <int Width, size_t... I>
constexpr std::array<BiRowsFn, 16> bi_rows(std::index_sequence<I...>) {
  return {pred_rows_bi<Width, int(I >> 2), int(I & 3)>...};
}
template <int Width>
constexpr std::array<BiRowsFn, 16> kBiRows = bi_rows<Width>(std::make_index_sequence<16>());

// Eight samples of each of two planes side by side in one register.
inline __m128i load_pair(const uint8_t* a, const uint8_t* b) {
  // Plane a fills the low eight bytes and plane b the high eight; store_pair relies on this order
  // to send each half back to its own plane.
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

// The same selection as pred_line, done for two planes at once. Both planes must share the pitch
// and the phase, since one set of flags drives the whole register.
inline __m128i pred_pair_line(const uint8_t* s1, const uint8_t* s2, int pitch, int hx, int hy) {
  __m128i a = load_pair(s1, s2);
  if (!hx && !hy) return a;
  if (hx && !hy) return _mm_avg_epu8(a, load_pair(s1 + 1, s2 + 1));
  if (!hx) return _mm_avg_epu8(a, load_pair(s1 + pitch, s2 + pitch));
  return avg4(a, load_pair(s1 + 1, s2 + 1), load_pair(s1 + pitch, s2 + pitch),
              load_pair(s1 + pitch + 1, s2 + pitch + 1));
}

// The low half goes to d1; the high half is moved down first because the eight-byte store only
// writes the low half.
inline void store_pair(uint8_t* d1, uint8_t* d2, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d2), _mm_unpackhi_epi64(v, v));
}

// Two planes eight samples wide: both planes' lines go through one register.
template <int Ph>
void pair_rows(uint8_t* d1, uint8_t* d2, const uint8_t* s1, const uint8_t* s2, int pitch,
               int height) {
  for (int r = 0; r < height; ++r, s1 += pitch, s2 += pitch, d1 += pitch, d2 += pitch)
    store_pair(d1, d2, pred_pair_line(s1, s2, pitch, Ph & 1, Ph >> 1));
}

// Here a1 and a2 are the two planes of the first reference and b1 and b2 those of the second. Ph1
// applies to the a pair, Ph2 to the b pair.
template <int Ph1, int Ph2>
void pair_rows_bi(uint8_t* d1, uint8_t* d2, const uint8_t* a1, const uint8_t* a2, const uint8_t* b1,
                  const uint8_t* b2, int pitch, int height) {
  for (int r = 0; r < height;
       ++r, a1 += pitch, a2 += pitch, b1 += pitch, b2 += pitch, d1 += pitch, d2 += pitch) {
    const __m128i p1 = pred_pair_line(a1, a2, pitch, Ph1 & 1, Ph1 >> 1);
    const __m128i p2 = pred_pair_line(b1, b2, pitch, Ph2 & 1, Ph2 >> 1);
    store_pair(d1, d2, _mm_avg_epu8(p1, p2));
  }
}

using PairRowsFn = void (*)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, int, int);
using PairBiRowsFn = void (*)(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                              const uint8_t*, int, int);

constexpr PairRowsFn kPairRows[4] = {pair_rows<0>, pair_rows<1>, pair_rows<2>, pair_rows<3>};

// Uses the same index layout as bi_rows, 4 * first phase + second phase, so callers compute one
// index formula for either table.
template <size_t... I>
constexpr std::array<PairBiRowsFn, 16> pair_bi_rows(std::index_sequence<I...>) {
  return {pair_rows_bi<int(I >> 2), int(I & 3)>...};
}
constexpr std::array<PairBiRowsFn, 16> kPairBiRows = pair_bi_rows(std::make_index_sequence<16>());

// The 16x16 bidirectional luma prediction stored and measured against the
// current block in one pass.
template <int Ph1, int Ph2>
int pred_rows_bi_sad(uint8_t* d, const uint8_t* s1, const uint8_t* s2, const uint8_t* cur,
                     int pitch) {
  // Holds two running sums, one for the left eight columns in the low 64 bits and one for the
  // right eight in the high 64 bits.
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r, s1 += pitch, s2 += pitch, d += pitch, cur += pitch) {
    // The prediction matches what pred_rows_bi stores for width 16, so a caller can keep the block
    // in d instead of predicting it again.
    const __m128i p = _mm_avg_epu8(pred_line(s1, pitch, 16, Ph1 & 1, Ph1 >> 1),
                                   pred_line(s2, pitch, 16, Ph2 & 1, Ph2 >> 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p);
    acc =
        _mm_add_epi64(acc, _mm_sad_epu8(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur))));
  }
  // Each half adds at most 8 * 255 = 2040 per row, or 32640 over 16 rows. That fits in 16 bits, so
  // reading only word 4 recovers the whole upper sum.
  return _mm_cvtsi128_si32(acc) + _mm_extract_epi16(acc, 4);
}

using BiSadFn = int (*)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int);

template <size_t... I>
constexpr std::array<BiSadFn, 16> bi_sad_rows(std::index_sequence<I...>) {
  return {pred_rows_bi_sad<int(I >> 2), int(I & 3)>...};
}
constexpr std::array<BiSadFn, 16> kBiSadRows = bi_sad_rows(std::make_index_sequence<16>());

// A vector's whole-sample offset in a plane and its half-sample phase.
inline ptrdiff_t vector_offset(int mvx, int mvy, int pitch) {
  // Vectors count half samples. The arithmetic shift rounds down, which pairs with a phase that is
  // 0 or 1 even for negative vectors: -3 gives offset -2 and phase 1, that is -2 + 0.5 = -1.5
  // samples.
  return ptrdiff_t(mvy >> 1) * pitch + (mvx >> 1);
}
inline int vector_phase(int mvx, int mvy) { return (mvx & 1) + 2 * (mvy & 1); }

}  // namespace

// Predicts the same block in two planes with one shared vector. Only width 8 fits two lines in a
// register; other widths fall back to one call per plane with the same result.
void mpv_pred_pair_sse2(uint8_t* dst1, uint8_t* dst2, int pitch, int x, int y, int width,
                        int height, const uint8_t* ref1, const uint8_t* ref2, int mvx, int mvy) {
  if (width != 8) {
    mpv_pred_block_sse2(dst1, pitch, x, y, width, height, ref1, mvx, mvy);
    mpv_pred_block_sse2(dst2, pitch, x, y, width, height, ref2, mvx, mvy);
    return;
  }
  // The row is widened to ptrdiff_t before the multiplication by the pitch. Nothing here clips the
  // vector, so the caller must keep the displaced block, plus its extra column or line at a
  // half-sample phase, inside readable memory.
  const ptrdiff_t src = ptrdiff_t(y + (mvy >> 1)) * pitch + x + (mvx >> 1);
  const ptrdiff_t dst = ptrdiff_t(y) * pitch + x;
  kPairRows[(mvx & 1) + 2 * (mvy & 1)](dst1 + dst, dst2 + dst, ref1 + src, ref2 + src, pitch,
                                       height);
}

// Both planes use the first vector for their a reference and the second vector for their b
// reference, so one pair of source offsets serves all four source pointers.
void mpv_pred_pair_bi_sse2(uint8_t* dst1, uint8_t* dst2, int pitch, int x, int y, int width,
                           int height, const uint8_t* a1, const uint8_t* a2, int mv1x, int mv1y,
                           const uint8_t* b1, const uint8_t* b2, int mv2x, int mv2y) {
  if (width != 8) {
    mpv_pred_block_bi_sse2(dst1, pitch, x, y, width, height, a1, mv1x, mv1y, b1, mv2x, mv2y);
    mpv_pred_block_bi_sse2(dst2, pitch, x, y, width, height, a2, mv1x, mv1y, b2, mv2x, mv2y);
    return;
  }
  const ptrdiff_t s1 = ptrdiff_t(y + (mv1y >> 1)) * pitch + x + (mv1x >> 1);
  const ptrdiff_t s2 = ptrdiff_t(y + (mv2y >> 1)) * pitch + x + (mv2x >> 1);
  const ptrdiff_t dst = ptrdiff_t(y) * pitch + x;
  // The first vector's phase is the high digit in base 4, matching pair_bi_rows: phases 3 and 1
  // select entry 13.
  const int phases = 4 * ((mv1x & 1) + 2 * (mv1y & 1)) + (mv2x & 1) + 2 * (mv2y & 1);
  kPairBiRows[size_t(phases)](dst1 + dst, dst2 + dst, a1 + s1, a2 + s1, b1 + s2, b2 + s2, pitch,
                              height);
}

// Splits the vector into a whole-sample source position and a phase, then jumps to the loop built
// for that width and phase. dst and ref point to the plane origins, not to the block.
void mpv_pred_block_sse2(uint8_t* dst, int pitch, int x, int y, int width, int height,
                         const uint8_t* ref, int mvx, int mvy) {
  const uint8_t* s = ref + (y + (mvy >> 1)) * pitch + x + (mvx >> 1);
  uint8_t* d = dst + y * pitch + x;
  const int hx = mvx & 1, hy = mvy & 1;
  if (width == 16) return kRows<16>[hx + 2 * hy](d, s, pitch, height);
  if (width == 8) return kRows<8>[hx + 2 * hy](d, s, pitch, height);
  // For other widths the flags are tested again on each line; the results follow the same
  // pred_line path.
  for (int r = 0; r < height; ++r, s += pitch, d += pitch)
    store(d, pred_line(s, pitch, width, hx, hy), width);
}

void mpv_pred_block_bi_sse2(uint8_t* dst, int pitch, int x, int y, int width, int height,
                            const uint8_t* ref1, int mv1x, int mv1y, const uint8_t* ref2, int mv2x,
                            int mv2y) {
  const uint8_t* s1 = ref1 + (y + (mv1y >> 1)) * pitch + x + (mv1x >> 1);
  const uint8_t* s2 = ref2 + (y + (mv2y >> 1)) * pitch + x + (mv2x >> 1);
  uint8_t* d = dst + y * pitch + x;
  const int h1x = mv1x & 1, h1y = mv1y & 1, h2x = mv2x & 1, h2y = mv2y & 1;
  // Same index as in mpv_pred_pair_bi_sse2; swapping the two terms would apply each reference's
  // half-sample phase to the other one.
  const int phases = 4 * (h1x + 2 * h1y) + h2x + 2 * h2y;
  if (width == 16) return kBiRows<16>[size_t(phases)](d, s1, s2, pitch, height);
  if (width == 8) return kBiRows<8>[size_t(phases)](d, s1, s2, pitch, height);
  for (int r = 0; r < height; ++r, s1 += pitch, s2 += pitch, d += pitch) {
    __m128i p1 = pred_line(s1, pitch, width, h1x, h1y);
    __m128i p2 = pred_line(s2, pitch, width, h2x, h2y);
    store(d, _mm_avg_epu8(p1, p2), width);
  }
}

// Writes an 8x8 block without reading the destination. Samples are taken as signed around zero, so
// 0 becomes 128, -200 saturates to -128 and becomes 0, and 130 saturates to 127 and becomes 255.
void mpv_put_block_sse2(uint8_t* dst, int pitch, const int16_t* block) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  // Two rows are packed into one register per turn: the low half is row r, the high half row r +
  // 1.
  for (int r = 0; r < 8; r += 2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + r * 8));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + r * 8 + 8));
    // Saturate to -128..127, then move to 0..255.
    __m128i v = _mm_xor_si128(_mm_packs_epi16(a, b), bias);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * pitch), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * pitch), _mm_srli_si128(v, 8));
  }
}

// Adds a signed 8x8 residual to the prediction already in dst, so the prediction must be stored
// before this runs.
void mpv_add_block_sse2(uint8_t* dst, int pitch, const int16_t* block) {
  const __m128i z = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + r * 8));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + r * 8 + 8));
    __m128i p0 =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + r * pitch)), z);
    __m128i p1 = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + (r + 1) * pitch)), z);
    // The saturating add keeps 255 + 32767 from wrapping to a negative value, and the unsigned
    // pack then clamps to 0..255: 250 + 20 ends as 255 and 10 - 30 as 0.
    __m128i v = _mm_packus_epi16(_mm_adds_epi16(p0, a), _mm_adds_epi16(p1, b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * pitch), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * pitch), _mm_srli_si128(v, 8));
  }
}

namespace {

// Keeps the high half of the 32-bit product, so it scales by k / 65536, rounding down. k must fit
// a signed 16-bit value, which limits the factor to below one half; dbl around it gives k / 32768.
inline __m128i hi(__m128i a, int k) {
  return _mm_mulhi_epi16(a, _mm_set1_epi16(static_cast<short>(k)));
}
inline __m128i dbl(__m128i a) { return _mm_add_epi16(a, a); }
inline __m128i shl(__m128i a, int n) { return _mm_sll_epi16(a, _mm_cvtsi32_si128(n)); }

// Inlined so that the eight rows stay in registers and the shifts take
// their counts as constants.
__attribute__((always_inline)) inline void step(__m128i* x, int s, __m128i r) {
  __m128i a = hi(shl(_mm_add_epi16(x[1], x[7]), s), 18081);
  // Factors of one or more cannot be had from hi and dbl alone, so the input is shifted by one
  // extra bit: 2 * 18205 / 32768 is about 1.11.
  __m128i a1 = _mm_add_epi16(dbl(hi(shl(x[1], s + 1), 18205)), a);
  __m128i a7 = _mm_sub_epi16(a, dbl(hi(shl(x[7], s + 1), 27246)));
  __m128i t = dbl(hi(shl(_mm_sub_epi16(x[5], x[3]), s), 25746));
  __m128i b3 = _mm_add_epi16(dbl(hi(shl(x[3], s + 1), 32138)), t);
  __m128i b5 = _mm_add_epi16(hi(shl(x[5], s), 25571), t);
  __m128i c1 = _mm_sub_epi16(a1, b3), c3 = _mm_add_epi16(a1, b3);
  __m128i c7 = _mm_sub_epi16(a7, b5), c5 = _mm_add_epi16(a7, b5);
  // The even rows 0, 2, 4 and 6 are combined separately from here on; the odd rows are already
  // reduced to the c terms.
  __m128i e = dbl(hi(shl(_mm_add_epi16(x[6], x[2]), s), 17734));
  __m128i e2 = _mm_add_epi16(hi(shl(x[2], s + 1), 25080), e);
  __m128i e6 = _mm_sub_epi16(e, dbl(hi(shl(x[6], s + 1), 30274)));
  __m128i f1 = dbl(hi(_mm_sub_epi16(c1, c7), 23170));
  __m128i f7 = dbl(hi(_mm_add_epi16(c1, c7), 23170));
  // r is added to row 0 only, yet x0 feeds both g0 and g4 and through them all eight outputs, so
  // one addition rounds them all.
  __m128i x0 = _mm_add_epi16(shl(x[0], s), r), x4 = shl(x[4], s);
  __m128i g0 = _mm_sub_epi16(x0, x4), g4 = _mm_add_epi16(x0, x4);
  __m128i h0 = _mm_sub_epi16(g0, e6), h6 = _mm_add_epi16(g0, e6);
  __m128i h4 = _mm_sub_epi16(g4, e2), h2 = _mm_add_epi16(g4, e2);
  // Outputs i and 7 - i are the sum and difference of the same even and odd terms. The inputs are
  // no longer needed, so x can be overwritten.
  x[0] = _mm_add_epi16(h2, c3);
  x[1] = _mm_add_epi16(h6, f7);
  x[2] = _mm_add_epi16(h0, f1);
  x[3] = _mm_add_epi16(h4, c5);
  x[4] = _mm_sub_epi16(h4, c5);
  x[5] = _mm_sub_epi16(h0, f1);
  x[6] = _mm_sub_epi16(h6, f7);
  x[7] = _mm_sub_epi16(h2, c3);
}

// Interleaves 16-bit, then 32-bit, then 64-bit units, so that lane j of row i ends as lane i of
// row j. After the second round b0 holds columns 0 and 1 of the upper four rows, and b4 the same
// of the lower four.
__attribute__((always_inline)) inline void transpose(__m128i* m) {
  __m128i a0 = _mm_unpacklo_epi16(m[0], m[1]), a1 = _mm_unpackhi_epi16(m[0], m[1]);
  __m128i a2 = _mm_unpacklo_epi16(m[2], m[3]), a3 = _mm_unpackhi_epi16(m[2], m[3]);
  __m128i a4 = _mm_unpacklo_epi16(m[4], m[5]), a5 = _mm_unpackhi_epi16(m[4], m[5]);
  __m128i a6 = _mm_unpacklo_epi16(m[6], m[7]), a7 = _mm_unpackhi_epi16(m[6], m[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  m[0] = _mm_unpacklo_epi64(b0, b4);
  m[1] = _mm_unpackhi_epi64(b0, b4);
  m[2] = _mm_unpacklo_epi64(b1, b5);
  m[3] = _mm_unpackhi_epi64(b1, b5);
  m[4] = _mm_unpacklo_epi64(b2, b6);
  m[5] = _mm_unpackhi_epi64(b2, b6);
  m[6] = _mm_unpacklo_epi64(b3, b7);
  m[7] = _mm_unpackhi_epi64(b3, b7);
}

}  // namespace

void mpv_idct_sse2(int16_t* block) {
  __m128i m[8];
  // Row u holds the coefficients of horizontal frequency u over v: pass 1
  // runs lane-wise over v.
  for (int u = 0; u < 8; ++u)
    m[u] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + u * 8));
  // The factor 8 from this shift gives the first pass three fraction bits. A lone block[0] of 64
  // becomes 512 here; the second pass adds 32 to make 544, and 544 >> 6 is 8 in all 64 positions.
  step(m, 3, _mm_setzero_si128());
  transpose(m);  // now m[v] holds positions x in its lanes
  // 32 is half of the final divisor 64, so the shift by 6 below rounds to nearest instead of down.
  step(m, 0, _mm_set1_epi16(32));
  for (int y = 0; y < 8; ++y)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + y * 8), _mm_srai_epi16(m[y], 6));
}

// Predicts one macroblock from one reference: a 16x16 luma block, then the two 8x8 chroma blocks
// together.
void mpv_mb_420_sse2(const mpv_planes* d, const mpv_planes* r, int mvx, int mvy,
                     const mpv_mb_place* at) {
  const int lp = at->luma_pitch, cp = at->chroma_pitch;
  const ptrdiff_t lo = ptrdiff_t(at->y) * lp + at->x;
  kRows<16>[vector_phase(mvx, mvy)](d->y + lo, r->y + lo + vector_offset(mvx, mvy, lp), lp, 16);
  // Division truncates toward zero, unlike the shift in vector_offset: a luma vector of -3 gives
  // chroma -1, so offset -1 and phase 1, or -0.5 chroma samples. A shift would give -2 and a
  // different block.
  const int cx = mvx / 2, cy = mvy / 2;
  const ptrdiff_t co = ptrdiff_t(at->y >> 1) * cp + (at->x >> 1);
  const ptrdiff_t cs = co + vector_offset(cx, cy, cp);
  kPairRows[vector_phase(cx, cy)](d->cb + co, d->cr + co, r->cb + cs, r->cr + cs, cp, 8);
}

// mv holds x and y of the first vector, then x and y of the second. It is a function of its own so
// that chroma can be predicted without touching luma.
void mpv_mb_bi_chroma_420_sse2(const mpv_planes* d, const mpv_planes* r1, const mpv_planes* r2,
                               const int* mv, const mpv_mb_place* at) {
  const int cp = at->chroma_pitch;
  const int c1x = mv[0] / 2, c1y = mv[1] / 2, c2x = mv[2] / 2, c2y = mv[3] / 2;
  const ptrdiff_t co = ptrdiff_t(at->y >> 1) * cp + (at->x >> 1);
  const ptrdiff_t s1 = co + vector_offset(c1x, c1y, cp), s2 = co + vector_offset(c2x, c2y, cp);
  kPairBiRows[size_t(4 * vector_phase(c1x, c1y) + vector_phase(c2x, c2y))](
      d->cb + co, d->cr + co, r1->cb + s1, r1->cr + s1, r2->cb + s2, r2->cr + s2, cp, 8);
}

// Luma uses the vectors as they are; chroma is left to the call at the end, which halves the same
// four values itself.
void mpv_mb_bi_420_sse2(const mpv_planes* d, const mpv_planes* r1, const mpv_planes* r2,
                        const int* mv, const mpv_mb_place* at) {
  const int lp = at->luma_pitch;
  const ptrdiff_t lo = ptrdiff_t(at->y) * lp + at->x;
  kBiRows<16>[size_t(4 * vector_phase(mv[0], mv[1]) + vector_phase(mv[2], mv[3]))](
      d->y + lo, r1->y + lo + vector_offset(mv[0], mv[1], lp),
      r2->y + lo + vector_offset(mv[2], mv[3], lp), lp, 16);
  mpv_mb_bi_chroma_420_sse2(d, r1, r2, mv, at);
}

// Stores the luma prediction in dst and returns its sum of absolute differences from cur. dst and
// the references are plane origins, but cur must already point at the block's first sample, with
// lines luma_pitch apart.
int mpv_luma_bi_sad_sse2(uint8_t* dst, const uint8_t* r1, const uint8_t* r2, const int* mv,
                         const uint8_t* cur, const mpv_mb_place* at) {
  const int lp = at->luma_pitch;
  const ptrdiff_t lo = ptrdiff_t(at->y) * lp + at->x;
  return kBiSadRows[size_t(4 * vector_phase(mv[0], mv[1]) + vector_phase(mv[2], mv[3]))](
      dst + lo, r1 + lo + vector_offset(mv[0], mv[1], lp),
      r2 + lo + vector_offset(mv[2], mv[3], lp), cur, lp);
}
