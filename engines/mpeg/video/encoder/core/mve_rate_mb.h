#pragma once
// The quantiser of each macroblock from the rate control's state: inline,
// since the slice loop asks for it at every macroblock and the call and its
// saved registers cost as much as the arithmetic.
#include <algorithm>
#include <cstdint>

#include "mve_round.h"
#include "mve_state.h"
#include "video/common/vlc_tables.h"

namespace mve {
namespace rate_detail {

// Code for a wanted non-linear scale 0..112.
inline int nonlinear_code(int wanted) {
  static const struct {
    int upto, code;
  } kRanges[] = {{7, -1},  {9, 8},    {11, 9},   {13, 10}, {15, 11}, {17, 12}, {19, 13},
                 {21, 14}, {23, 15},  {26, 16},  {29, 17}, {33, 18}, {37, 19}, {41, 20},
                 {45, 21}, {49, 22},  {53, 23},  {60, 24}, {67, 25}, {75, 26}, {83, 27},
                 {90, 28}, {100, 29}, {107, 30}, {112, 31}};
  if (wanted <= 7) return wanted;
  for (const auto& r : kRanges)
    if (wanted <= r.upto) return r.code;
  return 31;
}

}  // namespace rate_detail

// The scale of macroblock j (in coding order) of the picture after bits
// bits; with commit, the wanted and used sums and the coefficient limit
// take it. *used_value: the value the rate control counts as used.
[[gnu::always_inline]] inline int rate_mb_quant(State* st, int j, int64_t bits, bool commit,
                                                int* used_value) {
  Rate& rc = st->rc;
  const double b = double(bits);
  double Q;
  if (j * rc.pace_limit + 3.0 / 128.0 * rc.vbv_size < b)
    Q = rc.end_fill ? (0.05 * rc.virtual_fullness + b - j * rc.mb_target) * rc.reaction_param * 20.0
                    : (0.25 * rc.virtual_fullness + b - j * rc.mb_target) * rc.reaction_param * 4.0;
  else
    Q = (rc.virtual_fullness + b - j * rc.mb_target) * rc.reaction_param;
  if ((rc.mode == 1 || rc.mode == 2) && Q < rc.min_quant &&
      b >= (j + st->pic_mbs / 32.0) * rc.floor_per_mb)
    Q = rc.min_quant;
  const double weight = rc.aq && !st->aq_weight.empty() ? st->aq_weight[size_t(j)] : 1.0;
  const double W = rc.wanted_sum + Q * weight;
  long r = round_half_away(W - double(rc.used_sum));
  int scale, used, limit = 64;
  if (rc.q_scale_type) {
    if (r <= 0) {
      scale = used = 1;
    } else if (r <= 112) {
      scale = used = mpv_non_linear_qscale[rate_detail::nonlinear_code(int(r))];
    } else {
      r = std::min(r, 200L);
      limit = int(((r - 111) / 2 + 89) / (r - 111));
      scale = 112;
      used = 89 / limit + 111;
    }
  } else {
    const int lo = st->mpeg2 ? 2 : 4;
    if (r < lo) {
      scale = used = lo;
    } else if (r <= 62) {
      scale = used = int(r) & ~1;
    } else {
      r = std::min(r, 100L);
      limit = int(((r - 62) / 2 + 38) / (r - 62));
      scale = 62;
      used = 38 / limit + 62;
    }
  }
  limit = std::clamp(limit, 1, 64);
  if (commit) {
    rc.wanted_sum = W;
    rc.used_sum += used;
    rc.coeff_limit = limit;
  }
  if (used_value) *used_value = used;
  return scale;
}

}  // namespace mve
