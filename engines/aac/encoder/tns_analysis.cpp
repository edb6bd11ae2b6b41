// TNS analysis: a window whose spectrum is predictable enough gets a
// prediction-error filter, applied to the spectrum here so that the
// quantisation noise the decoder's inverse filter shapes follows the
// signal's envelope in time. The thresholds of the filtered bands rise by
// the filter's gain, since the filter lowered the residual by as much.
#include <algorithm>
#include <cstring>

#include "decoder/decoder_state.h"
#include "decoder/spectral.h"
#include "dsp/kernels.h"
#include "encoder/analysis.h"

namespace {

constexpr float kPairGainSpread = 1.0715193f;  // 0.3 dB
constexpr float kThresholdGain = 0.70794576f;

// Lines and bands are counted within one window, and endLine and maxBand are exclusive. paramsOf
// fills the fields by position, so their order must match its lists.
struct TnsParams {
  int32_t order, bits, length, startLine, endLine, startBand, maxBand;
  float floor;
};

TnsParams paramsOf(const AacEncTables& t, bool isShort) {
  if (isShort)
    return {t.bands.tnsMaxOrderShort,
            3,
            128,
            t.tnsStartLineShort,
            t.tnsEndLineShort,
            t.tnsStartShort,
            t.bands.tnsMaxBandsShort,
            1.0288687e-6f};
  return {t.bands.tnsMaxOrderLong,
          4,
          1024,
          t.tnsStartLineLong,
          t.tnsEndLineLong,
          t.tnsStartLong,
          t.bands.tnsMaxBandsLong,
          6.584760e-5f};
}

struct Analysis {
  float k[kAacTnsMaxOrder + 1];
  float gain;
};

// An empty line range reports a gain of 1 with zero coefficients. Otherwise the squared lines go
// to the recursion together with the lines themselves; the buffer fits the longest window.
Analysis levinsonOf(const TnsParams& p, const float* x) {
  Analysis a{};
  const int32_t n = p.endLine - p.startLine;
  if (n <= 0) {
    a.gain = 1.0f;
    return a;
  }
  alignas(16) float energies[1024];
  aac_vectors.vec_square(energies, x + p.startLine, n);
  a.gain = tns_levinson(a.k, n, p.order, x + p.startLine, energies, p.floor);
  return a;
}

// order may come out smaller than the order asked for, even 0, and fits becomes the window's
// compress flag.
struct Quantised {
  int32_t index[kAacTnsMaxOrder];
  int32_t order, fits;
};

Quantised quantise(const TnsParams& p, const float* k) {
  Quantised q{};
  tns_quantise_reflection(p.bits, k, q.index, &q.order, &q.fits, p.order);
  return q;
}

// Writes the side information and filters the lines in place, so it may run just once per window
// and after every analysis that needs the original lines. An order of 0 leaves the window
// unfiltered.
void applyFilter(const TnsParams& p, AacEncChannelBlock* c, int32_t w, const Quantised& q) {
  AacEncTnsWindow& t = c->tns[w];
  t.filterOn = 0;
  if (q.order <= 0) return;
  t.filterOn = 1;
  t.coefBits = p.bits;
  t.startBand = p.startBand;
  t.order = q.order;
  t.compress = q.fits;
  for (int32_t i = 0; i < q.order; ++i) t.index[i] = static_cast<int8_t>(q.index[i]);
  float kq[kAacTnsMaxOrder + 1], direct[kAacTnsMaxOrder + 1];
  // The filter is built from the quantised indices, not the analysed coefficients, because the
  // decoder can rebuild just those; its inverse would not match otherwise.
  tns_dequantise_reflection(kq, q.index, q.order, p.bits);
  const float g = tns_reflection_to_direct(direct, kq, q.order);
  float* x = c->spectrum + w * p.length + p.startLine;
  aac_vectors.fir_forward(x, direct, p.endLine - p.startLine, q.order);
  float* v = &c->invThreshold[w][p.startBand];
  // The factor never drops below 1: a gain of 2 multiplies the inverse thresholds by about 1.42,
  // while a gain of 1.2 would give 0.85 and is raised to 1.
  vec_scale_plain(v, p.maxBand - p.startBand, std::max(kThresholdGain * g, 1.0f), v);
  c->tnsOn = 1;
}

void clearTns(AacEncChannelBlock* c) {
  std::memset(c->tns, 0, sizeof c->tns);
  c->tnsOn = 0;
}

}  // namespace

void tns_analyse_channel(const AacEncTables& t, AacEncChannelBlock* c) {
  clearTns(c);
  const bool isShort = aac_is_short(*c);
  const TnsParams p = paramsOf(t, isShort);
  for (int32_t w = 0; w < (isShort ? 8 : 1); ++w) {
    const Analysis a = levinsonOf(p, c->spectrum + w * p.length);
    // Written as a negated comparison so that a gain that is not a number is skipped too.
    if (!(a.gain >= kAacTnsMinGain)) continue;
    applyFilter(p, c, w, quantise(p, a.k));
  }
}

// The left channel's window sequence decides for both, so the two must agree. Both channels are
// analysed before either is filtered.
void tns_analyse_pair(const AacEncTables& t, AacEncChannelBlock* l, AacEncChannelBlock* r) {
  clearTns(l);
  clearTns(r);
  const bool isShort = aac_is_short(*l);
  const TnsParams p = paramsOf(t, isShort);
  for (int32_t w = 0; w < (isShort ? 8 : 1); ++w) {
    const Analysis al = levinsonOf(p, l->spectrum + w * p.length);
    const Analysis ar = levinsonOf(p, r->spectrum + w * p.length);
    const float hi = std::max(al.gain, ar.gain), lo = std::min(al.gain, ar.gain);
    // Sharing is tried when the gains are close: 2.0 and 1.9 qualify, since 1.9 * 1.0715 is about
    // 2.04. Just the larger gain has to reach the minimum, so a shared filter can go to a channel
    // slightly below it.
    if (hi <= kPairGainSpread * lo) {
      if (!(hi >= kAacTnsMinGain)) continue;
      const Quantised ql = quantise(p, al.k), qr = quantise(p, ar.k);
      int32_t diff = 0;
      for (int32_t i = 0; i < p.order; ++i)
        diff = std::max(diff, std::abs(ql.index[i] - qr.index[i]));
      if (diff <= 1) {
        Quantised shared = ql;
        // With a difference of one step, the unquantised coefficients are averaged and quantised
        // again, so neither channel's rounding wins.
        if (diff == 1) {
          float mean[kAacTnsMaxOrder + 1];
          tns_average_coefficients(al.k, mean, ar.k, p.order);
          shared = quantise(p, mean);
        }
        applyFilter(p, l, w, shared);
        applyFilter(p, r, w, shared);
        continue;
      }
      // Too different to share: each channel alone.
    }
    if (al.gain >= kAacTnsMinGain) applyFilter(p, l, w, quantise(p, al.k));
    if (ar.gain >= kAacTnsMinGain) applyFilter(p, r, w, quantise(p, ar.k));
  }
}
