// Layer III quantisation: the budget of a granule from the bit reservoir,
// the start step, the binary search, the inner loop that fits the Huffman
// bits and the outer loop that amplifies the bands whose noise is too high;
// and the reservoir kept across frames.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/l3enc/mae_l3.h"

namespace {

constexpr int kMaxValue = 8205;  // largest value tables 23 and 31 can code
constexpr int kMaxStep = 45;     // global_gain 255

struct Pow43 {
  double v[kMaxValue + 2];
  Pow43() {
    for (int i = 0; i < kMaxValue + 2; ++i) v[i] = std::pow(static_cast<double>(i), 4.0 / 3.0);
  }
};
const Pow43& pow43() {
  static const Pow43 t;
  return t;
}

// Quantises with step q from the precomputed |x|^0.75; returns the largest
// value (values above the limit are clamped there, and the caller rejects the
// step).
int quantize(const double* x34, int q, int* ix) {
  const double f = std::pow(2.0, -0.1875 * q);
  int m = 0;
  for (int i = 0; i < 576; ++i) {
    const double v = x34[i] * f + 0.4054;
    int n = v >= kMaxValue + 1 ? kMaxValue + 1 : static_cast<int>(v);
    ix[i] = n;
    if (n > m) m = n;
  }
  return m;
}

struct Band {
  int start, width;
};

// The bands that carry scale factors, in the order of xmin and of the scale
// factors: 21 long bands, or 12 short bands of three windows (index 3j + w).
int bands_of(const mae_l3_state* st, bool is_short, Band* out) {
  const mae_l3_bands& b = st->bands;
  if (!is_short) {
    for (int j = 0; j < 21; ++j) out[j] = {b.l[j], b.l[j + 1] - b.l[j]};
    return 21;
  }
  for (int j = 0; j < 12; ++j) {
    const int w = b.s[j + 1] - b.s[j];
    for (int win = 0; win < 3; ++win) out[3 * j + win] = {3 * b.s[j] + win * w, w};
  }
  return 36;
}

int& sf_of(mae_l3_scalefac* sf, bool is_short, int k) {
  return is_short ? sf->s[k / 3][k % 3] : sf->l[k];
}

void scale_band(double* xr, double* x34, const Band& b, double factor) {
  const double f34 = std::pow(factor, 0.75);
  for (int i = b.start; i < b.start + b.width; ++i) {
    xr[i] *= factor;
    x34[i] *= f34;
  }
}

}  // namespace

void mae_l3_quant_tables() { pow43(); }

void mae_l3_reservoir_frame_start(mae_l3_state* st, int frame_bits) {
  int m = frame_bits > 7680 ? 0 : 7680 - frame_bits;
  const int cap = st->mpeg1 ? 4088 : 2040;
  if (m > cap) m = cap;
  st->res_max = m;
  st->drain_bits = 0;
}

int mae_l3_max_bits(const mae_l3_state* st, double pe, int mean_bits, int channels) {
  const int mean = mean_bits / channels;
  int max = mean < 4095 ? mean : 4095;
  if (st->res_max == 0) return max;
  const int more = static_cast<int>(pe * 3.1 - mean);
  int add = 0;
  if (more > 100) add = std::min(st->res_size * 6 / 10, more);
  const int over = st->res_size - st->res_max * 8 / 10;
  max += add > over ? add : over;
  return max > 4095 ? 4095 : max;
}

void mae_l3_reservoir_adjust(mae_l3_state* st, int part2_3_length, int mean_bits, int channels) {
  st->res_size += mean_bits / channels - part2_3_length;
}

void mae_l3_reservoir_frame_end(mae_l3_state* st, int mean_bits, int channels) {
  if (channels == 2 && (mean_bits & 1)) st->res_size += 1;
  int over = st->res_size > st->res_max ? st->res_size - st->res_max : 0;
  st->res_size -= over;
  const int rem = st->res_size % 8;
  over += rem;
  st->res_size -= rem;
  if (over == 0) return;
  // The overflow is written as stuffing inside the granules, the rest after
  // the main data.
  mae_l3_gr_info& first = st->side.gr[0][0];
  if (first.part2_3_length + over < 4095) {
    first.part2_3_length += over;
    return;
  }
  for (int gr = 0; gr < st->granules && over > 0; ++gr)
    for (int ch = 0; ch < channels && over > 0; ++ch) {
      mae_l3_gr_info& gi = st->side.gr[gr][ch];
      const int room = 4095 - gi.part2_3_length;
      const int take = room < over ? room : over;
      gi.part2_3_length += take;
      over -= take;
    }
  st->drain_bits = over;
}

int mae_l3_start_step(const double* xr) {
  double sum_log = 0, sum_sq = 0;
  for (int i = 0; i < 576; ++i) {
    const double sq = xr[i] * xr[i];
    if (sq > 0) sum_log += std::log(sq);
    sum_sq += sq;
  }
  const double m1 = sum_log / 576, m2 = std::log(sum_sq / 576);
  const int c = static_cast<int>(std::lround(8 * (m1 - m2)));
  return c < -100 ? -170 : c - 70;
}

int mae_l3_outer_loop(mae_l3_state* st, double* xr, int max_bits, double xmin_l[21],
                      double xmin_s[12][3], int gr, int ch) {
  mae_l3_gr_info* gi = &st->side.gr[gr][ch];
  mae_l3_scalefac* sf = &st->sf[gr][ch];
  int* ix = st->ix[gr][ch];
  const bool is_short = gi->window_switching_flag && gi->block_type == 2;
  Band bands[36];
  const int nb = bands_of(st, is_short, bands);
  double xmin[36];
  for (int k = 0; k < nb; ++k) xmin[k] = is_short ? xmin_s[k / 3][k % 3] : xmin_l[k];

  double x34[576];
  for (int i = 0; i < 576; ++i) x34[i] = std::pow(std::fabs(xr[i]), 0.75);

  // Granule 1 bands whose scale factors are shared with granule 0 take them
  // (and granule 0's pre-emphasis) before the first quantisation, so that
  // every quantisation is done on the scale the decoder will use.
  const int* scfsi = st->side.scfsi[ch];
  const bool shares =
      st->mpeg1 && gr == 1 && !is_short && (scfsi[0] | scfsi[1] | scfsi[2] | scfsi[3]);
  bool protected_band[21] = {};
  if (shares) {
    static const int group_start[5] = {0, 6, 11, 16, 21};
    const mae_l3_scalefac& sf0 = st->sf[0][ch];
    gi->preflag = st->side.gr[0][ch].preflag;
    for (int g = 0; g < 4; ++g)
      for (int b = group_start[g]; b < group_start[g + 1]; ++b) protected_band[b] = scfsi[g] != 0;
    for (int b = 0; b < 21; ++b) {
      const int amp = (protected_band[b] ? sf0.l[b] : 0) + (gi->preflag ? mad_l3_pretab[b] : 0);
      if (protected_band[b]) sf->l[b] = sf0.l[b];
      if (amp) {
        scale_band(xr, x34, bands[b], std::pow(2.0, amp / 2.0));
        xmin[b] *= std::pow(2.0, amp);
      }
    }
  }

  const Pow43& p43 = pow43();
  mae_l3_gr_info saved_gi = *gi;
  mae_l3_scalefac saved_sf = *sf;
  int saved_ix[576];
  int saved_bits = 0;
  int bits = 0;
  for (int iter = 1;; ++iter) {
    mae_l3_scalefac_bits(st, gr, ch);
    if (iter == 1) {
      int top = 200, bot = mae_l3_start_step(xr), next = bot;
      for (;;) {
        const int prev = next;
        next = (top + bot) / 2;
        bits = quantize(x34, next, ix) > 8192 ? 100000 : mae_l3_count_bits(ix, gi, st->bands);
        if (bits > max_bits)
          bot = next;
        else
          top = next;
        if (bits == max_bits || std::abs(prev - next) <= 1) break;
      }
      gi->step = next > kMaxStep ? kMaxStep : next;
    }
    // Inner loop: the finest step whose Huffman bits fit.
    const int budget = max_bits - gi->part2_length;
    int q = gi->step - 1;
    for (;;) {
      ++q;
      if (quantize(x34, q, ix) > kMaxValue && q < kMaxStep) continue;
      bits = mae_l3_count_bits(ix, gi, st->bands);
      if (bits <= budget || q >= kMaxStep) break;
    }
    gi->step = q;
    if (bits > budget) {
      // Even the coarsest step does not fit: keep what the previous
      // iteration coded, or code nothing, so that the granule never takes
      // more than its budget from the reservoir.
      if (iter == 1) {
        std::memset(saved_ix, 0, sizeof saved_ix);
        saved_bits = mae_l3_count_bits(saved_ix, gi, st->bands);
        saved_gi = *gi;
        saved_sf = *sf;
      }
      break;
    }
    // Noise of each band against what it may carry.
    const double qs = std::pow(2.0, q / 4.0);
    bool over[36];
    int over_count = 0;
    for (int k = 0; k < nb; ++k) {
      double d = 0;
      for (int i = bands[k].start; i < bands[k].start + bands[k].width; ++i) {
        const double e = std::fabs(xr[i]) - p43.v[ix[i]] * qs;
        d += e * e;
      }
      d /= bands[k].width;
      over[k] = d > xmin[k];
      over_count += over[k];
    }
    saved_gi = *gi;
    saved_sf = *sf;
    std::memcpy(saved_ix, ix, sizeof saved_ix);
    saved_bits = bits;

    // Pre-emphasis of the top long bands when all of them are too noisy.
    if (!is_short && !shares && !gi->preflag && over[17] && over[18] && over[19] && over[20]) {
      gi->preflag = 1;
      for (int b = 0; b < 21; ++b)
        if (mad_l3_pretab[b]) {
          xmin[b] *= std::pow(2.0, mad_l3_pretab[b]);
          scale_band(xr, x34, bands[b], std::pow(2.0, mad_l3_pretab[b] / 2.0));
        }
    }
    int amplified = 0;
    for (int k = 0; k < nb; ++k) {
      if (!over[k] || (!is_short && protected_band[k])) continue;
      xmin[k] *= 2;
      ++sf_of(sf, is_short, k);
      scale_band(xr, x34, bands[k], M_SQRT2);
      ++amplified;
    }
    bool all_nonzero = true;
    for (int k = 0; k < nb; ++k)
      if (sf_of(sf, is_short, k) == 0) all_nonzero = false;
    if (all_nonzero || amplified == 0 || over_count == 0 || !mae_l3_scalefac_bits(st, gr, ch) ||
        gi->part2_length > max_bits)
      break;
  }
  *gi = saved_gi;
  *sf = saved_sf;
  std::memcpy(ix, saved_ix, sizeof saved_ix);
  mae_l3_scalefac_bits(st, gr, ch);
  gi->part2_3_length = gi->part2_length + saved_bits;
  return gi->part2_3_length;
}
