// The decisions of the block to code, once the attack flags of the block
// after it are known: window sequence and shape, the spectrum of that
// sequence, thresholds, TNS, grouping and M/S, element by element.
#include <cstring>

#include "decoder/decoder_state.h"
#include "dsp/kernels.h"
#include "encoder/analysis.h"

namespace {

int32_t attackOf(const AacEncAnalysis* rec, int32_t c0, int32_t count) {
  if (!rec) return 0;
  int32_t a = 0;
  for (int32_t c = c0; c < c0 + count; ++c) a |= rec->channels[c].attack;
  return a;
}

// The spectrum and power of the chosen sequence; returns the power.
const float* spectrumFor(AacEncAnalysis* rec, const AacEncAnalysis* prev, int32_t c,
                         const float* first, const float* second, const AacEncWindowSet& ws) {
  AacEncChannelBlock& cb = rec->block.channels[c];
  AacEncChannelAnalysis& a = rec->channels[c];
  switch (cb.windowSequence) {
    case kEightShort:
      if (!a.shortPresent) {
        mdct_eight_short(a.shortSpectrum, first, second, ws);
        aac_vectors.vec_square(a.shortPower, a.shortSpectrum, 1024);
        a.shortPresent = 1;
      }
      aac_vectors.vec_copy(cb.spectrum, a.shortSpectrum, 1024);
      return a.shortPower;
    case kLongStart: {
      // The rising half is the long KBD fold the block before kept; without
      // that block it is folded from the first frame.
      alignas(16) float rise[512];
      const float* r = prev ? prev->channels[c].riseNext : nullptr;
      if (!r) {
        aac_vectors.window_first_long(rise, nullptr, first, first + 512, ws.longKbd, ws.longKbd);
        r = rise;
      }
      mdct_long_start(cb.spectrum, r, second, ws);
      break;
    }
    case kLongStop:
      mdct_long_stop(cb.spectrum, a.fallFold, first, ws);
      break;
    default:
      aac_vectors.vec_copy(cb.spectrum, a.longSpectrum, 1024);
      return a.longPower;
  }
  // Start and stop spectra replace the long one of the record, which no
  // later step reads.
  aac_vectors.vec_square(a.longPower, cb.spectrum, 1024);
  return a.longPower;
}

void setWindows(AacEncChannelBlock* cb, int32_t sequence) {
  cb->windowSequence = sequence;
  cb->windowShape = sequence == kOnlyLong || sequence == kLongStop ? 1 : 0;
}

void aac_enc_decide_lfe(const AacEncTables& t, AacEncAnalysis* rec, const AacEncAnalysis* prev,
                        int32_t c) {
  AacEncChannelBlock& cb = rec->block.channels[c];
  cb.windowSequence = kOnlyLong;
  cb.windowShape = 0;
  aac_vectors.vec_copy(cb.spectrum, rec->channels[c].longSpectrum, 1024);
  psy_thresholds(t, rec, prev, c, rec->channels[c].longPower);
  std::memset(cb.tns, 0, sizeof cb.tns);
  cb.tnsOn = 0;
  group_windows(t, &cb);
}

// Sequence, spectra and thresholds of the element's channels.
void decideWindows(const AacEncAnalysisContext& ctx, AacEncAnalysis* rec,
                   const AacEncAnalysis* prev, const AacEncAnalysis* next, int32_t c0,
                   int32_t count, const float* first, const float* second) {
  const int32_t sequence = aac_enc_window_sequence(
      attackOf(rec, c0, count), attackOf(prev, c0, count), attackOf(next, c0, count));
  for (int32_t c = c0; c < c0 + count; ++c) {
    setWindows(&rec->block.channels[c], sequence);
    const float* power = spectrumFor(rec, prev, c, first + AAC_FRAME_SAMPLES * c,
                                     second + AAC_FRAME_SAMPLES * c, *ctx.windowSets[c]);
    psy_thresholds(*ctx.tables, rec, prev, c, power);
  }
}

void aac_enc_decide_sce(const AacEncAnalysisContext& ctx, AacEncAnalysis* rec,
                        const AacEncAnalysis* prev, const AacEncAnalysis* next, int32_t c,
                        const float* first, const float* second) {
  decideWindows(ctx, rec, prev, next, c, 1, first, second);
  tns_analyse_channel(*ctx.tables, &rec->block.channels[c]);
  group_windows(*ctx.tables, &rec->block.channels[c]);
}

// A pair always shares one window: sequence, shape and grouping.
void aac_enc_decide_cpe(const AacEncAnalysisContext& ctx, AacEncAnalysis* rec,
                        const AacEncAnalysis* prev, const AacEncAnalysis* next, int32_t c0,
                        AacEncPairBlock* pair, const float* first, const float* second) {
  decideWindows(ctx, rec, prev, next, c0, 2, first, second);
  AacEncChannelBlock* l = &rec->block.channels[c0];
  AacEncChannelBlock* r = &rec->block.channels[c0 + 1];
  tns_analyse_pair(*ctx.tables, l, r);
  group_windows_pair(*ctx.tables, l, r);
  ms_decide(*ctx.tables, l, r, pair);
}

}  // namespace

void aac_enc_decide_block(const AacEncAnalysisContext& ctx, AacEncAnalysis* rec,
                          const AacEncAnalysis* prev, const AacEncAnalysis* next,
                          const float* first, const float* second) {
  for (int32_t e = 0; e < ctx.elementCount; ++e) {
    const int32_t c0 = ctx.firstChannel[e];
    AacEncPairBlock& pair = rec->block.pairs[e];
    std::memset(&pair, 0, sizeof pair);
    switch (ctx.elementKind[e]) {
      case kLfe:
        aac_enc_decide_lfe(*ctx.tables, rec, prev, c0);
        break;
      case kCpe:
        aac_enc_decide_cpe(ctx, rec, prev, next, c0, &pair, first, second);
        break;
      default:
        aac_enc_decide_sce(ctx, rec, prev, next, c0, first, second);
    }
  }
}
