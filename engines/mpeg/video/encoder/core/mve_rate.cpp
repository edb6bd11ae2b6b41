// Rate control: a virtual-buffer controller with per-type complexities, the
// VBV model of the decoder's buffer, adaptive quantisation and the
// quantiser rounding with error diffusion.
#include <cmath>
#include <cstdio>

#include "mve_state.h"
#include "support/dbg.h"
#include "video/common/vlc_tables.h"

namespace mve {
namespace {

double arrivals(const State* st, int64_t fields) {
  return double(st->bit_rate) * st->period120 * double(fields) / 240000.0;
}

bool quiet(const State* st) { return st->forced_pass || !st->output_pass; }

}  // namespace

int quant_code(int q_scale_type, int scale) {
  if (!q_scale_type) return scale / 2;
  for (int c = 1; c < 32; ++c)
    if (mpv_non_linear_qscale[c] == scale) return c;
  return 31;
}

double vbv_occupancy(const State* st, int64_t fields) {
  return st->rc.vbv_start + arrivals(st, fields) - double(st->rc.pic_start_bit);
}

void rate_start_pass(State* st) {
  Rate& rc = st->rc;
  rc = Rate{};
  // 0 constant rate, 1 one-pass variable rate, 2 constant quality, 3 the
  // analysis pass and 4 the distribution passes of a multi-pass run.
  if (!st->have_vbr)
    rc.mode = 0;
  else if (st->passes > 1)
    rc.mode = st->pass == 0 ? 3 : 4;
  else
    rc.mode = st->vbr.passes == 0 ? 2 : 1;
  const double units = double(st->vbv_units) * 16384.0;
  if (rc.mode == 0) {
    rc.vbv_size = std::min(double(st->bit_rate) * 65534.0 / 90000.0, units);
    rc.vbv_initial = std::floor(rc.vbv_size * 28.0 / 32.0);
  } else {
    rc.vbv_size = units;
    rc.vbv_initial = units;
  }
  rc.vbv_start =
      st->splice.initial_vbv_bits > 0 ? double(st->splice.initial_vbv_bits) : rc.vbv_initial;
  rc.vbv_fullness = rc.vbv_start;
  for (int t = 1; t <= 3; ++t) rc.mean_quant[t] = 0;
}

void rate_plan_group(State* st, bool rest_of_input) {
  Rate& rc = st->rc;
  const double R = st->bit_rate;
  const int64_t F = st->group_fields;
  const int64_t E = st->coded_field + F;
  const double r = std::max(1.005, 30000.0 / R + 1.0);
  const int q_max = st->q_scale_type == 0 ? 100 : 200;
  rc.end_fill = false;
  // A final occupancy asked for by the splice node: the last group is
  // coded to an exact size window. Not in the analysis pass of a multi-pass
  // run, whose groups are measured at their own quantiser.
  const double O = st->splice.final_vbv_bits;
  rc.end_fill = rest_of_input && O > 0 && rc.mode != 3;
  if (rc.end_fill) st->params.flags |= mve_end_fill;
  rc.window_lo = 0;
  rc.window_hi = 1e300;
  if (rc.mode == 0) {
    if (rc.end_fill) {
      const double T = vbv_occupancy(st, E) - O;
      rc.window_hi = std::floor(T / 8) * 8;
      rc.window_lo = std::ceil(T / std::max(1.005, 60000.0 / R + 1.0));
      rc.gop_target = (rc.window_hi + rc.window_lo) / 2;
    } else {
      rc.gop_target = vbv_occupancy(st, E) - (rc.vbv_initial + 3.0 * rc.vbv_fullness) / 4.0;
      rc.window_hi = rc.gop_target * r;
      rc.window_lo = std::ceil(rc.gop_target / r);
    }
    rc.gop_floor = 0;
  } else {
    double G = arrivals(st, F);
    if (rc.end_fill) {
      G += rc.vbv_fullness - O;
      rc.window_hi = G;
      G = G * 199.0 / 200.0;
    } else {
      G += (rc.vbv_fullness - rc.vbv_initial) / 4.0;
    }
    const double min_rate = rc.mode == 3 ? 0.0 : double(st->vbr.min_rate);
    const double Mmin = min_rate * st->period120 * double(F) / 240000.0;
    const double K = Mmin * 65.0 / 64.0;
    if (rc.mode == 2) {
      rc.gop_target = G;
      rc.gop_floor = K;
    } else if (rc.mode == 4) {
      const size_t g = size_t(st->group_index);
      const double share = g < st->mp_shares.size() ? st->mp_shares[g] : 0.0;
      rc.gop_target = st->mp_remaining_share > 0 ? (st->mp_budget - double(rc.pic_start_bit)) *
                                                       share / st->mp_remaining_share
                                                 : G;
      st->mp_remaining_share -= share;
      rc.gop_target = std::min(rc.gop_target, G);
      rc.gop_floor = rc.gop_target;
    } else {
      const double A =
          double(st->avg_rate) * st->period120 * double(E) / 240000.0 - double(rc.pic_start_bit);
      rc.gop_target =
          std::min(G, A + 8.0 * st->vbr.excess_bytes - rc.vbv_initial + rc.vbv_fullness);
      rc.gop_floor = std::max(std::min(G, A - 8.0 * st->vbr.margin_bytes), K);
    }
    if (rc.end_fill) rc.window_lo = Mmin;
  }
  // A group target below one bit a macroblock a picture is meaningless; the
  // picture rules below keep each picture above its floor anyway.
  rc.gop_target = std::max(rc.gop_target, double(st->group.size()) * 32.0);
  for (int t = 1; t <= 3; ++t)
    rc.reaction[t] = rc.end_fill ? 90.0 / rc.gop_target
                                 : 15.5 * (27e6 / st->frame_period) / double(st->params.bit_rate);

  double cx[4];
  if (!st->group_has_cut && rc.have_last) {
    for (int t = 1; t <= 3; ++t) cx[t] = rc.last_complexity[t];
    if (cx[2] <= 0) cx[2] = cx[1] * 52.0 / 92.0;
    if (cx[3] <= 0) cx[3] = cx[1] * 19.2 / 92.0;
  } else {
    cx[1] = R * 5.5 / 92.0;
    cx[2] = R * 3.25 / 92.0;
    cx[3] = R * 1.2 / 92.0;
    double q0 = rc.mode == 2 ? double(st->fixed_quant)
                             : double(st->width) * st->height * 3.5 / rc.gop_target *
                                   double(st->group.size());
    const double cap = 0.6 * q_max;
    rc.mean_quant[1] = rc.mean_quant[2] = std::min(q0, cap);
    rc.mean_quant[3] = std::min(2.0 * q0, cap);
  }
  if (cx[1] <= 0) cx[1] = R * 5.5 / 92.0;
  // Stuffing is counted per group: what the groups before stuffed is in the
  // buffer model already.
  rc.stuffing = 0;
  rc.weight_total = 0;
  for (GroupPic& gp : st->group) {
    const Slot* s = gp.slot;
    // A frame picture counts twice its type; a field-coded frame has one
    // record a field.
    if (s->field_pic) {
      gp.weight[0] = cx[s->type];
      gp.weight[1] = cx[s->type2 ? s->type2 : s->type];
    } else {
      gp.weight[0] = 2 * cx[s->type];
      gp.weight[1] = 0;
    }
    rc.weight_total += gp.weight[0] + gp.weight[1];
  }
  rc.all_max_quant = true;
}

void rate_start_group_pass(State* st, int pass_index) {
  Rate& rc = st->rc;
  if (pass_index > 0) {
    const double R = st->bit_rate;
    const double K = R <= 10000000 ? 600000.0 : 600000.0 + (R - 10000000) / 10.0;
    for (int t = 1; t <= 3; ++t) {
      if (rc.mb_count[t]) rc.mean_quant[t] = double(rc.quant_sum[t]) / rc.mb_count[t];
      rc.reaction[t] = std::max(rc.mean_quant[t], 1.0) * (18.0 / 7.0) / K;
    }
    if (pass_index >= 6) {
      const double f = 1.0 / std::max(1.005, 30000.0 / R + 1.0);
      rc.gop_target *= f;
      rc.gop_floor *= f;
    }
  }
  // The ratios of the pass before are what the ratio check of the group's
  // next pass compares with. A type the pass did not code has only the
  // sum's starting value: no ratio to compare with.
  if (rc.complexity_sum[1] > 0 && rc.mb_count[1] > 0) {
    rc.last_ratio_p = rc.mb_count[2] > 0 ? rc.complexity_sum[2] / rc.complexity_sum[1] : 0;
    rc.last_ratio_b = rc.mb_count[3] > 0 ? rc.complexity_sum[3] / rc.complexity_sum[1] : 0;
  } else if (rc.complexity_sum[1] > 0) {
    rc.last_ratio_p = rc.last_ratio_b = 0;
  }
  rc.group_start_bit = rc.pic_start_bit;
  rc.gop_remaining = rc.gop_target - double(rc.stuffing);
  rc.floor_remaining = rc.gop_floor;
  rc.stuffing = 0;
  rc.weight_total = 0;
  for (const GroupPic& gp : st->group) rc.weight_total += gp.weight[0] + gp.weight[1];
  rc.weight_remaining = rc.weight_total;
  for (int t = 1; t <= 3; ++t) {
    rc.complexity_sum[t] = 1;
    rc.mb_count[t] = 0;
    rc.quant_sum[t] = 0;
  }
  rc.ratio_alarm = false;
  rc.all_max_quant = true;
}

void rate_start_picture(State* st, GroupPic* gp, int field, int type, const Slot*) {
  Rate& rc = st->rc;
  const double w = gp->weight[field];
  rc.pic_max_bits = rc.vbv_fullness - 3.0 / 32.0 * rc.vbv_size;
  rc.pic_min_bits = 0;
  if (rc.mode == 0)
    rc.pic_min_bits = vbv_occupancy(st, st->coded_field + rc.pic_fields) - rc.vbv_size;
  rc.pic_target = rc.weight_remaining > 0 ? rc.gop_remaining * w / rc.weight_remaining : 0;
  if (rc.mode == 1 || rc.mode == 2) {
    rc.pic_target = std::min(rc.pic_target, rc.pic_max_bits);
    double floor_share = rc.weight_remaining > 0 ? rc.floor_remaining * w / rc.weight_remaining : 0;
    floor_share = std::min(floor_share, rc.pic_max_bits);
    if (floor_share >= rc.pic_target) rc.pic_target = floor_share + 1;
    rc.min_quant = double(st->fixed_quant) * (type == kB ? 2 : 1);
    rc.floor_per_mb = floor_share / st->pic_mbs;
  } else {
    const double fps = 27e6 / st->frame_period;
    if (!rc.end_fill)
      rc.pic_target = std::max(rc.pic_target, std::round(st->params.bit_rate / (fps * 8.0)));
    rc.pic_target = std::min(rc.pic_target, rc.pic_max_bits);
    rc.min_quant = 0;
    rc.floor_per_mb = 0;
  }
  rc.pic_target = std::max(rc.pic_target, 32.0);
  rc.reaction_param = rc.reaction[type];
  rc.virtual_fullness = rc.mean_quant[type] / rc.reaction_param;
  rc.fixed_quant = rc.virtual_fullness * rc.reaction_param;
  if (!st->mpeg2)
    rc.q_scale_type = 0;
  else if (st->q_scale_type >= 0)
    rc.q_scale_type = st->q_scale_type;
  else
    rc.q_scale_type = (rc.fixed_quant < 10 || rc.fixed_quant > 40) ? 1 : 0;
  const double L = rc.q_scale_type ? 78.4 : 43.4;
  rc.aq = !(rc.fixed_quant <= 8 || rc.fixed_quant >= L);
  rc.aq_strength = rc.aq ? std::min({rc.fixed_quant / 8.0, L / rc.fixed_quant, 2.0}) : 0;
  rc.mb_target = rc.pic_target / st->pic_mbs;
  rc.pace_limit = rc.pic_max_bits / st->pic_mbs;
  rc.wanted_sum = 0;
  rc.used_sum = 0;
  rc.coeff_limit = 64;
}

bool rate_recode_first_i = false;

bool rate_end_picture(State* st, GroupPic* gp, int field, int type, int64_t bits, int tries,
                      int group_pass, bool i_only) {
  Rate& rc = st->rc;
  const int mbs = st->pic_mbs;
  const double m = double(rc.used_sum) / mbs;
  double e = double(rc.used_sum) * double(bits) / mbs;
  const double h = rc.q_scale_type || st->q_scale_type < 0 ? 200.0 : 100.0;
  if (type == kB) e *= m * m * m * 0.5 / (h * h * h) + 0.5;
  const double vf_before = rc.virtual_fullness;
  double vf = vf_before + double(bits) - rc.pic_target;
  if (rc.mode != 1 && rc.mode != 2) {
    vf = std::max(vf, 0.0);
  } else if (double(bits) < rc.pic_target) {
    vf = m / rc.reaction_param;
  }
  const int q_min = rc.q_scale_type ? 1 : st->mpeg2 ? 2 : 4;
  // The largest used value, reached through the coefficient limit beyond
  // the largest scale.
  const int q_max = rc.q_scale_type ? 200 : 100;
  if (rate_recode_first_i && type == kI && tries == 0) {
    rc.mean_quant[type] = rc.reaction_param * std::max(vf, 1.0);
    return false;
  }
  if (type == kI && group_pass > (i_only ? 5 : 6) && tries < 15) {
    const double lo = i_only ? 0.98 : 0.95, hi = i_only ? 1.02 : 1.05;
    if ((double(bits) < lo * rc.pic_target && m > q_min) ||
        (double(bits) > hi * rc.pic_target && m < q_max)) {
      rc.mean_quant[type] = rc.reaction_param * vf;
      return false;
    }
  }
  rc.virtual_fullness = vf;
  rc.mean_quant[type] = rc.reaction_param * vf;
  // The picture's bits leave the group's budget.
  rc.gop_remaining -= double(bits);
  rc.floor_remaining -= double(bits);
  rc.weight_remaining -= gp->weight[field];
  gp->weight[field] = std::max(1.0, std::round(e / 8.0));
  rc.complexity_sum[type] += gp->weight[field];
  rc.mb_count[type] += mbs;
  rc.quant_sum[type] += rc.used_sum;
  if (m < q_max) rc.all_max_quant = false;
  return true;
}

void rate_end_group_pass(State* st, int group_pass) {
  Rate& rc = st->rc;
  // Every pass is compared with the pass before it, the first pass of a
  // group with the last pass of the group before: a group whose mix of
  // complexities moved is coded again, and its later passes steer with the
  // reaction of the quantisers they measured. Only the types this pass
  // coded, with an I picture to relate them to: a group of I pictures alone
  // has no ratio, and recoding it for the starting values of the sums would
  // change nothing. A type with no ratio before (the first group of a pass,
  // or the first group with pictures of that type) always leaves the
  // empty range: that group was planned from the rate's guesses alone and
  // is coded again from what it measured.
  if (group_pass < 7 && rc.mb_count[1] > 0) {
    const double t = st->preset.tolerance;
    const double lo = 1000.0 / (t + 1000.0), hi = (t + 1000.0) / 1000.0;
    auto leaves = [&](int type, double last) {
      if (rc.mb_count[type] == 0) return false;
      const double r = rc.complexity_sum[type] / rc.complexity_sum[1];
      return r < lo * last || r > hi * last;
    };
    if (leaves(2, rc.last_ratio_p) || leaves(3, rc.last_ratio_b)) rc.ratio_alarm = true;
  }
}

void rate_keep_group_complexity(State* st) {
  Rate& rc = st->rc;
  double sum[4] = {}, n[4] = {};
  for (const GroupPic& gp : st->group) {
    const Slot* s = gp.slot;
    if (s->field_pic) {
      sum[s->type] += gp.weight[0];
      sum[s->type2] += gp.weight[1];
      n[s->type] += 1;
      n[s->type2] += 1;
    } else {
      sum[s->type] += gp.weight[0];
      n[s->type] += 2;
    }
  }
  for (int t = 1; t <= 3; ++t) rc.last_complexity[t] = n[t] ? sum[t] / n[t] : 0;
  rc.have_last = true;
}

int vbv_delay_for(State* st, int64_t bits_before, uint32_t* flags) {
  Rate& rc = st->rc;
  if (rc.mode != 0) return 0xFFFF;
  const double occ = vbv_occupancy(st, st->coded_field);
  double d = (occ - double(bits_before) + 13.0) * 90000.0 / double(st->bit_rate);
  long v = std::lround(std::floor(d));
  if (v < 0) v = 0;
  if (v >= 0xFFFF && !quiet(st)) {
    dbg_printf("\a\a\a\a\a VBV delay overflow: %d\n", int(v));
    *flags |= mve_io_delay_overflow;
  }
  return int(v);
}

void vbv_after_picture(State* st, int64_t bits, int fields, uint32_t* flags) {
  Rate& rc = st->rc;
  rc.vbv_fullness -= double(bits);
  rc.pic_start_bit += bits;
  st->coded_field += fields;
  if (rc.vbv_fullness < 0 && !quiet(st)) {
    dbg_printf("\a\a\a\a\a\a!!!!!!!!!!!!!!! ----vbv buffer underflow! %d bits",
               int(rc.vbv_fullness));
    *flags |= mve_io_vbv_underflow;
  }
  if (rc.mode == 0) {
    rc.vbv_fullness = vbv_occupancy(st, st->coded_field);
    if (rc.vbv_fullness > rc.vbv_size && !quiet(st)) {
      dbg_printf("\a\a\a\a\a\a VBV buffer overflow: %d, flag = %x\n", int(rc.vbv_fullness), 0);
      *flags |= mve_io_vbv_overflow;
    }
  } else {
    rc.vbv_fullness = std::min(rc.vbv_fullness + arrivals(st, fields), rc.vbv_size);
  }
}

namespace {

// The variance measure of macroblock i of the picture being coded. A field
// picture's macroblock is made of the field blocks of its parity in two
// frame macroblocks, one above the other.
double mb_variance(const State* st, const Slot* s, int parity, int fpfd, int i) {
  const int w = st->mb_w;
  if (parity >= 0) {
    const size_t top = size_t((i / w) * 2 * w + i % w);
    double v = 1e300;
    for (size_t mb : {top, top + size_t(w)})
      for (int c = 0; c < 2; ++c) v = std::min(v, s->mb_field_var[4 * mb + size_t(2 * parity + c)]);
    return v;
  }
  double v = s->mb_var[size_t(i)];
  if (!fpfd)
    for (int k = 0; k < 4; ++k) v = std::min(v, s->mb_field_var[4 * size_t(i) + size_t(k)]);
  return v;
}

}  // namespace

void aq_weights(State* st, const Slot* s, int parity, int fpfd, std::vector<double>* w) {
  const int n = st->pic_mbs;
  w->assign(size_t(n), 1.0);
  if (!st->rc.aq) return;
  const double sgt = st->rc.aq_strength;
  double mean = 0;
  std::vector<double> act(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    act[size_t(i)] = (mb_variance(st, s, parity, fpfd, i) + 4096.0) / 4096.0;
    mean += act[size_t(i)];
  }
  mean /= n;
  std::vector<double> raw(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    raw[size_t(i)] = (mean + sgt * act[size_t(i)]) / (sgt * mean + act[size_t(i)]);
  for (int row = 0; row < n / st->mb_w; ++row)
    for (int c = 0; c < st->mb_w; ++c) {
      const int i = row * st->mb_w + c;
      double v = raw[size_t(i)];
      if (c > 0 && c < st->mb_w - 1) {
        const double l = raw[size_t(i - 1)], r = raw[size_t(i + 1)];
        if ((v < l && v < r) || (v > l && v > r))
          v = std::abs(v - l) <= std::abs(v - r) ? l : r;
        else
          v = std::min(v, 1.25 * std::min(l, r));
      }
      (*w)[size_t(i)] = v;
    }
  double sum = 0;
  for (double v : *w) sum += v;
  if (sum > 0)
    for (double& v : *w) v *= n / sum;
}

}  // namespace mve

namespace mve {

void multipass_distribute(State* st) {
  // The budget of the whole run at the average rate, and each group's share
  // from its complexity in the analysis pass, kept inside the peak and
  // minimum rates.
  int64_t fields = 0;
  double analysis_bits = 0;
  for (const GroupRecord& g : st->mp_groups) fields += g.fields, analysis_bits += g.bits;
  st->mp_budget = double(st->avg_rate) * double(fields) * st->period120 / 240000.0;
  if (st->mp_budget > 0) st->fixed_quant = std::max(1.0, 17.0 * analysis_bits / st->mp_budget);
  std::vector<double>& share = st->mp_shares;
  share.assign(st->mp_groups.size(), 0.0);
  double total = 0;
  for (size_t i = 0; i < share.size(); ++i)
    total += share[i] = std::max(1.0, st->mp_groups[i].complexity);
  for (int round = 0; round < 80 && total > 0; ++round) {
    bool changed = false;
    for (size_t i = 0; i < share.size(); ++i) {
      const double f = double(st->mp_groups[i].fields) * st->period120 / 240000.0;
      const double peak = double(st->bit_rate) * f * 199.0 / 200.0;
      const double low = double(st->vbr.min_rate) * f;
      const double bits = share[i] * st->mp_budget / total;
      if (bits > peak) {
        share[i] = peak * total / st->mp_budget;
        changed = true;
      } else if (bits < low) {
        share[i] = low * total / st->mp_budget;
        changed = true;
      }
    }
    double t = 0;
    for (double v : share) t += v;
    total = t;
    if (!changed) break;
  }
  st->mp_remaining_share = total;
}

}  // namespace mve
