// Motion-search block matching, plain members. The rule for HV samples
// depends on the level being reproduced: exact at the MMX level; nested in
// the single-reference SAD and the prediction fetch from the SSE level on;
// nested in the squared error and in every bidirectional SAD at SSE2 (and
// plain); the SSE bidirectional SAD is nested only when one side alone is
// HV. The coded prediction never uses these rules, only the decisions do.
#include <cstdlib>

#include "halfpel.h"

namespace {

using mve_hp::origin;
using mve_hp::phase;
using mve_hp::predict;
using R = mve_hv_rule;

int sad_rows(const uint8_t* a, const uint8_t* b, int stride, int rows) {
  int s = 0;
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 16; ++i) s += std::abs(a[r * stride + i] - b[r * stride + i]);
  return s;
}

int sad_16x16_c(const uint8_t* a, const uint8_t* b, int stride) {
  return sad_rows(a, b, stride, 16);
}
int sad_16x8_c(const uint8_t* a, const uint8_t* b, int stride) { return sad_rows(a, b, stride, 8); }
void sad_16x16_row_c(const uint8_t* a, const uint8_t* b, int stride, int count, int32_t* out) {
  for (int k = 0; k < count; ++k) out[k] = sad_rows(a + 16 * k, b + 16 * k, stride, 16);
}

template <R Rule, bool Squared>
int measure_halfpel_c(const uint8_t* ref, int x, int y, const uint8_t* cur, int stride, int rows) {
  const uint8_t* p = origin(ref, x, y, stride);
  const int ph = phase(x, y);
  int s = 0;
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 16; ++i) {
      int e = predict<Rule>(p + r * stride, i, stride, ph) - cur[r * stride + i];
      s += Squared ? e * e : std::abs(e);
    }
  return s;
}

// Mixed: the SSE level's bidirectional SAD, exact when both sides are HV
// and nested when only one is.
enum class BiRule { exact, nested, mixed };

template <BiRule Rule, bool Squared>
int measure_bidir_c(const uint8_t* ref1, int x1, int y1, const uint8_t* ref2, int x2, int y2,
                    const uint8_t* cur, int stride, int rows) {
  const uint8_t* p1 = origin(ref1, x1, y1, stride);
  const uint8_t* p2 = origin(ref2, x2, y2, stride);
  const int ph1 = phase(x1, y1), ph2 = phase(x2, y2);
  const bool nested = Rule == BiRule::nested || (Rule == BiRule::mixed && (ph1 == 3) != (ph2 == 3));
  int s = 0;
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 16; ++i) {
      int a = nested ? predict<R::nested>(p1 + r * stride, i, stride, ph1)
                     : predict<R::exact>(p1 + r * stride, i, stride, ph1);
      int b = nested ? predict<R::nested>(p2 + r * stride, i, stride, ph2)
                     : predict<R::exact>(p2 + r * stride, i, stride, ph2);
      int e = ((a + b + 1) >> 1) - cur[r * stride + i];
      s += Squared ? e * e : std::abs(e);
    }
  return s;
}

template <R Rule>
void fetch_halfpel_c(uint8_t* dst, const uint8_t* ref, int x, int y, int stride, int rows) {
  const uint8_t* p = origin(ref, x, y, stride);
  const int ph = phase(x, y);
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < 16; ++i)
      dst[16 * r + i] = uint8_t(predict<Rule>(p + r * stride, i, stride, ph));
}

}  // namespace

void mve_select_match_c(mve_routines* t, plat::CpuLevel level) {
  using L = plat::CpuLevel;
  t->sad_16x16 = sad_16x16_c;
  t->sad_16x8 = sad_16x8_c;
  t->sad_16x16_row = sad_16x16_row_c;
  t->ssd_bidir_halfpel = measure_bidir_c<BiRule::exact, true>;
  if (level == L::MMX) {
    t->sad_halfpel = measure_halfpel_c<R::exact, false>;
    t->sad_bidir_halfpel = measure_bidir_c<BiRule::exact, false>;
    t->ssd_halfpel = measure_halfpel_c<R::exact, true>;
    t->fetch_halfpel_pred = fetch_halfpel_c<R::exact>;
  } else if (level == L::SSE) {
    t->sad_halfpel = measure_halfpel_c<R::nested, false>;
    t->sad_bidir_halfpel = measure_bidir_c<BiRule::mixed, false>;
    t->ssd_halfpel = measure_halfpel_c<R::exact, true>;
    t->fetch_halfpel_pred = fetch_halfpel_c<R::nested>;
  } else {
    t->sad_halfpel = measure_halfpel_c<R::nested, false>;
    t->sad_bidir_halfpel = measure_bidir_c<BiRule::nested, false>;
    t->ssd_halfpel = measure_halfpel_c<R::nested, true>;
    t->fetch_halfpel_pred = fetch_halfpel_c<R::nested>;
  }
}
