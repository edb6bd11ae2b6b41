// Psychoacoustic model 2 for layers I and II: a 1024-point spectrum per
// block, tonality from the predictability of magnitude and phase, spreading
// over partitions of a third of a critical band, and the signal-to-mask ratio
// of every subband.
#include <cmath>
#include <cstring>

#include "audio/mae.h"
#include "audio/psy_tables.h"

namespace {

struct Fft {
  int bitrev1024[1024];
  double cos1024[512], sin1024[512];
  double hann[1024];
  Fft() {
    for (int i = 0; i < 1024; ++i) {
      int r = 0;
      // Mirrors the ten index bits: 1 becomes 512, 3 becomes 768.
      for (int b = 0; b < 10; ++b) r |= ((i >> b) & 1) << (9 - b);
      bitrev1024[i] = r;
      // A Hann window scaled to a peak near 32768, offset by half a sample.
      hann[i] = 16384.0 * (1.0 - std::cos((i - 0.5) * 2 * M_PI / 1024));
    }
    for (int k = 0; k < 512; ++k) {
      cos1024[k] = std::cos(2 * M_PI * k / 1024);
      sin1024[k] = -std::sin(2 * M_PI * k / 1024);
    }
  }
};
// Built on the first call and shared read-only afterwards.
const Fft& fft_tables() {
  static const Fft t;
  return t;
}

double bark(double f) {
  if (f <= 100) return f / 100;
  // Interpolates linearly between band edges, so a frequency midway between edges n and n + 1
  // gives n + 0.5. Beyond the last edge the result stays at 26.
  for (int n = 1; n < 26; ++n)
    if (f <= mae_bark_edges[n + 1])
      return n + (f - mae_bark_edges[n]) / (mae_bark_edges[n + 1] - mae_bark_edges[n]);
  return 26;
}

void setup_partitions(mae_psy_state* st, double rate) {
  std::memset(st->numlines, 0, sizeof st->numlines);
  std::memset(st->bval, 0, sizeof st->bval);
  int part = 0;
  double first = 0;
  st->partition_of[0] = 0;
  st->numlines[0] = 1;
  double zsum[63] = {0};
  for (int k = 1; k < 513; ++k) {
    const double z = bark(k * rate / 1024);
    // A partition closes once it spans more than 0.33 bark. The cap keeps the index within the
    // 63-entry arrays, and the last partition takes the remaining lines.
    if (z - first > 0.33 && part < 62) {
      ++part;
      first = z;
    }
    st->partition_of[k] = part;
    st->numlines[part] += 1;
    zsum[part] += z;
  }
  st->partitions = part + 1;
  for (int i = 0; i < 63; ++i) st->bval[i] = st->numlines[i] ? zsum[i] / st->numlines[i] : 0;
  for (int i = 0; i < 63; ++i) {
    double sum = 0;
    for (int j = 0; j < 63; ++j) {
      // Positive when partition i lies above the masker j, the side on which masking falls off
      // more slowly.
      const double t = 1.05 * (st->bval[i] - st->bval[j]);
      const double x = t >= 0.5 && t <= 2.5 ? 8 * ((t - 0.5) * (t - 0.5) - 2 * (t - 0.5)) : 0;
      const double u =
          15.811389 + 7.5 * (t + 0.474) - 17.5 * std::sqrt(1 + (t + 0.474) * (t + 0.474));
      st->spread[i][j] = u <= -100 ? 0 : std::pow(10.0, (x + u) / 10);
      sum += st->spread[i][j];
    }
    st->tmn[i] = std::max(15.5 + st->bval[i], 24.5);
    // Undoes the gain of the spreading sum and divides the partition's threshold among its lines.
    // An empty partition gets 0.
    const double norm = st->numlines[i] * sum;
    st->rnorm[i] = norm != 0 ? 1 / norm : 0;
    int rb = static_cast<int>(st->bval[i] + 0.5);
    st->bval_rounded[i] = rb > 29 ? 29 : rb;
  }
  st->initialised = 1;
}

// One block: fills smr[32] from the spectrum of 1024 samples at start.
void block(mae_instance* e, mae_psy_state* st, const float* ring, uint32_t start, int ch, int slot,
           double* smr) {
  double x[2048];
  mae_fft(ring, start, fft_tables().hann, x, 1024);
  double energy[513], eb[63] = {0}, cw[63] = {0};
  // slot holds the newest block and slot ^ 1 the one before. The older is overwritten, so the
  // caller must swap slots before the next block.
  double* r1 = st->hist_r[ch][slot];
  double* r2 = st->hist_r[ch][slot ^ 1];
  double* p1 = st->hist_phi[ch][slot];
  double* p2 = st->hist_phi[ch][slot ^ 1];
  for (int k = 0; k < 513; ++k) {
    const double re = x[2 * k], im = x[2 * k + 1];
    const double en = re * re + im * im, r = std::sqrt(en), phi = std::atan2(im, re);
    // Extends the last two blocks in a straight line: magnitudes 3 then 5 predict 7.
    const double rp = 2 * r1[k] - r2[k], pp = 2 * p1[k] - p2[k];
    const int part = st->partition_of[k];
    if (r + std::fabs(rp) != 0) {
      const double dr = re - rp * std::cos(pp), di = im - rp * std::sin(pp);
      // The normalised distance from the prediction runs from 0 (a steady tone) to 1, weighted by
      // energy.
      cw[part] += en * std::sqrt(dr * dr + di * di) / (r + std::fabs(rp));
    }
    eb[part] += en;
    energy[k] = en;
    // The older slot takes the newest block.
    r2[k] = r;
    p2[k] = phi;
  }
  double nb[63];
  for (int i = 0; i < 63; ++i) {
    double ecb = 0, ct = 0;
    for (int j = 0; j < 63; ++j) {
      ecb += st->spread[i][j] * eb[j];
      ct += st->spread[i][j] * cw[j];
    }
    double cb = ecb != 0 ? ct / ecb : 0;
    cb = cb < 0.05 ? 0.05 : cb > 0.5 ? 0.5 : cb;
    // Maps the clamped unpredictability to a tonality: 0.5 gives 0 (noise), 0.05 gives 1 (tone).
    const double tbb = -std::log10(cb) - 0.301029996;
    const double snr =
        std::max(tbb * st->tmn[i] + (1 - tbb) * 5.5, mae_min_snr[st->bval_rounded[i]]);
    nb[i] = ecb * st->rnorm[i] * std::pow(10.0, -snr / 10);
  }
  double thr[513];
  for (int k = 0; k < 513; ++k) {
    const double v = std::max(nb[st->partition_of[k]], static_cast<double>(st->abs_threshold[k]));
    if (e->layer == 1) {
      // Limits a sudden rise to 32 times the previous block's threshold, which counters pre-echo.
      // The stored value comes from v and not from the limited result.
      thr[k] = std::max(std::min(v, st->store[ch][k]), 0.00316 * v);
      st->store[ch][k] = 32 * v;
    } else {
      thr[k] = v;
    }
  }
  for (int n = 0; n < 32; ++n) {
    double sum_e = 0, sum_t = 0, min_t = 6.0802e13;
    for (int k = 16 * n; k <= 16 * n + 16; ++k) {
      sum_e += energy[k];
      sum_t += thr[k];
      min_t = std::min(min_t, thr[k]);
    }
    // Low subbands use the strictest line for the whole width. With zero energy and a positive
    // threshold the ratio is minus infinity, which l1_need and l2_need answer with 0.
    smr[n] = n < 13 ? 10 * std::log10(sum_e / (17 * min_t)) : 10 * std::log10(sum_e / sum_t);
  }
}

}  // namespace

void mae_fft(const float* ring, uint32_t start, const double* window, double* out, int size) {
  // Radix-2 decimation in time over the bit-reversed input.
  const Fft& t = fft_tables();
  const int bits = size == 1024 ? 10 : 8;
  for (int i = 0; i < size; ++i) {
    // Dropping low bits turns the 10-bit reversal into the 8-bit one used for a size other than
    // 1024: index 1 gives 512 >> 2 = 128.
    int r = t.bitrev1024[i] >> (10 - bits);
    out[2 * r] = ring[(start + static_cast<uint32_t>(i)) & 2047] * window[i];
    out[2 * r + 1] = 0;
  }
  const int step_scale = 1024 / size;
  for (int len = 2; len <= size; len <<= 1) {
    // tw comes to 1024 / len, so the one twiddle table serves both sizes.
    const int half = len / 2, tw = size / len * step_scale;
    for (int base = 0; base < size; base += len)
      for (int j = 0; j < half; ++j) {
        const double wr = t.cos1024[j * tw], wi = t.sin1024[j * tw];
        double* a = out + 2 * (base + j);
        double* b = out + 2 * (base + j + half);
        const double br = b[0] * wr - b[1] * wi, bi = b[0] * wi + b[1] * wr;
        // b is written first because it needs the old a.
        b[0] = a[0] - br;
        b[1] = a[1] - bi;
        a[0] += br;
        a[1] += bi;
      }
  }
}

void mae_psy_model2(mae_instance* e, mae_psy_state* st, const float* ring, uint32_t start, int ch,
                    double* smr) {
  if (!st->initialised) {
    setup_partitions(st, e->table_rate);
    for (auto& row : st->store)
      for (double& v : row) v = 6.0802e13;
  }
  if (e->layer == 1) {
    block(e, st, ring, start, ch, st->toggle, smr);
    return;
  }
  double second[32];
  block(e, st, ring, start, ch, st->toggle, smr);
  // The second block starts 576 samples later and swaps the slots, since the first block has just
  // written its spectrum to toggle ^ 1. The larger ratio of the two is kept, so the more demanding
  // half decides.
  block(e, st, ring, (start + 576) & 2047, ch, st->toggle ^ 1, second);
  for (int n = 0; n < 32; ++n)
    if (second[n] > smr[n]) smr[n] = second[n];
}
