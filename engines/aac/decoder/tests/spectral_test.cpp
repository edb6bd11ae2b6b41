// The spectral tools on hand-made element states. The inverse transform at
// the end is undone by a second DCT-IV (it is its own inverse up to M/2),
// so the reconstructed spectra can be looked at.
#include "decoder/spectral.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "decoder/decoder_state.h"
#include "dsp/kernels.h"

namespace {

struct Fixture {
  AacDecoder d{};
  AacElementState e{};
  Fixture() {
    aac_band_tables_for(3, &d.bands);  // 48 kHz: band 0 is lines 0-3
    for (AacIcs& ics : e.ics) {
      ics.windowSequence = kOnlyLong;
      ics.maxSfb = 2;
      ics.groupCount = 1;
      ics.groupEnd[0] = 1;
      ics.sectionCount[0] = 1;
    }
  }
  // Puts both bands into one section and repeats the codebook per band, since the two records must
  // agree. Codebook 13 is noise, 14 and 15 are intensity. Their flags are set here but not
  // cleared, so changing a codebook calls for a new fixture.
  void section(int ch, int cb) {
    e.ics[ch].sections[0][0] = {2, static_cast<uint8_t>(cb)};
    e.ics[ch].bandCodebook[0][0] = e.ics[ch].bandCodebook[0][1] = static_cast<uint8_t>(cb);
    if (cb == 13) e.ics[ch].noiseUsed = 1;
    if (cb >= 14) e.ics[ch].intensityUsed = 1;
  }
  // Applying the DCT-IV twice scales by M/2, which is 512 for 1024 lines. It works in place, so
  // call it once per channel; a second call would transform the lines away again.
  void spectrumBack(int ch) {
    aac_transforms.dct4_1024(e.values[ch]);
    for (float& v : e.values[ch]) v /= 512.0f;
  }
};

// A pulse moves a line away from zero, and a line that is not positive is lowered. So 0 becomes
// -3, and dequantising gives -3^(4/3), about -4.33.
TEST(AacSpectral, PulseOnZeroGivesMinusAmplitude) {
  Fixture f;
  f.section(0, 1);
  f.e.ics[0].bandValue[0][0] = 0;  // factor 1
  f.e.ics[0].pulseCount = 1;
  f.e.ics[0].pulsePosition[0] = 2;
  f.e.ics[0].pulseAmp[0] = 3;
  std::memset(f.e.values, 0, sizeof f.e.values);
  aac_process_sce(&f.e, &f.d);
  f.spectrumBack(0);
  EXPECT_NEAR(f.e.values[0][2], -std::pow(3.0, 4.0 / 3.0), 1e-3);
  EXPECT_NEAR(f.e.values[0][1], 0.0, 1e-3);
}

TEST(AacSpectral, NoiseBandEnergyAndThePairRule) {
  Fixture f;
  f.section(0, 13);
  f.section(1, 13);
  f.e.pair.commonWindow = 1;
  f.e.pair.msMaskPresent = 1;
  f.e.pair.msUsed[0][0] = 1;  // band 0 shares its noise, band 1 does not
  f.e.ics[0].bandValue[0][0] = 40;
  f.e.ics[0].bandValue[0][1] = 40;
  f.e.ics[1].bandValue[0][0] = 48;
  f.e.ics[1].bandValue[0][1] = 40;
  aac_process_cpe(&f.d, &f.e);
  f.spectrumBack(0);
  f.spectrumBack(1);
  double energy = 0;
  for (int i = 0; i < 4; ++i) energy += double(f.e.values[0][i]) * f.e.values[0][i];
  EXPECT_NEAR(energy / std::ldexp(1.0, 20), 1.0, 1e-3);  // 2^(nrg/2)
  // Shared noise has the same shape in both channels and differs by level. The values 48 and 40
  // give energies 2^24 and 2^20, a ratio of 16, so amplitudes differ by 4.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(f.e.values[1][i], 4.0f * f.e.values[0][i], 1e-2);
  bool differ = false;
  // Band 1 has equal levels in both channels, so a difference between them can come from separate
  // noise alone.
  for (int i = 4; i < 8; ++i) differ |= std::fabs(f.e.values[1][i] - f.e.values[0][i]) > 1e-2;
  EXPECT_TRUE(differ);
}

struct IntensityRow {
  int cb, msMask, msUsed;
  float sign;
};

// The codebook gives the base sign, 15 positive and 14 negative. The band's M/S flag flips it when
// the mask is 1, but mask 2 leaves it alone, as the fourth row shows.
TEST(AacSpectral, IntensitySignsAndMsSkippedOnIntensityBands) {
  const IntensityRow rows[] = {
      {15, 0, 0, 1}, {14, 0, 0, -1}, {14, 1, 1, 1}, {14, 2, 0, -1}, {15, 1, 1, -1}};
  for (const IntensityRow& r : rows) {
    Fixture f;
    f.section(0, 1);
    f.section(1, r.cb);
    f.e.pair.commonWindow = 1;
    f.e.pair.msMaskPresent = r.msMask;
    f.e.pair.msUsed[0][0] = f.e.pair.msUsed[0][1] = static_cast<uint8_t>(r.msUsed);
    f.e.ics[1].bandValue[0][0] = 4;  // factor 2^-1
    f.e.ics[1].bandValue[0][1] = 4;
    auto* q = aac_quantised(&f.e, 0);
    std::memset(f.e.values, 0, sizeof f.e.values);
    // Set after the memset, so that the clearing cannot wipe it.
    q[0] = 1;
    aac_process_cpe(&f.d, &f.e);
    f.spectrumBack(0);
    f.spectrumBack(1);
    // M/S left the first channel alone: its line is still 1.
    EXPECT_NEAR(f.e.values[0][0], 1.0f, 1e-4) << r.cb << r.msMask;
    // Band value 4 means 2^(-4/4) = 0.5, so the second channel is half the first, with the row's
    // sign.
    EXPECT_NEAR(f.e.values[1][0], 0.5f * r.sign, 1e-4) << r.cb << r.msMask << r.msUsed;
  }
}

TEST(AacSpectral, EqualTnsOffsetsChangeNothing) {
  Fixture f;
  f.section(0, 1);
  auto* q = aac_quantised(&f.e, 0);
  std::memset(f.e.values, 0, sizeof f.e.values);
  q[5] = 2;
  f.e.ics[0].tnsPresent = 1;
  f.e.ics[0].tns[0].filterCount = 1;
  f.e.ics[0].tns[0].filters[0] = {0, 2, 8, 8, 2, 0, {3, 3}};
  aac_process_sce(&f.e, &f.d);
  f.spectrumBack(0);
  EXPECT_NEAR(f.e.values[0][5], std::pow(2.0, 4.0 / 3.0), 1e-3);
  EXPECT_NEAR(f.e.values[0][6], 0.0, 1e-3);
}

// The error is relative because the results are large: 8191 gives about 165113. The sign is
// handled apart, since pow of a negative base with a fractional exponent is not a number.
TEST(AacSpectral, LargeMagnitudesByTheRefinedIteration) {
  for (int32_t q : {1201, 2000, 4097, 8191, -8191}) {
    float out[4];
    const int32_t in[4] = {q, 0, 0, 0};
    dequantise_magnitudes(4, in, out);
    const double want = (q < 0 ? -1 : 1) * std::pow(std::abs(q), 4.0 / 3.0);
    EXPECT_NEAR(out[0] / want, 1.0, 1e-6) << q;
  }
}

}  // namespace
