// SSE2 members of the 10-bit vertical fetch. Words of two rows are
// interleaved, multiplied by a pair of weights with one multiply-add into
// 32-bit sums, the pair sums added, shifted and packed with saturation: the
// same integers as the plain members, 8 words a step, then 4.
#include <emmintrin.h>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "w210_fetch.h"

namespace warp {
namespace {

inline __m128i weightPair(int32_t a, int32_t b) {
  return _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a)));
}

// Words past 32767 read as 32767, as in the plain members.
inline __m128i limit(__m128i v) {
  return _mm_and_si128(_mm_or_si128(v, _mm_srai_epi16(v, 15)), _mm_set1_epi16(0x7FFF));
}

template <bool Full>
inline __m128i load(const uint16_t* p) {
  if constexpr (Full) return limit(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  return limit(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Adds a·ra + b·rb for 8 (or 4) words to the two 32-bit accumulators.
template <bool Full>
inline void madd2(const uint16_t* ra, const uint16_t* rb, __m128i w, __m128i acc[2]) {
  const __m128i va = load<Full>(ra), vb = load<Full>(rb);
  acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi16(va, vb), w));
  if constexpr (Full) acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), w));
}

template <bool Full>
inline void store(int16_t* dst, const __m128i acc[2]) {
  const __m128i v = _mm_packs_epi32(_mm_srai_epi32(acc[0], 11), _mm_srai_epi32(acc[1], 11));
  if constexpr (Full)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
}

// Word counts are multiples of 4: whole vectors, then one half vector.
template <class Body>
inline void eachGroup(int32_t words, Body&& body) {
  int32_t j = 0;
  for (; j + 8 <= words; j += 8) body(std::integral_constant<bool, true>{}, j);
  if (j + 4 <= words) body(std::integral_constant<bool, false>{}, j);
}

void sum2Sse2(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t w0,
              int32_t w1) {
  if (w0 == 16384 && w1 == 0) {
    // A copy (every row of a 1:1 map): the limited word doubled three
    // times with saturation, as the sum would give.
    eachGroup(words, [&](auto full, int32_t j) {
      __m128i v = load<decltype(full)::value>(row0 + j);
      v = _mm_adds_epi16(v, v);
      v = _mm_adds_epi16(v, v);
      v = _mm_adds_epi16(v, v);
      if constexpr (decltype(full)::value)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), v);
      else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + j), v);
    });
    return;
  }
  const __m128i w = weightPair(w0, w1);
  // A second weight of 0 needs no second row.
  const uint16_t* row1 = w1 == 0 ? row0 : row0 + pitch;
  eachGroup(words, [&](auto full, int32_t j) {
    __m128i acc[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    madd2<decltype(full)::value>(row0 + j, row1 + j, w, acc);
    store<decltype(full)::value>(dst + j, acc);
  });
}

void sum3Sse2(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t first,
              int32_t last, int32_t middle) {
  const __m128i w01 = weightPair(first, middle), w2 = weightPair(last, 0);
  const uint16_t* row1 = row0 + pitch;
  const uint16_t* row2 = row1 + pitch;
  eachGroup(words, [&](auto full, int32_t j) {
    __m128i acc[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    madd2<decltype(full)::value>(row0 + j, row1 + j, w01, acc);
    madd2<decltype(full)::value>(row2 + j, row2 + j, w2, acc);
    store<decltype(full)::value>(dst + j, acc);
  });
}

void sumnSse2(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t first,
              int32_t last, int32_t middle, int32_t n) {
  const __m128i wf = weightPair(first, 0), wm = weightPair(middle, middle),
                wl = weightPair(last, 0);
  const ptrdiff_t p = pitch;
  eachGroup(words, [&](auto full, int32_t j) {
    __m128i acc[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    madd2<decltype(full)::value>(row0 + j, row0 + j, wf, acc);
    int32_t i = 1;
    for (; i + 1 <= n; i += 2)
      madd2<decltype(full)::value>(row0 + i * p + j, row0 + (i + 1) * p + j, wm, acc);
    if (i == n)
      madd2<decltype(full)::value>(row0 + i * p + j, row0 + i * p + j, weightPair(middle, 0), acc);
    if (last != 0)
      madd2<decltype(full)::value>(row0 + (n + 1) * p + j, row0 + (n + 1) * p + j, wl, acc);
    store<decltype(full)::value>(dst + j, acc);
  });
}

// Every row pair of a filter, unrolled: rows 1 − H + 2q and the next.
template <bool Full, int H, int... Q>
inline void maddRows(const uint16_t* row0, ptrdiff_t p, int32_t j, const __m128i* w, __m128i acc[2],
                     std::integer_sequence<int, Q...>) {
  (madd2<Full>(row0 + (1 - H + 2 * Q) * p + j, row0 + (2 - H + 2 * Q) * p + j, w[Q], acc), ...);
}

// Rows 1 − H .. H in pairs (−H + 1, −H + 2), ... with taps c[8 − H] ...
template <int H>
void filterSse2(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words,
                const int16_t* c) {
  __m128i w[H];
  for (int q = 0; q < H; ++q) w[q] = weightPair(c[8 - H + 2 * q], c[9 - H + 2 * q]);
  const ptrdiff_t p = pitch;
  eachGroup(words, [&](auto full, int32_t j) {
    __m128i acc[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    maddRows<decltype(full)::value, H>(row0, p, j, w, acc, std::make_integer_sequence<int, H>{});
    store<decltype(full)::value>(dst + j, acc);
  });
}

}  // namespace

void w210FetchInitSse2(w210_fetch_routines* t) {
  t->sum2 = sum2Sse2;
  t->sum3 = sum3Sse2;
  t->sumn = sumnSse2;
  t->filter[2] = filterSse2<2>;
  t->filter[3] = filterSse2<3>;
  t->filter[4] = filterSse2<4>;
  t->filter[5] = filterSse2<5>;
  t->filter[6] = filterSse2<6>;
  t->filter[7] = filterSse2<7>;
  t->filter[8] = filterSse2<8>;
}

}  // namespace warp
