// Plain members of the 10-bit vertical fetch: the line routines and the
// pitch-stepped filters. No rounding constant anywhere: every division by a
// power of two is an arithmetic shift, so the results are floored.
#include <algorithm>
#include <cstddef>

#include "w210_fetch.h"

namespace warp {
namespace {

inline int16_t sat16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}
// The sample a filter reads: the whole word, limited to the signed range so
// that the multiply-add members read the same value.
inline int32_t sample(uint16_t w) { return std::min<int32_t>(w, 32767); }

void sum2Plain(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t w0,
               int32_t w1) {
  const uint16_t* row1 = row0 + pitch;
  for (int32_t j = 0; j < words; ++j)
    dst[j] = sat16((int64_t(w0) * sample(row0[j]) + int64_t(w1) * sample(row1[j])) >> 11);
}

void sum3Plain(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t first,
               int32_t last, int32_t middle) {
  const uint16_t* row1 = row0 + pitch;
  const uint16_t* row2 = row1 + pitch;
  for (int32_t j = 0; j < words; ++j)
    dst[j] = sat16((int64_t(first) * sample(row0[j]) + int64_t(middle) * sample(row1[j]) +
                    int64_t(last) * sample(row2[j])) >>
                   11);
}

void sumnPlain(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t first,
               int32_t last, int32_t middle, int32_t n) {
  for (int32_t j = 0; j < words; ++j) {
    int64_t s = int64_t(first) * sample(row0[j]);
    const uint16_t* r = row0;
    for (int32_t i = 1; i <= n; ++i) {
      r += pitch;
      s += int64_t(middle) * sample(r[j]);
    }
    if (last != 0) s += int64_t(last) * sample(r[pitch + j]);
    dst[j] = sat16(s >> 11);
  }
}

template <int H>
void filterPlain(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words,
                 const int16_t* c) {
  for (int32_t j = 0; j < words; ++j) {
    int64_t s = 0;
    for (int k = 1 - H; k <= H; ++k)
      s += c[7 + k] * sample(row0[static_cast<ptrdiff_t>(k) * pitch + j]);
    dst[j] = sat16(s >> 11);
  }
}

}  // namespace

// A word times 8 is the word through a full-strength tap (the row summed
// with itself at weights 16384 and 0), saturated alike.
void w210_line_copy(int16_t* dst, const uint16_t* src, int32_t words, int32_t) {
  w210FetchRoutines().sum2(dst, src, 0, words, 16384, 0);
}

void w210_line_sum2(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t w0,
                    int32_t w1) {
  w210FetchRoutines().sum2(dst, row0, pitch, words, w0, w1);
}

void w210_line_sum3(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t first,
                    int32_t last, int32_t middle) {
  w210FetchRoutines().sum3(dst, row0, pitch, words, first, last, middle);
}

void w210_line_sumn(int16_t* dst, const uint16_t* row0, int32_t pitch, int32_t words, int32_t first,
                    int32_t last, int32_t middle, int32_t n) {
  w210FetchRoutines().sumn(dst, row0, pitch, words, first, last, middle, n);
}

void w210FetchInitPlain(w210_fetch_routines* t) {
  t->sum2 = sum2Plain;
  t->sum3 = sum3Plain;
  t->sumn = sumnPlain;
  t->filter[0] = t->filter[1] = nullptr;
  t->filter[2] = filterPlain<2>;
  t->filter[3] = filterPlain<3>;
  t->filter[4] = filterPlain<4>;
  t->filter[5] = filterPlain<5>;
  t->filter[6] = filterPlain<6>;
  t->filter[7] = filterPlain<7>;
  t->filter[8] = filterPlain<8>;
  t->premul_copy = w210PremulCopyPlain;
  t->premul_sum2 = w210PremulSum2Plain;
  t->premul_rows = w210PremulRowsPlain;
}

void w210FetchInit(plat::CpuLevel level, w210_fetch_routines* t) {
  w210FetchInitPlain(t);
  if (level >= plat::CpuLevel::SSE2) {
    w210FetchInitSse2(t);
    w210PremulInitSse2(t);
  }
  if (level >= plat::CpuLevel::AVX2) w210FetchInitAvx2(t);
}

const w210_fetch_routines& w210FetchRoutines() {
  static const w210_fetch_routines table = [] {
    w210_fetch_routines t;
    w210FetchInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}

}  // namespace warp
