// Set-up of the encoder's back end and the band records of a block.
#include "encoder/encoder_core.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "frame/aac_alloc.h"

namespace {

struct CodeLayout {
  int32_t count;
  int32_t kind[kAacMaxElements];
  int32_t tag[kAacMaxElements];
};

// The row is the channel code, which the caller must have checked to be 1 to 10. Tags count
// separately for each element kind: row 7 has pairs 0, 1 and 2 beside a single element 0 and an
// LFE 0.
const CodeLayout& layoutOf(int32_t code) {
  static const CodeLayout kLayouts[11] = {
      {0, {}, {}},
      {1, {kSce}, {0}},
      {1, {kCpe}, {0}},
      {2, {kSce, kCpe}, {0, 0}},
      {3, {kSce, kCpe, kSce}, {0, 0, 1}},
      {3, {kSce, kCpe, kCpe}, {0, 0, 1}},
      {4, {kSce, kCpe, kCpe, kLfe}, {0, 0, 1, 0}},
      {5, {kSce, kCpe, kCpe, kCpe, kLfe}, {0, 0, 1, 2, 0}},
      {2, {kCpe, kSce}, {0, 0}},
      {2, {kCpe, kCpe}, {0, 1}},
      {2, {kSce, kSce}, {0, 1}},
  };
  return kLayouts[code];
}

int32_t aac_enc_max_bands(int32_t samplingIndex, int32_t count, const uint16_t* offsets,
                          int32_t lines, float bandwidth) {
  // A bandwidth that is zero, negative or not a number sets no limit.
  if (count <= 8 || !(bandwidth > 0.0f)) return count;
  const double hzPerLine = aac_sampling_rate(samplingIndex) * 0.5 / lines;
  for (int32_t j = count - 1; j >= 8; --j)
    if (bandwidth >= offsets[j] * hzPerLine) return j + 1;
  return 8;
}

const float kNeverCoded = std::numeric_limits<float>::infinity();

}  // namespace

void aac_enc_core_init(AacEncCore* core, int32_t code, int32_t samplingIndex, float bandwidth) {
  // Cleared before anything can fail, so that aac_enc_core_release finds null for whatever was not
  // made.
  std::memset(core, 0, sizeof *core);
  if (code < 1 || code > 10 || samplingIndex < 0 || samplingIndex >= kAacSamplingIndices)
    aac_raise(AAC_ERR_UNSUPPORTED);
  core->samplingIndex = samplingIndex;
  core->channelCode = code;
  aac_band_tables_for(samplingIndex, &core->bands);
  const CodeLayout& l = layoutOf(code);
  core->elementCount = l.count;
  int32_t channel = 0;
  for (int32_t e = 0; e < l.count; ++e) {
    core->elementKind[e] = l.kind[e];
    core->elementTag[e] = l.tag[e];
    core->firstChannel[e] = channel;
    channel += l.kind[e] == kCpe ? 2 : 1;
    // An LFE counts as a channel but not here: code 6 has 6 channels and 5 of this kind.
    core->nonLfeChannels += l.kind[e] == kCpe ? 2 : l.kind[e] == kLfe ? 0 : 1;
  }
  core->channels = channel;
  core->bandLimitLong = aac_enc_max_bands(samplingIndex, core->bands.longBands,
                                          core->bands.longOffsets, 1024, bandwidth);
  core->bandLimitShort = aac_enc_max_bands(samplingIndex, core->bands.shortBands,
                                           core->bands.shortOffsets, 128, bandwidth);
  aac_enc_pce_for_code(code, samplingIndex, &core->pce);
  core->headerBits = pce_header_estimate(core->pce);
  core->arenas.nodes = frame_arena_create(30720, 4);
  core->arenas.values = frame_arena_create(61440, 16);
  for (AacEncResult*& r : core->results) {
    r = static_cast<AacEncResult*>(aac_calloc_or_raise(1, sizeof(AacEncResult)));
  }
}

void aac_enc_core_release(AacEncCore* core) {
  if (core->arenas.nodes) frame_arena_destroy(core->arenas.nodes);
  if (core->arenas.values) frame_arena_destroy(core->arenas.values);
  for (AacEncResult*& r : core->results) {
    if (r) aac_free(r);
    r = nullptr;
  }
  core->arenas = {};
}

void aac_enc_core_new_frame(AacEncCore* core) {
  // Results belong to one block, and an index evaluated for the last one must not be found again.
  for (AacEncResult* r : core->results) r->filled = 0;
  frame_arena_reset(core->arenas.nodes);
  frame_arena_reset(core->arenas.values);
  // The records lived in the arena just reset, so the old pointers no longer hold.
  for (AacBandRecord*& r : core->records) r = nullptr;
  core->nmrSeen = 0;
  core->nmrLow = core->nmrHigh = 1.0f;
}

// Builds one record for each group and band, stored as group times bandCount plus band, the index
// aac_enc_channel_at uses. Needs core->block and arenas reset for this block.
void aac_enc_channel_choices(AacEncCore* core, int32_t channel) {
  const AacEncChannelBlock& c = core->block->channels[channel];
  const bool isShort = aac_is_short(c);
  const int32_t windowLength = isShort ? 128 : 1024;
  const uint16_t* offsets = isShort ? core->bands.shortOffsets : core->bands.longOffsets;
  const int32_t bandCount = isShort ? core->bands.shortBands : core->bands.longBands;
  const int32_t limit = isShort ? core->bandLimitShort : core->bandLimitLong;
  const int32_t groups = isShort ? c.groupCount : 1;
  auto* records = static_cast<AacBandRecord*>(
      frame_arena_allocate(core->arenas.nodes, sizeof(AacBandRecord) * groups * bandCount));
  core->records[channel] = records;
  int32_t firstWindow = 0;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t windows = isShort ? c.groupEnd[g] - firstWindow : 1;
    for (int32_t b = 0; b < bandCount; ++b) {
      AacBandRecord* r = &records[g * bandCount + b];
      // Bands above the limit get one infinite weight. The stride passed below is then 0, so every
      // window reads that same value; otherwise it steps to the same band of the next window.
      const float* weights = b < limit ? &c.invThreshold[firstWindow][b] : &kNeverCoded;
      band_choices_setup(r, core->arenas, c.spectrum + firstWindow * windowLength + offsets[b],
                         weights, windowLength, b < limit ? kAacMaxBands : 0,
                         offsets[b + 1] - offsets[b], windows);
      // A band with no scale factor to choose from must not widen the NMR range.
      if (r->sLo >= r->sHi) continue;
      const float finest = band_nmr_at_finest(*r);
      // Either end may be the larger, so the two are ordered before they extend the range.
      const float lo = finest < r->zeroNmr ? finest : r->zeroNmr;
      const float hi = finest > r->zeroNmr ? finest : r->zeroNmr;
      // The first band replaces the reset value of 1, which would otherwise stay in the range even
      // if no band reached it.
      if (!core->nmrSeen || lo < core->nmrLow) core->nmrLow = lo;
      if (!core->nmrSeen || hi > core->nmrHigh) core->nmrHigh = hi;
      core->nmrSeen = 1;
    }
    firstWindow += windows;
  }
}

void aac_enc_block_choices(AacEncCore* core) {
  for (int32_t ch = 0; ch < core->channels; ++ch) aac_enc_channel_choices(core, ch);
}

// A long filter of order 12 with 4-bit coefficients and no compression costs 4 * 12 + 16 = 64
// bits. Short blocks add up eight windows, and a window without a filter still costs its 1 bit, or
// 2 in a long block.
int32_t tns_side_bits(const AacEncChannelBlock& c) {
  if (!c.tnsOn) return 0;
  const bool isShort = aac_is_short(c);
  int32_t bits = 0;
  for (int32_t w = 0; w < (isShort ? 8 : 1); ++w) {
    const AacEncTnsWindow& t = c.tns[w];
    if (t.filterOn)
      bits += (t.coefBits - t.compress) * t.order + (isShort ? 11 : 16);
    else
      bits += isShort ? 1 : 2;
  }
  return bits;
}
