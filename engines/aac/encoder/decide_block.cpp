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

}  // namespace

void aac_enc_decide_block(const AacEncAnalysisContext& ctx, AacEncAnalysis* rec,
                          const AacEncAnalysis* prev, const AacEncAnalysis* next,
                          const float* first, const float* second) {
  const AacEncTables& t = *ctx.tables;
  for (int32_t e = 0; e < ctx.elementCount; ++e) {
    const int32_t kind = ctx.elementKind[e];
    const int32_t c0 = ctx.firstChannel[e];
    const int32_t count = kind == kCpe ? 2 : 1;
    AacEncPairBlock& pair = rec->block.pairs[e];
    std::memset(&pair, 0, sizeof pair);
    if (kind == kLfe) {
      AacEncChannelBlock& cb = rec->block.channels[c0];
      cb.windowSequence = kOnlyLong;
      cb.windowShape = 0;
      aac_vectors.vec_copy(cb.spectrum, rec->channels[c0].longSpectrum, 1024);
      psy_thresholds(t, rec, prev, c0, rec->channels[c0].longPower);
      std::memset(cb.tns, 0, sizeof cb.tns);
      cb.tnsOn = 0;
      group_windows(t, &cb);
      continue;
    }
    const int32_t sequence = aac_enc_window_sequence(
        attackOf(rec, c0, count), attackOf(prev, c0, count), attackOf(next, c0, count));
    for (int32_t c = c0; c < c0 + count; ++c) {
      setWindows(&rec->block.channels[c], sequence);
      const float* power = spectrumFor(rec, prev, c, first + AAC_FRAME_SAMPLES * c,
                                       second + AAC_FRAME_SAMPLES * c, *ctx.windowSets[c]);
      psy_thresholds(t, rec, prev, c, power);
    }
    AacEncChannelBlock* l = &rec->block.channels[c0];
    if (kind == kCpe) {
      AacEncChannelBlock* r = &rec->block.channels[c0 + 1];
      tns_analyse_pair(t, l, r);
      group_windows_pair(t, l, r);
      ms_decide(t, l, r, &pair);
    } else {
      tns_analyse_channel(t, l);
      group_windows(t, l);
    }
  }
}
