// AVX2 members of the vertical fetch: the pitch-stepped filters, the
// two-row sum and the full-strength copy as the SSE2 members compute them,
// 32 bytes a step; what is left of a row goes to the SSE2 member, and so
// does a filter at a single-tap phase (to the scale routine).
#include <immintrin.h>

#include <cstddef>

#include "yuy2_fetch.h"

namespace warp {
namespace {

// A table of its own for the row tails. Taking them from fetchRoutines() would hand back the AVX2
// members, which would call themselves without end on a tail under 32 bytes. The plain set goes in
// first so that members SSE2 does not replace are still valid.
const fetch_routines& sse2Routines() {
  static const fetch_routines t = [] {
    fetch_routines r;
    fetchInitPlain(&r);
    fetchInitSse2(&r);
    return r;
  }();
  return t;
}

// Each function that uses AVX2 says so itself (a target attribute): both
// compilers honour that, where clang ignores a target pragma.

__attribute__((always_inline, target("avx2"))) inline __m256i tapPair(int32_t a, int32_t b) {
  // a goes in the low word and b in the high one, the order in which madd2 interleaves the two
  // rows. The uint16_t casts stop a negative a from spreading its sign over b: a = -1, b = 2 gives
  // 0x0002FFFF.
  return _mm256_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a)));
}

// Adds (a * ra + b * rb) for 32 bytes to the four accumulators; their
// lanes hold bytes 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31.
__attribute__((always_inline, target("avx2"))) inline void madd2(const uint8_t* ra,
                                                                 const uint8_t* rb, __m256i taps,
                                                                 __m256i acc[4]) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra));
  const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb));
  // Unpacking works within each 128-bit half, which is why the accumulators hold split byte
  // ranges. Widening with zero keeps the bytes unsigned for the signed multiply-add.
  const __m256i lo = _mm256_unpacklo_epi8(va, vb), hi = _mm256_unpackhi_epi8(va, vb);
  acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), taps));
  acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), taps));
  acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), taps));
  acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), taps));
}

__attribute__((always_inline, target("avx2"))) inline void store32(int16_t* dst,
                                                                   const __m256i acc[4]) {
  // The arithmetic shift floors and the pack saturates to 16 bits, as the plain members do.
  // Packing also stays within halves, so a holds bytes 0-7 | 16-23 and b holds 8-15 | 24-31.
  const __m256i a = _mm256_packs_epi32(_mm256_srai_epi32(acc[0], 9), _mm256_srai_epi32(acc[1], 9));
  const __m256i b = _mm256_packs_epi32(_mm256_srai_epi32(acc[2], 9), _mm256_srai_epi32(acc[3], 9));
  // Joins the two low halves, then the two high ones, which restores the order 0-15 and 16-31.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_permute2x128_si256(a, b, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 16), _mm256_permute2x128_si256(a, b, 0x31));
}

__attribute__((target("avx2"))) int32_t sum2Block(int16_t* dst, const uint8_t* row0, int32_t pitch,
                                                  int32_t bytes, int32_t w0, int32_t w1) {
  const __m256i taps = tapPair(w0, w1);
  const uint8_t* row1 = row0 + pitch;
  int32_t j = 0;
  // Handles whole blocks and returns the bytes done, so nothing is read past the row: 70 bytes
  // return 64 and leave 6 to the caller.
  for (; j + 32 <= bytes; j += 32) {
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    madd2(row0 + j, row1 + j, taps, acc);
    store32(dst + j, acc);
  }
  return j;
}

template <int H>
__attribute__((target("avx2"))) int32_t filterBlock(int16_t* dst, const uint8_t* row0,
                                                    int32_t pitch, int32_t bytes,
                                                    const int16_t* c) {
  __m256i taps[H];
  // Taps are paired in row order: for H = 2 the pairs are c[6], c[7] for rows -1 and 0, then c[8],
  // c[9] for rows 1 and 2.
  for (int p = 0; p < H; ++p) taps[p] = tapPair(c[8 - H + 2 * p], c[9 - H + 2 * p]);
  int32_t j = 0;
  for (; j + 32 <= bytes; j += 32) {
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    for (int p = 0; p < H; ++p) {
      // The row offset is negative for the upper taps; widening it to ptrdiff_t keeps the product
      // with the pitch from overflowing 32 bits.
      const uint8_t* ra = row0 + static_cast<ptrdiff_t>(1 - H + 2 * p) * pitch + j;
      madd2(ra, ra + pitch, taps[p], acc);
    }
    store32(dst + j, acc);
  }
  return j;
}

// Bytes times 32 (a full-strength single tap), 32 bytes a step.
__attribute__((target("avx2"))) int32_t copyBlock(int16_t* dst, const uint8_t* row, int32_t bytes) {
  int32_t j = 0;
  for (; j + 32 <= bytes; j += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j + 16));
    // The widening load keeps byte order across both halves, so no permute is needed as in
    // store32. The largest result, 255 * 32 = 8160, fits without saturation.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j),
                        _mm256_slli_epi16(_mm256_cvtepu8_epi16(a), 5));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j + 16),
                        _mm256_slli_epi16(_mm256_cvtepu8_epi16(b), 5));
  }
  return j;
}

void scaleAvx2(int16_t* dst, const uint8_t* row, int32_t bytes, int16_t tap) {
  // A tap of 16384 is a factor of 32 after the shift by 9, so it can be a plain shift. Any other
  // tap leaves j at 0 and the whole row goes to the SSE2 member.
  const int32_t j = tap == 16384 ? copyBlock(dst, row, bytes) : 0;
  if (j < bytes) sse2Routines().scale(dst + j, row + j, bytes - j, tap);
}

void sum2Avx2(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t w0,
              int32_t w1) {
  const int32_t j = sum2Block(dst, row0, pitch, bytes, w0, w1);
  if (j < bytes) sse2Routines().sum2(dst + j, row0 + j, pitch, bytes - j, w0, w1);
}

template <int H>
void filterAvx2(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, const int16_t* c) {
  // Finds out whether a single tap is nonzero and remembers its row, so that phase reads one row
  // instead of 2 * H. If the sole tap is 16384 at k = 0, this ends as a copy of row0. With no
  // nonzero tap the filter runs and yields zeros.
  int nonzero = 0, only = 0;
  for (int k = 1 - H; k <= H; ++k)
    if (c[7 + k] != 0) ++nonzero, only = k;
  if (nonzero == 1)
    return scaleAvx2(dst, row0 + static_cast<ptrdiff_t>(only) * pitch, bytes, c[7 + only]);
  const int32_t j = filterBlock<H>(dst, row0, pitch, bytes, c);
  // Columns are independent, so the tail is the same filter with the destination and row pointers
  // moved on by j; pitch and taps stay as they were.
  if (j < bytes) sse2Routines().filter[H](dst + j, row0 + j, pitch, bytes - j, c);
}

}  // namespace

// Replaces these members alone; rows, sum3, sumn and the first two filter entries keep what an
// earlier init stored, so the table must have been filled before.
void fetchInitAvx2(fetch_routines* t) {
  t->sum2 = sum2Avx2;
  t->scale = scaleAvx2;
  t->filter[2] = filterAvx2<2>;
  t->filter[3] = filterAvx2<3>;
  t->filter[4] = filterAvx2<4>;
  t->filter[5] = filterAvx2<5>;
  t->filter[6] = filterAvx2<6>;
  t->filter[7] = filterAvx2<7>;
  t->filter[8] = filterAvx2<8>;
}

}  // namespace warp
