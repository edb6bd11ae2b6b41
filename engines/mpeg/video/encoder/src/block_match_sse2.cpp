// Motion-search block matching, SSE2 members: byte averages for the
// half-sample phases (nested HV), psadbw for SADs, multiply-add for squared
// errors. The current block (and the fetch destination) is 16-byte aligned.
#include <array>
#include <cstddef>
#include <utility>

#include "halfpel.h"
#include "halfpel_sse2.h"

namespace {

using namespace mve_sse2;
using mve_hp::origin;
using mve_hp::phase;

template <int Rows>
int sad_full(const uint8_t* a, const uint8_t* b, int stride) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < Rows; ++r)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(loadu(a + r * stride), load(b + r * stride)));
  return sad_total(acc);
}

void sad_16x16_row(const uint8_t* a, const uint8_t* b, int stride, int count, int32_t* out) {
  for (int k = 0; k < count; ++k) out[k] = sad_full<16>(a + 16 * k, b + 16 * k, stride);
}

// Phase chosen once per call; the loop body is specialised by the switch.
template <int Ph, bool Exact>
inline __m128i pred(const uint8_t* p, int stride) {
  return Exact ? pred_exact(p, stride, Ph) : pred_nested(p, stride, Ph);
}

// The vertical phases average each row with the next (for the HV phase,
// the rows' horizontal averages): each such row is made once and used for
// the prediction of the row above it and of its own, the same averages in
// the same order as row by row.
template <int Ph, bool Squared>
int measure_loop(const uint8_t* p, const uint8_t* cur, int stride, int rows) {
  __m128i acc = _mm_setzero_si128();
  if constexpr (Ph >= 2) {
    auto row = [&](int r) {
      const uint8_t* q = p + r * stride;
      return Ph == 3 ? _mm_avg_epu8(loadu(q), loadu(q + 1)) : loadu(q);
    };
    __m128i above = row(0);
    for (int r = 0; r < rows; ++r) {
      const __m128i below = row(r + 1), q = _mm_avg_epu8(above, below);
      const __m128i s = load(cur + r * stride);
      acc = Squared ? _mm_add_epi32(acc, ssd16(q, s)) : _mm_add_epi64(acc, _mm_sad_epu8(q, s));
      above = below;
    }
  } else {
    for (int r = 0; r < rows; ++r) {
      __m128i q = pred<Ph, false>(p + r * stride, stride), s = load(cur + r * stride);
      acc = Squared ? _mm_add_epi32(acc, ssd16(q, s)) : _mm_add_epi64(acc, _mm_sad_epu8(q, s));
    }
  }
  return Squared ? hsum32(acc) : sad_total(acc);
}

template <bool Squared>
int measure_halfpel(const uint8_t* ref, int x, int y, const uint8_t* cur, int stride, int rows) {
  const uint8_t* p = origin(ref, x, y, stride);
  switch (phase(x, y)) {
    case 0:
      return measure_loop<0, Squared>(p, cur, stride, rows);
    case 1:
      return measure_loop<1, Squared>(p, cur, stride, rows);
    case 2:
      return measure_loop<2, Squared>(p, cur, stride, rows);
    default:
      return measure_loop<3, Squared>(p, cur, stride, rows);
  }
}

// Both phases fixed per loop (16 loops), picked once per call.
template <bool Squared, bool Exact, int Ph1, int Ph2>
int bidir_loop(const uint8_t* p1, const uint8_t* p2, const uint8_t* cur, int stride, int rows) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < rows; ++r) {
    __m128i a = pred<Ph1, Exact>(p1 + r * stride, stride);
    __m128i b = pred<Ph2, Exact>(p2 + r * stride, stride);
    __m128i q = _mm_avg_epu8(a, b), s = load(cur + r * stride);
    acc = Squared ? _mm_add_epi32(acc, ssd16(q, s)) : _mm_add_epi64(acc, _mm_sad_epu8(q, s));
  }
  return Squared ? hsum32(acc) : sad_total(acc);
}

using BidirLoop = int (*)(const uint8_t*, const uint8_t*, const uint8_t*, int, int);

template <bool Squared, bool Exact, size_t... I>
constexpr std::array<BidirLoop, 16> bidir_loops(std::index_sequence<I...>) {
  return {bidir_loop<Squared, Exact, int(I >> 2), int(I & 3)>...};
}

template <bool Squared, bool Exact>
int measure_bidir(const uint8_t* ref1, int x1, int y1, const uint8_t* ref2, int x2, int y2,
                  const uint8_t* cur, int stride, int rows) {
  static constexpr std::array<BidirLoop, 16> kLoops =
      bidir_loops<Squared, Exact>(std::make_index_sequence<16>());
  return kLoops[size_t(4 * phase(x1, y1) + phase(x2, y2))](
      origin(ref1, x1, y1, stride), origin(ref2, x2, y2, stride), cur, stride, rows);
}

template <int Ph>
void fetch_loop(uint8_t* dst, const uint8_t* p, int stride, int rows) {
  for (int r = 0; r < rows; ++r) store(dst + 16 * r, pred<Ph, false>(p + r * stride, stride));
}

void fetch_halfpel(uint8_t* dst, const uint8_t* ref, int x, int y, int stride, int rows) {
  const uint8_t* p = origin(ref, x, y, stride);
  switch (phase(x, y)) {
    case 0:
      return fetch_loop<0>(dst, p, stride, rows);
    case 1:
      return fetch_loop<1>(dst, p, stride, rows);
    case 2:
      return fetch_loop<2>(dst, p, stride, rows);
    default:
      return fetch_loop<3>(dst, p, stride, rows);
  }
}

}  // namespace

void mve_select_match_sse2(mve_routines* t) {
  t->sad_16x16 = sad_full<16>;
  t->sad_16x8 = sad_full<8>;
  t->sad_16x16_row = sad_16x16_row;
  t->sad_halfpel = measure_halfpel<false>;
  t->sad_bidir_halfpel = measure_bidir<false, false>;
  t->ssd_halfpel = measure_halfpel<true>;
  t->ssd_bidir_halfpel = measure_bidir<true, true>;
  t->fetch_halfpel_pred = fetch_halfpel;
}
