// Quantisation of one band at a scale factor, the band set-up and the search
// for the coarsest scale factor that meets an NMR target.
#include <cmath>
#include <cstring>
#include <limits>

#include "decoder/spectral.h"
#include "dsp/kernels.h"
#include "encoder/band_node.h"

namespace {

// Holds 256 entries, one per scale factor from -100 to 155, so an index is the scale factor plus
// 100.
struct Tables {
  float minusThreeSixteenths[kAacScalefactorMax - kAacScalefactorMin + 1];
  Tables() {
    for (int32_t s = kAacScalefactorMin; s <= kAacScalefactorMax; ++s)
      minusThreeSixteenths[s - kAacScalefactorMin] = static_cast<float>(std::exp2(-3.0 * s / 16.0));
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// The quantised value of one magnitude^(3/4), as the line quantiser gives it.
int32_t quantiseOne(float p34, int32_t s) {
  alignas(16) float in[4] = {p34, 0, 0, 0};
  alignas(16) int32_t out[4];
  // Using the kernel that quantise_band_node uses makes the limits tested in set-up agree with its
  // rounding.
  aac_vectors.vec_quantise(out, in, aac_pow_minus_three_sixteenths(s), 1);
  return out[0];
}

int32_t clampScalefactor(int32_t s) {
  return s < kAacScalefactorMin   ? kAacScalefactorMin
         : s > kAacScalefactorMax ? kAacScalefactorMax
                                  : s;
}

int32_t roundToInt(double v) { return static_cast<int32_t>(std::lround(v)); }

// Zeros for every zero node: no band has more lines than a long window.
alignas(16) const int32_t kZeros[1024] = {};

AacBandNode* newNode(const AacQuantArenas& a) {
  auto* n = static_cast<AacBandNode*>(frame_arena_allocate(a.nodes, sizeof(AacBandNode)));
  std::memset(n, 0, sizeof *n);
  // Zero is a real bit count, so band_bits needs a negative value to recognise a codebook not yet
  // counted.
  for (int32_t& b : n->bits) b = -1;
  return n;
}

}  // namespace

float aac_pow_minus_three_sixteenths(int32_t s) {
  return tables().minusThreeSixteenths[clampScalefactor(s) - kAacScalefactorMin];
}

// Each class ends at the largest magnitude its codebook pair can hold: 4 is class 3 (books 5 and
// 6), 7 is class 4, 12 is class 5, and 13 needs the escapes of book 11.
int32_t aac_band_class(int32_t m) {
  if (m <= 2) return m;
  if (m <= 4) return 3;
  if (m <= 7) return 4;
  if (m <= 12) return 5;
  return 6;
}

void band_choices_setup(AacBandRecord* r, const AacQuantArenas& a, const float* lines,
                        const float* weights, int32_t windowLength, int32_t weightStride,
                        int32_t width, int32_t windows) {
  std::memset(r, 0, sizeof *r);
  r->lines = lines;
  r->weights = weights;
  r->windowLength = windowLength;
  r->weightStride = weightStride;
  r->width = width;
  r->windows = windows;
  const int32_t count = width * windows;
  r->x34 = static_cast<float*>(frame_arena_allocate(a.values, sizeof(float) * count));
  float peak = 0.0f;
  float maxWeight = 0.0f;
  for (int32_t w = 0; w < windows; ++w) {
    float m = 0.0f;
    aac_vectors.vec_pow_three_quarters(&m, r->x34 + w * width, lines + w * windowLength, width);
    if (!(m <= peak)) peak = m;  // a NaN peak stays and makes the band zero
    const float v = weights[w * weightStride];
    // An infinite weight, the mark of a band that must not be coded, is kept here and fails the
    // isfinite test below; so does a weight that is not a number.
    if (!(v <= maxWeight)) maxWeight = v;
  }
  r->peak = peak;
  r->zero = newNode(a);
  r->zero->values = const_cast<int32_t*>(kZeros);
  r->zero->cls = 0;
  r->zero->nmr = 1.0f;
  bool codable = peak > 0.0f && std::isfinite(peak) && std::isfinite(maxWeight);
  if (codable) {
    const double l = std::log2(static_cast<double>(peak));
    // The peak is already a 3/4 power, so lo solves peak * 2^(-3s/16) = 8191.5946 and hi the same
    // for 0.5946. A peak of 8 has l = 3, which gives lo = -53 and hi = 20.
    int32_t lo = clampScalefactor(roundToInt((l - std::log2(8191.5946)) * 16.0 / 3.0));
    int32_t hi = clampScalefactor(roundToInt((l - std::log2(0.5946)) * 16.0 / 3.0));
    // Rounding to a whole scale factor can land just on the fine side of a limit, so the real
    // quantiser is asked and the bound moves up one step if needed.
    if (quantiseOne(peak, lo) > kAacEscapeLimit && lo < kAacScalefactorMax) ++lo;
    if (quantiseOne(peak, hi) > 0 && hi < kAacScalefactorMax) ++hi;
    // Beyond the scale factor range the band cannot be coded at all.
    if (quantiseOne(peak, lo) > kAacEscapeLimit || quantiseOne(peak, lo) < 0) codable = false;
    r->sLo = lo;
    r->sHi = hi;
  }
  // The zero choice's NMR; a line that is not a number shows up here
  // (whatever the peak kernel made of it) and leaves the band uncoded.
  float zeroNmr = 0.0f;
  for (int32_t w = 0; w < windows && codable; ++w) {
    float e = 0.0f;
    aac_vectors.vec_energy(&e, lines + w * windowLength, width);
    if (!std::isfinite(e)) codable = false;
    const float n = e * weights[w * weightStride];
    // A band's NMR is that of its worst window, here and in quantise_band_node, so the two can be
    // compared.
    if (n > zeroNmr) zeroNmr = n;
  }
  if (!codable || r->sLo >= r->sHi) {
    // Equal bounds mark the band as having only its zero choice; band_node_at and
    // band_scalefactor_for test for this first.
    r->sLo = r->sHi = 0;
    r->zeroNmr = 1.0f;
    r->zero->scalefactor = 0;
    return;
  }
  r->zeroNmr = zeroNmr;
  r->zero->nmr = zeroNmr;
  r->zero->scalefactor = r->sHi;
}

// Makes a new node on every call without looking for an existing one; band_node_at does that
// lookup and is the way to avoid duplicates.
AacBandNode* quantise_band_node(AacBandRecord* r, const AacQuantArenas& a, int32_t s) {
  AacBandNode* n = newNode(a);
  const int32_t width = r->width;
  n->values =
      static_cast<int32_t*>(frame_arena_allocate(a.values, sizeof(int32_t) * width * r->windows));
  n->scalefactor = s;
  const float g = aac_pow_minus_three_sixteenths(s);
  const float back = aac_power_quarter(s);
  alignas(16) float restored[1024];
  float nmr = 0.0f;
  int32_t top = 0;
  for (int32_t w = 0; w < r->windows; ++w) {
    int32_t* q = n->values + w * width;
    aac_vectors.vec_quantise(q, r->x34 + w * width, g, width);
    for (int32_t i = 0; i < width; ++i) {
      // Never above the escape limit, whatever the arithmetic at s_lo gave.
      if (q[i] > kAacEscapeLimit || q[i] < -kAacEscapeLimit)
        q[i] = q[i] < 0 ? -kAacEscapeLimit : kAacEscapeLimit;
      const int32_t m = q[i] < 0 ? -q[i] : q[i];
      if (m > top) top = m;
    }
    dequantise_magnitudes(width, q, restored);
    float e = 0.0f;
    aac_vectors.vec_quant_error(&e, r->lines + w * r->windowLength, restored, back, width);
    const float v = e * r->weights[w * r->weightStride];
    if (v > nmr) nmr = v;
  }
  n->nmr = nmr;
  // The class comes from the largest magnitude in all windows, because one codebook serves the
  // whole group.
  n->cls = aac_band_class(top);
  n->next = r->nodes;
  r->nodes = n;
  return n;
}

AacBandNode* band_node_at(AacBandRecord* r, const AacQuantArenas& a, int32_t s) {
  if (s >= r->sHi || r->sLo >= r->sHi) return r->zero;
  // A request finer than sLo gets the node at sLo, so callers must read the node's own scalefactor
  // rather than assume s.
  if (s < r->sLo) s = r->sLo;
  if (s == r->sLo && r->loNode) return r->loNode;
  for (AacBandNode* n = r->nodes; n; n = n->next)
    if (n->scalefactor == s) return n;
  AacBandNode* n = quantise_band_node(r, a, s);
  if (s == r->sLo) r->loNode = n;
  return n;
}

int32_t band_scalefactor_for(AacBandRecord* r, const AacQuantArenas& a, float x) {
  // The negated test also sends a target that is not a number to the zero band.
  if (r->sLo >= r->sHi || !(x < r->zeroNmr)) return r->sHi;
  const AacBandNode* lo = band_node_at(r, a, r->sLo);
  // The finest choice is returned even when it misses the target, as nothing finer can be coded.
  if (x <= lo->nmr || r->sHi - r->sLo <= 1) return r->sLo;
  int32_t low = r->sLo, high = r->sHi;
  // The midpoints depend only on sLo and sHi, so later searches with other targets walk the same
  // tree without scanning the node list. Bounds -53 and 20 start at -17. At each step low meets x
  // and high exceeds it; the result is the coarsest fit as long as NMR grows with the scale
  // factor.
  AacBandNode** slot = &r->root;
  while (high - low > 1) {
    const int32_t mid = (low + high) >> 1;  // rounded down, also below zero
    if (!*slot) *slot = band_node_at(r, a, mid);
    AacBandNode* n = *slot;
    if (x < n->nmr) {
      high = mid;
      slot = &n->lower;
    } else {
      low = mid;
      slot = &n->upper;
    }
  }
  return low;
}

float band_nmr_at_finest(const AacBandRecord& r) {
  if (r.loNode) return r.loNode->nmr;
  // Assumes noise power doubles every two scale factors, as the amplitude step grows by 2^(1/4)
  // each. Once the node at sLo exists its measured NMR is returned instead, so the answer can
  // change during a block.
  return r.zeroNmr * static_cast<float>(std::exp2((r.sLo - r.sHi) * 0.5));
}
