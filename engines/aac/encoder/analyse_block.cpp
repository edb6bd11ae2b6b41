// The analysis of a block when its second frame arrives: the long spectrum
// of every channel and, from it, the attack measure that drives block
// switching one block later.
#include <cmath>
#include <cstring>

#include "decoder/decoder_state.h"
#include "dsp/kernels.h"
#include "encoder/analysis.h"

namespace {

constexpr float kLog2OfE = 0.7213475f;   // 1/(2 ln 2): ln of a square to log2 of a magnitude
constexpr float kLongFloor = 262144.0f;  // 512^2
constexpr float kShortFloor = 4096.0f;   // 64^2
constexpr int32_t kLfeLines = 12;

// Subtracting the floor's own logarithm once per line takes every line relative to the floor, so
// the long and short results can be compared although their floors differ.
float perceptualEntropy(const float* power, float floor) {
  float sum = 0.0f;
  aac_vectors.vec_sum_log(&sum, power, floor, 1024);
  return (sum - 1024.0f * std::log(floor)) * kLog2OfE;
}

void aac_enc_analyse_channel(AacEncChannelAnalysis* a, const AacEncChannelAnalysis* prev,
                             const float* first, const float* second, const AacEncWindowSet& ws) {
  // The previous record's riseNext is this block's first frame already folded, so records must be
  // analysed in block order. A null prev passes a null fold.
  mdct_only_long(a->longSpectrum, a->fallFold, a->riseNext, prev ? prev->riseNext : nullptr, first,
                 second, ws.longKbd);
  aac_vectors.vec_square(a->longPower, a->longSpectrum, 1024);
  a->peLong = perceptualEntropy(a->longPower, kLongFloor);
  a->shortPresent = 0;
  a->attack = 0;
  a->peShort = 0.0f;
  // Below this threshold, 0.8 per line over 1024 lines, the short transform is skipped and
  // shortSpectrum and shortPower keep old contents, so shortPresent must be tested before reading
  // them. The negated test also takes this exit when peLong is not a number.
  if (!(a->peLong > kAacEncAttackPeLong)) return;
  mdct_eight_short(a->shortSpectrum, first, second, ws);
  aac_vectors.vec_square(a->shortPower, a->shortSpectrum, 1024);
  a->shortPresent = 1;
  a->peShort = perceptualEntropy(a->shortPower, kShortFloor);
  // With peLong 1500 and peShort 1000, 1500 exceeds 1409.6 and the block counts as an attack.
  a->attack = a->peLong > a->peShort + kAacEncAttackMargin;
}

void aac_enc_analyse_lfe(AacEncChannelAnalysis* a, const AacEncChannelAnalysis* prev,
                         const float* first, const float* second, const AacEncWindowSet& ws) {
  mdct_only_long(a->longSpectrum, a->fallFold, a->riseNext, prev ? prev->riseNext : nullptr, first,
                 second, ws.longSine);
  // Clearing the lines from 12 up before squaring makes their powers zero too.
  aac_vectors.vec_zero(a->longSpectrum + kLfeLines, 1024 - kLfeLines);
  aac_vectors.vec_square(a->longPower, a->longSpectrum, 1024);
  a->peLong = a->peShort = 0.0f;
  a->shortPresent = 0;
  a->attack = 0;
}

}  // namespace

void aac_enc_analyse_block(const AacEncAnalysisContext& ctx, AacEncAnalysis* newest,
                           const AacEncAnalysis* prev, const float* first, const float* second) {
  for (int32_t e = 0; e < ctx.elementCount; ++e) {
    const int32_t kind = ctx.elementKind[e];
    const int32_t c0 = ctx.firstChannel[e];
    for (int32_t c = c0; c < c0 + (kind == kCpe ? 2 : 1); ++c) {
      const float* f1 = first + AAC_FRAME_SAMPLES * c;
      const float* f2 = second + AAC_FRAME_SAMPLES * c;
      const AacEncChannelAnalysis* p = prev ? &prev->channels[c] : nullptr;
      if (kind == kLfe)
        aac_enc_analyse_lfe(&newest->channels[c], p, f1, f2, *ctx.windowSets[c]);
      else
        aac_enc_analyse_channel(&newest->channels[c], p, f1, f2, *ctx.windowSets[c]);
    }
  }
}

// Attack flags 0 0 1 0 0 give only-long, start, eight-short, stop, only-long. A quiet block
// between two attacks is coded short as well, since a start or stop window has just one short
// side.
int32_t aac_enc_window_sequence(int32_t attackNow, int32_t attackBefore, int32_t attackNext) {
  if (attackNow) return kEightShort;
  if (attackBefore) return attackNext ? kEightShort : kLongStop;
  return attackNext ? kLongStart : kOnlyLong;
}
