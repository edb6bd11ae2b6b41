// The layer III analysis of one granule and channel: a 1024-point spectrum
// for the long-block thresholds, three 256-point spectra for tonality and
// short blocks, spreading over partitions of a third of a critical band, the
// perceptual entropy and the block-type decision. Its results are handed out
// one call late, which gives the block switching its look-ahead.
#include <cmath>
#include <cstring>

#include "audio/l3enc/mae_l3.h"
#include "audio/psy_tables.h"

namespace {

constexpr double kPeSwitch = 1800.0;

double bark(double f) {
  if (f <= 100) return f / 100;
  for (int n = 1; n < 26; ++n)
    if (f <= mae_bark_edges[n + 1])
      return n + (f - mae_bark_edges[n]) / (mae_bark_edges[n + 1] - mae_bark_edges[n]);
  return 26;
}

// Threshold in quiet at frequency f, read from the 44.1 kHz row (which is on
// the scale of a 1024-point spectrum) by linear interpolation.
double quiet_threshold(double f) {
  const float* row = mae_abs_threshold(0);
  const double pos = f * 1024.0 / 44100.0;
  if (pos >= 512) return row[512];
  const int i = static_cast<int>(pos);
  const double a = pos - i;
  return row[i] * (1 - a) + row[i + 1] * a;
}

// Groups the lines 0..lines-1 (line spacing df Hz) into partitions no wider
// than a third of a critical band; returns their number.
int make_partitions(int lines, double df, int* part_of, double* numlines, double* bval) {
  int n = 0;
  double first_z = 0, zsum = 0;
  for (int k = 0; k < lines; ++k) {
    const double z = bark(k * df);
    if (k == 0 || (z - first_z > 0.33 && n < 64)) {
      if (k > 0) bval[n - 1] = zsum / numlines[n - 1];
      first_z = z;
      zsum = 0;
      numlines[n] = 0;
      ++n;
    }
    part_of[k] = n - 1;
    numlines[n - 1] += 1;
    zsum += z;
  }
  bval[n - 1] = zsum / numlines[n - 1];
  return n;
}

void make_spreading(int n, const double* bval, double (*s)[64], double* norm) {
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int j = 0; j < n; ++j) {
      const double t = (bval[i] - bval[j]) * (j < i ? 1.5 : 3.0);
      const double x = (t >= 0.5 && t <= 2.5) ? 8 * ((t - 0.5) * (t - 0.5) - 2 * (t - 0.5)) : 0.0;
      const double u =
          15.811389 + 7.5 * (t + 0.474) - 17.5 * std::sqrt(1 + (t + 0.474) * (t + 0.474));
      s[i][j] = u <= -60 ? 0.0 : std::pow(10.0, (x + u) / 10);
      sum += s[i][j];
    }
    norm[i] = sum > 0 ? 1 / sum : 0;
  }
}

// Weight of each partition in a band of lines [a, b) of a spectrum whose
// lines are centred on the partition lines: the overlap of the band with each
// line, summed per partition and divided by the partition's width.
void make_band_weights(double a, double b, int lines, const int* part_of, const double* numlines,
                       double* w) {
  for (int p = 0; p < 64; ++p) w[p] = 0;
  for (int k = 0; k < lines; ++k) {
    const double lo = k - 0.5, hi = k + 0.5;
    const double ov = std::fmin(hi, b) - std::fmax(lo, a);
    if (ov > 0) w[part_of[k]] += ov / numlines[part_of[k]];
  }
}

void setup(mae_l3_psy* p, const mae_instance* e, const mae_l3_bands& bands) {
  const double fs = e->table_rate;
  p->npart_l = make_partitions(513, fs / 1024, p->part_l, p->numlines_l, p->bval_l);
  p->npart_s = make_partitions(129, fs / 256, p->part_s, p->numlines_s, p->bval_s);
  for (int i = 0; i < p->npart_l; ++i) {
    int r = static_cast<int>(p->bval_l[i] + 0.5);
    if (r > 29) r = 29;
    p->minval_l[i] = mae_min_snr[r];
    p->qthr_l[i] = 0;
  }
  for (int k = 0; k < 513; ++k) p->qthr_l[p->part_l[k]] += quiet_threshold(k * fs / 1024);
  for (int i = 0; i < p->npart_s; ++i) {
    p->qthr_s[i] = 0;
    p->snr_s[i] = p->bval_s[i] < 13 ? -8.24 : -4.5;
  }
  // A 256-point line holds a quarter of the noise energy of a 1024-point one.
  for (int k = 0; k < 129; ++k) p->qthr_s[p->part_s[k]] += quiet_threshold(k * fs / 256) / 4;
  make_spreading(p->npart_l, p->bval_l, p->spread_l, p->norm_l);
  make_spreading(p->npart_s, p->bval_s, p->spread_s, p->norm_s);
  // MDCT line i of a long block sits at (i + 0.5) fs / 1152, FFT line k at
  // k fs / 1024; short blocks: fs / 384 against fs / 256.
  for (int j = 0; j < 21; ++j)
    make_band_weights(bands.l[j] * 1024.0 / 1152, bands.l[j + 1] * 1024.0 / 1152, 513, p->part_l,
                      p->numlines_l, p->band_w_l[j]);
  for (int j = 0; j < 12; ++j)
    make_band_weights(bands.s[j] * 256.0 / 384, bands.s[j + 1] * 256.0 / 384, 129, p->part_s,
                      p->numlines_s, p->band_w_s[j]);
  for (int i = 0; i < 1024; ++i)
    p->hann_l[i] = 16384.0 * (1.0 - std::cos((i - 0.5) * 2 * M_PI / 1024));
  for (int i = 0; i < 256; ++i)
    p->hann_s[i] = 16384.0 * (1.0 - std::cos((i - 0.5) * 2 * M_PI / 256));
  p->initialised = 1;
}

double band_ratio(const double* w, int n, const double* eb, const double* thr) {
  double en = 0, thm = 0;
  for (int p = 0; p < n; ++p)
    if (w[p] > 0) {
      en += w[p] * eb[p];
      thm += w[p] * thr[p];
    }
  return en > 0 ? thm / en : 0.0;
}

}  // namespace

void mae_l3_psy_call(mae_l3_state* st, mae_instance* e, const float* ring, uint32_t start, int ch,
                     mae_l3_analysis* out) {
  mae_l3_psy* p = &st->psy;
  if (!p->initialised) setup(p, e, st->bands);
  // The previous call's results go out first.
  std::memcpy(out->ratio_l, p->ratio_l[ch], sizeof out->ratio_l);
  std::memcpy(out->ratio_s, p->ratio_s[ch], sizeof out->ratio_s);

  double fl[2048];
  double fs3[3][512];
  mae_fft(ring, start, p->hann_l, fl, 1024);
  for (int w = 0; w < 3; ++w) mae_fft(ring, (start + 256 + 128 * w) & 2047, p->hann_s, fs3[w], 256);

  double energy[513], c[513];
  for (int k = 0; k < 513; ++k) energy[k] = fl[2 * k] * fl[2 * k] + fl[2 * k + 1] * fl[2 * k + 1];
  // Unpredictability of the lowest lines from the two previous long spectra.
  const int t = p->toggle[ch];
  for (int k = 0; k < 6; ++k) {
    const double re = fl[2 * k], im = fl[2 * k + 1];
    const double r = std::sqrt(energy[k]), phi = std::atan2(im, re);
    const double r1 = p->r_hist[ch][t][k], r2 = p->r_hist[ch][t ^ 1][k];
    const double f1 = p->phi_hist[ch][t][k], f2 = p->phi_hist[ch][t ^ 1][k];
    const double rp = 2 * r1 - r2, fp = 2 * f1 - f2;
    const double den = r + std::fabs(rp);
    c[k] = den != 0 ? std::hypot(re - rp * std::cos(fp), im - rp * std::sin(fp)) / den : 0.0;
    p->r_hist[ch][t ^ 1][k] = r;  // the older slot becomes the newest
    p->phi_hist[ch][t ^ 1][k] = phi;
  }
  p->toggle[ch] = t ^ 1;
  // Lines 6..205 from the middle short spectrum against the outer two.
  for (int i = 2; i < 52; ++i) {
    const double* x0 = fs3[0] + 2 * i;
    const double* x1 = fs3[1] + 2 * i;
    const double* x2 = fs3[2] + 2 * i;
    const double r0 = std::hypot(x0[0], x0[1]), r1 = std::hypot(x1[0], x1[1]),
                 r2 = std::hypot(x2[0], x2[1]);
    const double rp = 2 * r0 - r2;
    const double fp = 2 * std::atan2(x0[1], x0[0]) - std::atan2(x2[1], x2[0]);
    const double den = r1 + std::fabs(rp);
    const double cv =
        den != 0 ? std::hypot(x1[0] - rp * std::cos(fp), x1[1] - rp * std::sin(fp)) / den : 0.0;
    for (int k = 4 * i - 2; k <= 4 * i + 1; ++k) c[k] = cv;
  }
  for (int k = 206; k < 513; ++k) c[k] = 0.4;

  const int np = p->npart_l;
  double eb[64] = {}, cw[64] = {}, thr[64];
  for (int k = 0; k < 513; ++k) {
    eb[p->part_l[k]] += energy[k];
    cw[p->part_l[k]] += energy[k] * c[k];
  }
  double pe = 0;
  for (int i = 0; i < np; ++i) {
    double ecb = 0, ct = 0;
    for (int j = 0; j < np; ++j) {
      ecb += p->spread_l[i][j] * eb[j];
      ct += p->spread_l[i][j] * cw[j];
    }
    const double cb = ecb != 0 ? ct / ecb : 0.0;
    double tbb = -0.299 - 0.43 * std::log(cb > 0.01 ? cb : 0.01);
    tbb = tbb < 0 ? 0 : tbb > 1 ? 1 : tbb;
    const double snr = std::fmax(p->minval_l[i], 6 * (1 - tbb) + 29 * tbb);
    const double nb = ecb * p->norm_l[i] * std::pow(10.0, -snr / 10);
    thr[i] =
        std::fmax(std::fmin(nb, std::fmin(2 * p->nb1[ch][i], 16 * p->nb2[ch][i])), p->qthr_l[i]);
    p->nb2[ch][i] = p->nb1[ch][i];
    p->nb1[ch][i] = nb;
    const double l = std::log((thr[i] + 1) / (eb[i] + 1));
    if (l < 0) pe -= p->numlines_l[i] * l;
  }
  out->pe = pe;

  int& s = p->next_type[ch];
  if (pe < kPeSwitch) {
    out->block_type = s;
    s = s == 2 ? 3 : 0;
  } else {
    if (s == 0) s = 1;
    if (s == 3) s = 2;
    out->block_type = s;
    s = 2;
  }

  // Ratios for the next call.
  if (pe < kPeSwitch) {
    for (int j = 0; j < 21; ++j) p->ratio_l[ch][j] = band_ratio(p->band_w_l[j], np, eb, thr);
  } else {
    const int ns = p->npart_s;
    for (int w = 0; w < 3; ++w) {
      double ebs[64] = {}, thrs[64];
      for (int k = 0; k < 129; ++k) {
        const double* x = fs3[w] + 2 * k;
        ebs[p->part_s[k]] += x[0] * x[0] + x[1] * x[1];
      }
      for (int i = 0; i < ns; ++i) {
        double ecb = 0;
        for (int j = 0; j < ns; ++j) ecb += p->spread_s[i][j] * ebs[j];
        thrs[i] = std::fmax(ecb * p->norm_s[i] * std::pow(10.0, p->snr_s[i] / 10), p->qthr_s[i]);
      }
      for (int j = 0; j < 12; ++j) p->ratio_s[ch][j][w] = band_ratio(p->band_w_s[j], ns, ebs, thrs);
    }
  }
}
