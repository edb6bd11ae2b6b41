// Plain members of the vertical fetch: the line routines and the
// pitch-stepped filters. No rounding constant anywhere: every division by a
// power of two is an arithmetic shift, so the results are floored.
#include <algorithm>
#include <cstddef>

#include "yuy2_fetch.h"

namespace warp {
namespace {

// Keeps the low 16 bits as a signed weight, as the packed multiply-add does with its weights:
// 40000 becomes -25536 and 65536 becomes 0. Without it the plain sums would differ from the vector
// ones for such weights.
inline int32_t low16(int32_t w) { return static_cast<int16_t>(w); }
inline int16_t sat16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

void sum2Plain(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t w0,
               int32_t w1) {
  const uint8_t* row1 = row0 + pitch;
  w0 = low16(w0);
  w1 = low16(w1);
  // Weights totalling 16384 give 32 times the average: bytes 100 and 101 at 8192 each sum to
  // 1646592, and >> 9 gives 3216.
  for (int32_t j = 0; j < bytes; ++j) dst[j] = sat16((w0 * row0[j] + w1 * row1[j]) >> 9);
}

template <int H>
void filterPlain(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes,
                 const int16_t* c) {
  for (int32_t j = 0; j < bytes; ++j) {
    int32_t s = 0;
    // Tap c[7 + k] belongs to row k, so rows 1 - H to H around row0 must be readable. Negative
    // taps can push the sum below 0 or above the input range.
    for (int k = 1 - H; k <= H; ++k) s += c[7 + k] * row0[static_cast<ptrdiff_t>(k) * pitch + j];
    dst[j] = sat16(s >> 9);
  }
}

void rowsPlain(int16_t* dst, const uint8_t* const* rows, const int16_t* taps, int count,
               int32_t bytes) {
  // Rows are given by pointer, so they may lie anywhere and repeat, for instance at a picture
  // edge.
  for (int32_t j = 0; j < bytes; ++j) {
    int32_t acc = 0;
    for (int k = 0; k < count; ++k) acc += taps[k] * rows[k][j];
    dst[j] = static_cast<int16_t>(acc >> 9);
  }
}

void scalePlain(int16_t* dst, const uint8_t* row, int32_t bytes, int16_t tap) {
  for (int32_t j = 0; j < bytes; ++j) dst[j] = sat16((tap * row[j]) >> 9);
}

// The weights arrive as first, last, middle, but the rows lie in memory as first, middle, last.
void sum3Plain(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t first,
               int32_t last, int32_t middle) {
  first = low16(first);
  last = low16(last);
  middle = low16(middle);
  const uint8_t* row1 = row0 + pitch;
  const uint8_t* row2 = row1 + pitch;
  for (int32_t j = 0; j < bytes; ++j)
    dst[j] = sat16((first * row0[j] + middle * row1[j] + last * row2[j]) >> 9);
}

void sumnPlain(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t first,
               int32_t last, int32_t middle, int32_t n) {
  first = low16(first);
  last = low16(last);
  middle = low16(middle);
  for (int32_t j = 0; j < bytes; ++j) {
    // 64-bit: thousands of middle rows may be summed on strong reductions.
    int64_t s = int64_t(first) * row0[j];
    const uint8_t* r = row0;
    // Leaves r on row n, the last of the n full-weight rows, or on row0 if n is 0.
    for (int32_t i = 1; i <= n; ++i) {
      r += pitch;
      s += int64_t(middle) * r[j];
    }
    // The row after the middle ones is read only if it has weight, so with last = 0 it need not
    // exist.
    if (last != 0) s += int64_t(last) * r[pitch + j];
    dst[j] = static_cast<int16_t>(std::clamp<int64_t>(s >> 9, -32768, 32767));
  }
}

}  // namespace

// A byte times 32 is the byte through a full-strength tap.
void fetch_line_copy(int16_t* dst, const uint8_t* row0, int32_t bytes, int32_t) {
  // 16384 >> 9 is the factor 32; the unnamed last parameter is not used.
  fetchRoutines().scale(dst, row0, bytes, 16384);
}

void fetch_line_sum2(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t w0,
                     int32_t w1) {
  fetchRoutines().sum2(dst, row0, pitch, bytes, w0, w1);
}

void fetch_line_sum3(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t first,
                     int32_t last, int32_t middle) {
  fetchRoutines().sum3(dst, row0, pitch, bytes, first, last, middle);
}

void fetch_line_sumn(int16_t* dst, const uint8_t* row0, int32_t pitch, int32_t bytes, int32_t first,
                     int32_t last, int32_t middle, int32_t n) {
  fetchRoutines().sumn(dst, row0, pitch, bytes, first, last, middle, n);
}

void fetchInitPlain(fetch_routines* t) {
  t->rows = rowsPlain;
  t->sum2 = sum2Plain;
  // The index is half the tap count, and the filters start at four taps, so entries 0 and 1 must
  // not be called.
  t->filter[0] = t->filter[1] = nullptr;
  t->filter[2] = filterPlain<2>;
  t->filter[3] = filterPlain<3>;
  t->filter[4] = filterPlain<4>;
  t->filter[5] = filterPlain<5>;
  t->filter[6] = filterPlain<6>;
  t->filter[7] = filterPlain<7>;
  t->filter[8] = filterPlain<8>;
  t->scale = scalePlain;
  t->sum3 = sum3Plain;
  t->sumn = sumnPlain;
}

void fetchInit(plat::CpuLevel level, fetch_routines* t) {
  // Order matters: the plain set fills the whole table, then each level overwrites the members it
  // has, so the highest one supported wins.
  fetchInitPlain(t);
  if (level >= plat::CpuLevel::SSE2) fetchInitSse2(t);
  if (level >= plat::CpuLevel::AVX2) fetchInitAvx2(t);
}

const fetch_routines& fetchRoutines() {
  // Built on the first call and kept; the initialisation of a local static is thread-safe, so
  // later calls just return the same table.
  static const fetch_routines table = [] {
    fetch_routines t;
    fetchInit(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}

}  // namespace warp
