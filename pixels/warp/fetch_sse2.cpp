// SSE2 members of the vertical fetch. Bytes of two rows are interleaved and
// widened to words, multiplied by a pair of taps with one multiply-add into
// 32-bit sums, the pair sums added, shifted and packed with saturation:
// the same integers as the plain members, 16 bytes a step.
#include <emmintrin.h>

#include <cstddef>

#include "yuy2_fetch.h"

namespace warp {
namespace {

inline __m128i tapPair(int32_t a, int32_t b) {
  return _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a)));
}

// Adds (a * ra + b * rb) for 16 bytes to the four 32-bit accumulators.
inline void madd2(const uint8_t* ra, const uint8_t* rb, __m128i taps, __m128i acc[4]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb));
  const __m128i lo = _mm_unpacklo_epi8(va, vb);  // a0 b0 a1 b1 ... as bytes
  const __m128i hi = _mm_unpackhi_epi8(va, vb);
  const __m128i l0 = _mm_unpacklo_epi8(lo, zero), l1 = _mm_unpackhi_epi8(lo, zero);
  const __m128i h0 = _mm_unpacklo_epi8(hi, zero), h1 = _mm_unpackhi_epi8(hi, zero);
  acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(l0, taps));
  acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(l1, taps));
  acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(h0, taps));
  acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(h1, taps));
}

inline void store16(int16_t* dst, const __m128i acc[4]) {
  const __m128i a = _mm_packs_epi32(_mm_srai_epi32(acc[0], 9), _mm_srai_epi32(acc[1], 9));
  const __m128i b = _mm_packs_epi32(_mm_srai_epi32(acc[2], 9), _mm_srai_epi32(acc[3], 9));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), b);
}

// Byte counts are multiples of 4; the last group of fewer than 16 bytes is
// done by the scalar loop so that nothing past the span is read.
inline int16_t sat16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

void sum2Sse2(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t w0,
              int32_t w1) {
  const __m128i taps = tapPair(w0, w1);
  const uint8_t* row1 = row0 + pitch;
  int32_t j = 0;
  for (; j + 16 <= bytes; j += 16) {
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128()};
    madd2(row0 + j, row1 + j, taps, acc);
    store16(dst + j, acc);
  }
  const int32_t a = static_cast<int16_t>(w0), b = static_cast<int16_t>(w1);
  for (; j < bytes; ++j) dst[j] = sat16((a * row0[j] + b * row1[j]) >> 9);
}

// One row times one tap: the filters at a phase whose row is a single
// tap (phase 0 of most banks: a 1:1 map) come down to this.
void scale1Sse2(int16_t* dst, const uint8_t* row, int32_t bytes, int16_t w) {
  const __m128i zero = _mm_setzero_si128();
  int32_t j = 0;
  if (w == 16384) {  // (b * 16384) >> 9 is b * 32, never saturated
    for (; j + 16 <= bytes; j += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j),
                       _mm_slli_epi16(_mm_unpacklo_epi8(v, zero), 5));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j + 8),
                       _mm_slli_epi16(_mm_unpackhi_epi8(v, zero), 5));
    }
  } else {
    const __m128i tap = _mm_set1_epi16(w);
    auto scaled = [&](__m128i words) {
      const __m128i lo = _mm_mullo_epi16(words, tap), hi = _mm_mulhi_epi16(words, tap);
      return _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 9),
                             _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 9));
    };
    for (; j + 16 <= bytes; j += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), scaled(_mm_unpacklo_epi8(v, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j + 8), scaled(_mm_unpackhi_epi8(v, zero)));
    }
  }
  for (; j < bytes; ++j) dst[j] = sat16((w * row[j]) >> 9);
}

template <int H>
void filterSse2(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, const int16_t* c) {
  int nonzero = 0, only = 0;
  for (int k = 1 - H; k <= H; ++k)
    if (c[7 + k] != 0) ++nonzero, only = k;
  if (nonzero == 1)
    return scale1Sse2(dst, row0 + static_cast<ptrdiff_t>(only) * pitch, bytes, c[7 + only]);
  __m128i taps[H];
  for (int p = 0; p < H; ++p) taps[p] = tapPair(c[8 - H + 2 * p], c[9 - H + 2 * p]);
  int32_t j = 0;
  for (; j + 16 <= bytes; j += 16) {
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128()};
    for (int p = 0; p < H; ++p) {
      const uint8_t* ra = row0 + static_cast<ptrdiff_t>(1 - H + 2 * p) * pitch + j;
      madd2(ra, ra + pitch, taps[p], acc);
    }
    store16(dst + j, acc);
  }
  for (; j < bytes; ++j) {
    int32_t s = 0;
    for (int k = 1 - H; k <= H; ++k) s += c[7 + k] * row0[static_cast<ptrdiff_t>(k) * pitch + j];
    dst[j] = sat16(s >> 9);
  }
}

// Rows times weights, two rows a multiply-add (an odd row pairs with
// itself under a zero weight), for the 16-byte groups; returns the bytes
// done. The 32-bit sums are exact while the rows are few enough.
int32_t weightedRows(int16_t* dst, const uint8_t* const* rows, const int16_t* w, int count,
                     int32_t bytes) {
  int32_t j = 0;
  for (; j + 16 <= bytes; j += 16) {
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128()};
    int i = 0;
    for (; i + 2 <= count; i += 2)
      madd2(rows[i] + j, rows[i + 1] + j, tapPair(w[i], w[i + 1]), acc);
    if (i < count) madd2(rows[i] + j, rows[i] + j, tapPair(w[i], 0), acc);
    store16(dst + j, acc);
  }
  return j;
}

inline int32_t low16(int32_t w) { return static_cast<int16_t>(w); }

// The low 16 bits of the shifted sums, as words.
inline __m128i low16Words(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(a, 9), 16), 16),
                         _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(b, 9), 16), 16));
}

void rowsSse2(int16_t* dst, const uint8_t* const* rows, const int16_t* taps, int count,
              int32_t bytes) {
  int32_t j = 0;
  for (; j + 16 <= bytes; j += 16) {
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128()};
    int k = 0;
    for (; k + 2 <= count; k += 2)
      madd2(rows[k] + j, rows[k + 1] + j, tapPair(taps[k], taps[k + 1]), acc);
    if (k < count) madd2(rows[k] + j, rows[k] + j, tapPair(taps[k], 0), acc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), low16Words(acc[0], acc[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j + 8), low16Words(acc[2], acc[3]));
  }
  for (; j < bytes; ++j) {
    int32_t acc = 0;
    for (int k = 0; k < count; ++k) acc += taps[k] * rows[k][j];
    dst[j] = static_cast<int16_t>(acc >> 9);
  }
}

void sum3Sse2(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t first,
              int32_t last, int32_t middle) {
  first = low16(first);
  last = low16(last);
  middle = low16(middle);
  const uint8_t* rows[3] = {row0, row0 + pitch, row0 + 2 * static_cast<ptrdiff_t>(pitch)};
  const int16_t w[3] = {int16_t(first), int16_t(middle), int16_t(last)};
  for (int32_t j = weightedRows(dst, rows, w, 3, bytes); j < bytes; ++j)
    dst[j] = sat16((first * rows[0][j] + middle * rows[1][j] + last * rows[2][j]) >> 9);
}

// Up to this many middle rows every sum stays inside 32 bits.
constexpr int32_t kSumnRows = 200;

void sumnSse2(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t first,
              int32_t last, int32_t middle, int32_t n) {
  if (n < 1 || n > kSumnRows) {
    fetch_routines plain;
    fetchInitPlain(&plain);
    return plain.sumn(dst, row0, pitch, bytes, first, last, middle, n);
  }
  first = low16(first);
  last = low16(last);
  middle = low16(middle);
  const uint8_t* rows[kSumnRows + 2];
  int16_t w[kSumnRows + 2];
  int count = 0;
  rows[count] = row0, w[count++] = int16_t(first);
  for (int32_t i = 1; i <= n; ++i)
    rows[count] = row0 + static_cast<ptrdiff_t>(i) * pitch, w[count++] = int16_t(middle);
  // The last row is read only under a weight, as the plain member does.
  if (last != 0)
    rows[count] = row0 + static_cast<ptrdiff_t>(n + 1) * pitch, w[count++] = int16_t(last);
  for (int32_t j = weightedRows(dst, rows, w, count, bytes); j < bytes; ++j) {
    int32_t s = 0;
    for (int i = 0; i < count; ++i) s += w[i] * rows[i][j];
    dst[j] = sat16(s >> 9);
  }
}

}  // namespace

void fetchInitSse2(fetch_routines* t) {
  t->rows = rowsSse2;
  t->sum2 = sum2Sse2;
  t->filter[2] = filterSse2<2>;
  t->filter[3] = filterSse2<3>;
  t->filter[4] = filterSse2<4>;
  t->filter[5] = filterSse2<5>;
  t->filter[6] = filterSse2<6>;
  t->filter[7] = filterSse2<7>;
  t->filter[8] = filterSse2<8>;
  t->scale = scale1Sse2;
  t->sum3 = sum3Sse2;
  t->sumn = sumnSse2;
}

}  // namespace warp
