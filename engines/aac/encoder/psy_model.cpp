// The masking threshold of each scale factor band: partition energies
// spread over their neighbours on top of the threshold in quiet, limited
// against the block before so that a sudden rise cannot mask pre-echo.
#include "decoder/decoder_state.h"
#include "decoder/spectral.h"
#include "dsp/kernels.h"
#include "encoder/analysis.h"

namespace {

constexpr float kSpreadRatio = 1.5848933e-5f;   // 10^-4.8
constexpr float kSilentScale = 2.5118865e-10f;  // 10^-9.6
constexpr float kRiseLimit = 1.9952623f;        // 10^0.3
constexpr float kFallLimit = 0.031622777f;      // 10^-1.5

}  // namespace

// Thresholds are found per partition, reduced to minima per scale factor band and stored as
// reciprocals in cb.invThreshold. power holds the windows one after another, length lines each.
void psy_thresholds(const AacEncTables& t, AacEncAnalysis* rec, const AacEncAnalysis* prev,
                    int32_t c, const float* power) {
  AacEncChannelBlock& cb = rec->block.channels[c];
  AacEncChannelAnalysis& a = rec->channels[c];
  const bool isShort = cb.windowSequence == kEightShort;
  const AacPsyPartitions& p = isShort ? *t.psyShort : *t.psyLong;
  const int32_t windows = isShort ? 8 : 1, length = isShort ? 128 : 1024;
  const int32_t bands = isShort ? t.bands.shortBands : t.bands.longBands;
  const int32_t bandsRounded = isShort ? t.shortBandsRounded : t.longBandsRounded;
  const int32_t* bandEnds = isShort ? t.shortEnds : t.longEnds;
  for (int32_t w = 0; w < windows; ++w) {
    alignas(16) float thr[kAacPsyMaxPartitions];
    alignas(16) float energy[kAacPsyMaxPartitions] = {};
    aac_vectors.vec_copy(thr, p.quiet, p.countRounded);
    const float total = tns_band_sums(p.count, energy, power + w * length, p.ends);
    if (total > 0.0f)
      aac_vectors.spread_masking(thr, energy, p.rows, p.count, kSpreadRatio);
    else
      aac_vectors.vec_scale(thr, thr, kSilentScale, p.countRounded);
    const float* used = thr;
    alignas(16) float limited[kAacPsyMaxPartitions];
    if (!isShort) {
      // Short blocks neither use nor store a long threshold; a stop block or a silent one stores
      // its own without being limited.
      const bool limit = (cb.windowSequence == kOnlyLong || cb.windowSequence == kLongStart) &&
                         prev && prev->channels[c].thresholdStored && total > 0.0f;
      if (limit) {
        aac_vectors.vec_clamp_between(limited, thr, prev->channels[c].longThreshold, p.countRounded,
                                      kRiseLimit, kFallLimit);
        used = limited;
      }
      // The threshold is kept as it was before limiting. If it goes 1, 100, 100, the second block
      // is held near 2, but the third is compared with 100 and is not held down. Storing the
      // limited value would let it climb only about twofold a block.
      aac_vectors.vec_copy(a.longThreshold, thr, p.countRounded);
      a.thresholdStored = 1;
    }
    alignas(16) float band[kAacMaxBands];
    tns_scaled_band_minima(bands, band, used, bandEnds, p.ends);
    // The reciprocal runs over the rounded count, so the spare entries get 1 to keep unset values
    // out of it.
    for (int32_t b = bands; b < bandsRounded; ++b) band[b] = 1.0f;
    aac_vectors.vec_reciprocal(cb.invThreshold[w], band, bandsRounded);
  }
}
