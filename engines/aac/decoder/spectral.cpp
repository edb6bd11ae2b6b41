// Pulses, inverse quantisation, M/S, noise substitution, intensity stereo,
// TNS and the inverse transform of one element, in place.
#include "decoder/spectral.h"

#include <cmath>
#include <cstring>

#include "decoder/decoder_state.h"
#include "dsp/kernels.h"

namespace {

// Quarter-power exponents from -300 to 300 sit at index x + 300, so entry 0 is 2^-75 and entry 300
// is 1.
constexpr int32_t kPowerRange = 300;
constexpr int32_t kMagnitudeTable = 1200;

struct Tables {
  float power[2 * kPowerRange + 1];
  // Indexed by |q| itself, 0 to 1200 inclusive; larger magnitudes start from cbrtInv instead.
  float magnitude[kMagnitudeTable + 1];
  float cbrtInv[8192 / 16 + 2];  // (16 i)^(-1/3)
};

const Tables& tables() {
  // A function-local static is built on first use, and C++ makes concurrent first callers wait for
  // it, so decoders on several threads can share the tables.
  static const Tables t = [] {
    Tables out{};
    for (int32_t x = -kPowerRange; x <= kPowerRange; ++x)
      out.power[x + kPowerRange] = static_cast<float>(std::exp2(x / 4.0));
    for (int32_t q = 0; q <= kMagnitudeTable; ++q)
      out.magnitude[q] = static_cast<float>(std::pow(static_cast<double>(q), 4.0 / 3.0));
    // The loop's formula would divide by zero here. Magnitudes that small are read from the
    // magnitude table, so the entry is only a filler.
    out.cbrtInv[0] = 1.0f;
    for (int32_t i = 1; i < 8192 / 16 + 2; ++i)
      out.cbrtInv[i] = static_cast<float>(std::cbrt(1.0 / (16.0 * i)));
    return out;
  }();
  return t;
}

struct Layout {
  const uint16_t* offsets;
  int32_t bands;
  int32_t windowLength;  // 1024 or 128
};

Layout layoutOf(const AacDecoder* d, const AacIcs& ics) {
  if (ics.windowSequence == kEightShort) return {d->bands.shortOffsets, d->bands.shortBands, 128};
  return {d->bands.longOffsets, d->bands.longBands, 1024};
}

// groupEnd holds running window totals: with ends 3 and 8, group 0 covers windows 0 to 2 and group
// 1 covers 3 to 7.
int32_t groupStart(const AacIcs& ics, int32_t g) { return g ? ics.groupEnd[g - 1] : 0; }

// Works on the integers, so it has to run before dequantise() turns the same memory into floats. A
// zero counts as negative: amplitude 2 turns 3 into 5, -3 into -5 and 0 into -2.
void addPulses(AacIcs& ics, int32_t* q) {
  for (int32_t i = 0; i < ics.pulseCount; ++i) {
    int32_t& v = q[ics.pulsePosition[i]];
    v = v > 0 ? v + ics.pulseAmp[i] : v - ics.pulseAmp[i];
  }
}

void dequantise(const AacDecoder* d, AacIcs& ics, float* x) {
  const Layout l = layoutOf(d, ics);
  // The integers and the resulting floats share one buffer, so each band is converted exactly once
  // and its integers are gone afterwards.
  auto* q = reinterpret_cast<int32_t*>(x);
  for (int32_t g = 0; g < ics.groupCount; ++g) {
    const int32_t w0 = groupStart(ics, g), w1 = ics.groupEnd[g];
    int32_t band = 0;
    for (int32_t s = 0; s < ics.sectionCount[g]; ++s) {
      const AacSection sec = ics.sections[g][s];
      // The band counter is not reset between sections: each section continues where the last one
      // stopped, and its end is exclusive.
      for (; band < sec.end; ++band) {
        const int32_t lo = l.offsets[band], width = l.offsets[band + 1] - lo;
        for (int32_t w = w0; w < w1; ++w) {
          float* p = x + w * l.windowLength + lo;
          // Codebook 13 bands carry no coefficients and are cleared here for noiseFill().
          // Codebooks 14 and 15 match neither branch; intensity() overwrites those bands from
          // channel 0.
          if (sec.codebook == 0 || sec.codebook == 13) {
            aac_vectors.vec_zero(p, width);
          } else if (sec.codebook < 13) {
            dequantise_magnitudes(width, q + w * l.windowLength + lo, p);
            // bandValue counts quarter powers of two, so a step of 4 doubles the band.
            aac_vectors.vec_scale(p, p, aac_power_quarter(ics.bandValue[g][band]), width);
          }
        }
      }
    }
    // Everything from the end of the last coded band to the end of the window must be zero,
    // because the transform reads the whole window.
    const int32_t top = l.offsets[ics.maxSfb];
    for (int32_t w = w0; w < w1; ++w)
      if (top < l.windowLength)
        aac_vectors.vec_zero(x + w * l.windowLength + top, l.windowLength - top);
  }
}

// Turns mid/side bands into left/right in place. Layout and grouping are taken from channel 0 for
// both channels, which holds because the caller requires a common window.
void msStereo(const AacDecoder* d, AacElementState* e) {
  const AacIcs& a = e->ics[0];
  const AacIcs& b = e->ics[1];
  const Layout l = layoutOf(d, a);
  for (int32_t g = 0; g < a.groupCount; ++g) {
    for (int32_t band = 0; band < a.maxSfb; ++band) {
      // A mask value of 2 selects every band without looking at the per-band flags.
      if (e->pair.msMaskPresent != 2 && !e->pair.msUsed[g][band]) continue;
      const int32_t cb2 = b.bandCodebook[g][band];
      // For intensity bands the mask flag means a sign change instead, and intensity() handles it.
      if (cb2 == 14 || cb2 == 15) continue;
      // With noise in both channels there is nothing to rotate yet; the flag then makes
      // noiseFill() copy channel 0's noise.
      if (cb2 == 13 && a.bandCodebook[g][band] == 13) continue;
      const int32_t lo = l.offsets[band], width = l.offsets[band + 1] - lo;
      for (int32_t w = groupStart(a, g); w < a.groupEnd[g]; ++w)
        aac_vectors.vec_ms_to_lr(e->values[0] + w * l.windowLength + lo,
                                 e->values[1] + w * l.windowLength + lo, width);
    }
  }
}

// Fills the band with raw generator output, then scales it so that its squares add up to 2^(energy
// / 2). With energy 4 the factor is 2 / sqrt(sum), which leaves a total of 4.
void fillNoiseBand(uint32_t* state, float* p, int32_t width, int32_t energy) {
  float sum = 0.0f;
  uint32_t s = *state;
  for (int32_t i = 0; i < width; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The state is written
    // back, so the next band continues the sequence.
    s = s * 1664525u + 1013904223u;
    const float v = static_cast<float>(static_cast<int32_t>(s));
    p[i] = v;
    sum += v * v;
  }
  *state = s;
  aac_vectors.vec_scale(p, p, aac_power_quarter(energy) / std::sqrt(sum), width);
}

// Fresh noise in every codebook-13 band, or with `pairOf` the pair rule of
// the second channel.
void noiseFill(AacDecoder* d, AacElementState* e, int32_t ch, bool pairRule) {
  AacIcs& ics = e->ics[ch];
  const Layout l = layoutOf(d, ics);
  for (int32_t g = 0; g < ics.groupCount; ++g) {
    for (int32_t band = 0; band < ics.maxSfb; ++band) {
      if (ics.bandCodebook[g][band] != 13) continue;
      const int32_t lo = l.offsets[band], width = l.offsets[band + 1] - lo;
      // The copy rule needs noise in the same band of both channels plus the mask, and channel 0
      // must already have been filled.
      const bool copy = pairRule && e->ics[0].bandCodebook[g][band] == 13 &&
                        (e->pair.msMaskPresent == 2 || e->pair.msUsed[g][band]);
      for (int32_t w = groupStart(ics, g); w < ics.groupEnd[g]; ++w) {
        float* p = e->values[ch] + w * l.windowLength + lo;
        if (copy) {
          // The copied noise already has channel 0's energy, so only the difference counts: values
          // 8 and 12 for channels 1 and 0 give 2^-1, half the amplitude.
          const float f = aac_power_quarter(ics.bandValue[g][band] - e->ics[0].bandValue[g][band]);
          aac_vectors.vec_scale(p, e->values[0] + w * l.windowLength + lo, f, width);
        } else {
          fillNoiseBand(&d->noiseState, p, width, ics.bandValue[g][band]);
        }
      }
    }
  }
}

void intensity(const AacDecoder* d, AacElementState* e) {
  const AacIcs& b = e->ics[1];
  const Layout l = layoutOf(d, b);
  for (int32_t g = 0; g < b.groupCount; ++g) {
    for (int32_t band = 0; band < b.maxSfb; ++band) {
      const int32_t cb = b.bandCodebook[g][band];
      if (cb != 14 && cb != 15) continue;
      // A positive value attenuates: codebook 15 with value 4 gives 0.5, codebook 14 gives -0.5.
      float f = (cb == 15 ? 1.0f : -1.0f) * aac_power_quarter(-b.bandValue[g][band]);
      // Only mask value 1 inverts the sign by band; value 2 leaves it alone.
      if (e->pair.msMaskPresent == 1 && e->pair.msUsed[g][band]) f = -f;
      const int32_t lo = l.offsets[band], width = l.offsets[band + 1] - lo;
      for (int32_t w = groupStart(b, g); w < b.groupEnd[g]; ++w)
        aac_vectors.vec_scale(e->values[1] + w * l.windowLength + lo,
                              e->values[0] + w * l.windowLength + lo, f, width);
    }
  }
}

void tnsFilter(const AacIcs& ics, float* x) {
  const bool isShort = ics.windowSequence == kEightShort;
  const int32_t windows = isShort ? 8 : 1;
  const int32_t length = isShort ? 128 : 1024;
  for (int32_t w = 0; w < windows; ++w) {
    const AacTnsWindow& tw = ics.tns[w];
    for (int32_t f = 0; f < tw.filterCount; ++f) {
      const AacTnsFilter& flt = tw.filters[f];
      if (flt.order <= 0 || flt.end <= flt.start) continue;
      // m is 4 or 8 for coefRes 0 or 1, and indices run from -m to m - 1. The half-step offsets
      // keep the sine inside (-1, 1): for m = 8, index 7 gives sin(84 degrees) and index -8 gives
      // sin(-84.7 degrees).
      const double m = static_cast<double>(1 << (tw.coefRes + 2));
      // Coefficients are stored from k[1], so k[0] stays unset and the order may be at most 31.
      float k[32];
      for (int32_t i = 0; i < flt.order; ++i) {
        const int32_t idx = flt.coef[i];
        k[i + 1] = static_cast<float>(std::sin(idx * (M_PI / 2) / (idx >= 0 ? m - 0.5 : m + 0.5)));
      }
      float a[32];
      tns_reflection_to_direct(a, k, flt.order);
      float* p = x + w * length + flt.start;
      if (flt.direction)
        aac_vectors.iir_backward(p, a, flt.end - flt.start, flt.order);
      else
        aac_vectors.iir_forward(p, a, flt.end - flt.start, flt.order);
    }
  }
}

void inverseTransform(const AacIcs& ics, float* x) {
  if (ics.windowSequence == kEightShort) {
    for (int32_t w = 0; w < 8; ++w) aac_transforms.dct4_128(x + 128 * w);
  } else {
    aac_transforms.dct4_1024(x);
  }
}

}  // namespace

float aac_power_quarter(int32_t x) {
  if (x >= -kPowerRange && x <= kPowerRange) return tables().power[x + kPowerRange];
  return static_cast<float>(std::exp(x * 0.25 * M_LN2));
}

void dequantise_magnitudes(int32_t count, const int32_t* src, float* dst) {
  const Tables& t = tables();
  const int32_t n = (count + 3) & ~3;
  for (int32_t i = 0; i < n; i += 4) {
    float out[4];
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t q = src[i + j];
      const int32_t a = q < 0 ? -q : q;
      float m;
      if (a <= kMagnitudeTable) {
        m = t.magnitude[a];
      } else {
        // |q|^(4/3) as (|q| b)^2 with b ~ |q|^(-1/3), refined twice.
        const int32_t index = (a + 15) / 16;
        // The index rounds up to the next multiple of 16, so 1201 starts from the entry for 1216.
        // Values past the table use its last entry.
        float b = t.cbrtInv[index < 8192 / 16 + 1 ? index : 8192 / 16 + 1];
        const float fa = static_cast<float>(a);
        // Newton's step for b^-3 = |q|, which needs no division by b.
        for (int r = 0; r < 2; ++r) b = b + (b - fa * b * b * b * b) / 3.0f;
        const float s = fa * b;
        m = s * s;
      }
      out[j] = q < 0 ? -m : m;
    }
    // All four integers are read into out before anything is written, which is what allows src and
    // dst to be the same memory.
    std::memcpy(dst + i, out, sizeof out);
  }
}

float tns_reflection_to_direct(float* out, const float* k, int32_t order) {
  double a[33] = {1.0};
  double prod = 1.0;
  for (int32_t m = 1; m <= order; ++m) {
    double next[33];
    // Each new coefficient needs the old value at the mirrored position, hence the separate
    // buffer. With k = 0.5, 0.2 the first pass gives a[1] = 0.5; the second gives a[1] = 0.5 + 0.2
    // * 0.5 = 0.6 and a[2] = 0.2.
    for (int32_t i = 1; i < m; ++i) next[i] = a[i] + k[m] * a[m - i];
    for (int32_t i = 1; i < m; ++i) a[i] = next[i];
    a[m] = k[m];
    prod *= 1.0 - static_cast<double>(k[m]) * k[m];
  }
  for (int32_t i = 0; i <= order; ++i) out[i] = static_cast<float>(a[i]);
  return static_cast<float>(1.0 / prod);
}

void aac_process_sce(AacElementState* e, AacDecoder* d) {
  AacIcs& ics = e->ics[0];
  if (ics.pulseCount) addPulses(ics, aac_quantised(e, 0));
  dequantise(d, ics, e->values[0]);
  if (ics.noiseUsed) noiseFill(d, e, 0, false);
  if (ics.tnsPresent) tnsFilter(ics, e->values[0]);
  inverseTransform(ics, e->values[0]);
}

// The order matters. Both spectra must be dequantised before M/S mixes them, channel 0's noise
// must exist before channel 1 copies it, and intensity must read channel 0 after M/S but before
// TNS shapes each channel on its own.
void aac_process_cpe(AacDecoder* d, AacElementState* e) {
  for (int32_t ch = 0; ch < 2; ++ch)
    if (e->ics[ch].pulseCount) addPulses(e->ics[ch], aac_quantised(e, ch));
  dequantise(d, e->ics[0], e->values[0]);
  dequantise(d, e->ics[1], e->values[1]);
  if (e->pair.commonWindow && e->pair.msMaskPresent) msStereo(d, e);
  if (e->ics[0].noiseUsed) noiseFill(d, e, 0, false);
  if (e->ics[1].noiseUsed) noiseFill(d, e, 1, e->pair.commonWindow && e->pair.msMaskPresent);
  if (e->ics[1].intensityUsed) intensity(d, e);
  for (int32_t ch = 0; ch < 2; ++ch)
    if (e->ics[ch].tnsPresent) tnsFilter(e->ics[ch], e->values[ch]);
  inverseTransform(e->ics[0], e->values[0]);
  inverseTransform(e->ics[1], e->values[1]);
}
