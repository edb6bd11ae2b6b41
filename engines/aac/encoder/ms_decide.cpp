// Mid/side per group and band: a band is coded as M/S when, in at least one
// window of the group, the product of the M and S energies is small enough
// against that of L and R, weighted by how far apart the two thresholds are.
#include <algorithm>

#include "decoder/decoder_state.h"
#include "dsp/kernels.h"
#include "encoder/analysis.h"

namespace {

constexpr float kThresholdSpread = 0.25118864f;  // -6 dB

}  // namespace

void ms_decide(const AacEncTables& t, AacEncChannelBlock* l, AacEncChannelBlock* r,
               AacEncPairBlock* p) {
  const bool isShort = aac_is_short(*l);
  const int32_t bands = isShort ? t.bands.shortBands : t.bands.longBands;
  const uint16_t* offsets = isShort ? t.bands.shortOffsets : t.bands.longOffsets;
  const int32_t length = isShort ? 128 : 1024;
  int32_t used = 0, total = 0;
  int32_t first = 0;
  for (int32_t g = 0; g < l->groupCount; ++g) {
    const int32_t end = isShort ? l->groupEnd[g] : 1;
    for (int32_t b = 0; b < bands; ++b) {
      bool vote = false;
      for (int32_t w = first; w < end && !vote; ++w) {
        const float vl = l->invThreshold[w][b], vr = r->invThreshold[w][b];
        const float m = std::min(vl, vr), n = std::max(m, kThresholdSpread * std::max(vl, vr));
        float ms = 0.0f, lr = 0.0f;
        aac_vectors.vec_ms_energy_products(&ms, &lr, l->spectrum + w * length + offsets[b],
                                           r->spectrum + w * length + offsets[b],
                                           offsets[b + 1] - offsets[b]);
        vote = lr * m >= ms * n;
      }
      p->msUsed[g][b] = vote ? 1 : 0;
      ++total;
      if (!vote) continue;
      ++used;
      for (int32_t w = first; w < end; ++w) {
        aac_vectors.vec_lr_to_ms(l->spectrum + w * length + offsets[b],
                                 r->spectrum + w * length + offsets[b],
                                 offsets[b + 1] - offsets[b]);
        const float v = 2.0f * std::max(l->invThreshold[w][b], r->invThreshold[w][b]);
        l->invThreshold[w][b] = r->invThreshold[w][b] = v;
      }
    }
    first = end;
  }
  p->msMaskPresent = used == 0 ? 0 : used == total ? 2 : 1;
}
