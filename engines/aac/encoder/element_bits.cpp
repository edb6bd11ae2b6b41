// The bits of every element at one NMR index, and the byte count of the
// raw data block that rate control compares with its budget.
#include <cmath>
#include <cstring>

#include "encoder/codebook_bits.h"
#include "encoder/encoder_core.h"
#include "encoder/scalefactor_continuity.h"

namespace {

// Bands are flattened as group times this stride plus band, so dividing by it and taking the
// remainder give the pair back.
constexpr int32_t kBandsPerGroup = kAacMaxBands;

struct ChannelLayout {
  bool isShort;
  int32_t groups;
  int32_t bandCount;
  int32_t limit;
  int32_t tnsBands;
  const uint16_t* offsets;
};

// A long block counts as one group of one window here, so the loops over groups and bands serve
// both block kinds.
ChannelLayout layoutOf(const AacEncCore* core, const AacEncChannelBlock& c) {
  ChannelLayout l;
  l.isShort = aac_is_short(c);
  l.groups = l.isShort ? c.groupCount : 1;
  l.bandCount = l.isShort ? core->bands.shortBands : core->bands.longBands;
  l.limit = l.isShort ? core->bandLimitShort : core->bandLimitLong;
  l.tnsBands = l.isShort ? core->bands.tnsMaxBandsShort : core->bands.tnsMaxBandsLong;
  l.offsets = l.isShort ? core->bands.shortOffsets : core->bands.longOffsets;
  return l;
}

// Group ends are cumulative and exclusive: ends of 3 and 8 give three windows to group 0 and 8 - 3
// = 5 to group 1.
int32_t groupWindows(const AacEncChannelBlock& c, int32_t g) {
  if (!aac_is_short(c)) return 1;
  return c.groupEnd[g] - (g ? c.groupEnd[g - 1] : 0);
}

// Sections, scale factor and spectral bits of a channel up to its max_sfb.
int32_t sectionBits(const AacEncCore* core, const AacEncChannelBlock& c, AacEncChannelResult* r) {
  const ChannelLayout l = layoutOf(core, c);
  int32_t bits = 0;
  // Scale factors are coded as differences from the last one sent, carried across groups.
  // aac_enc_channel_at sets the gain to the first sent value plus 100, so the first difference is
  // zero.
  int32_t previous = r->globalGain - 100;
  for (int32_t g = 0; g < l.groups; ++g) {
    for (int32_t b = 0; b < r->maxSfb; ++b) {
      if (r->node[g][b]->cls == 0) continue;
      bits += scalefactor_code_bits(r->scalefactor[g][b] - previous);
      previous = r->scalefactor[g][b];
    }
  }
  int32_t counts[kAacMaxBands];
  AacRunCache cache;
  for (int32_t g = 0; g < l.groups; ++g) {
    const int32_t windows = groupWindows(c, g);
    // The windows of a group are coded together: a band 4 lines wide in a group of 3 windows
    // counts 12 lines.
    for (int32_t b = 0; b < r->maxSfb; ++b) counts[b] = (l.offsets[b + 1] - l.offsets[b]) * windows;
    const AacGroupBands bands{r->node[g], counts, r->maxSfb, l.isShort};
    bits += section_group(bands, r->sections.sections[g], &r->sections.count[g], &cache);
  }
  return bits;
}

// With 40 TNS bands and a limit of 45, a count of 12 becomes 40 and 43 stays. Zero also stays,
// since a channel without coded bands sends no filter.
int32_t raiseForTns(const ChannelLayout& l, int32_t maxSfb) {
  const int32_t top = l.tnsBands < l.limit ? l.tnsBands : l.limit;
  return maxSfb > 0 && maxSfb < top ? top : maxSfb;
}

// maxSfb and tnsOn must be final before this runs, because both counts depend on them.
int32_t channelBits(const AacEncCore* core, const AacEncChannelBlock& c, AacEncChannelResult* r) {
  // Counted from the filters themselves, so that it is what the writer
  // writes.
  int32_t bits = r->tnsOn ? tns_side_bits(c) : 0;
  r->dataBits = r->maxSfb > 0 ? sectionBits(core, c, r) : 0;
  return bits + r->dataBits;
}

}  // namespace

// Takes the scale factor each band wants at x, then fits those values to a sequence that can be
// sent, giving up one band per failed pass. The records must be those aac_enc_channel_choices
// built for the current block.
void aac_enc_channel_at(AacEncCore* core, int32_t channel, float x, AacEncChannelResult* out) {
  const AacEncChannelBlock& c = core->block->channels[channel];
  const ChannelLayout l = layoutOf(core, c);
  AacBandRecord* records = core->records[channel];
  int32_t own[kAacMaxGroups * kBandsPerGroup], lo[kAacMaxGroups * kBandsPerGroup];
  int32_t hi[kAacMaxGroups * kBandsPerGroup], sent[kAacMaxGroups * kBandsPerGroup];
  int32_t where[kAacMaxGroups * kBandsPerGroup];
  bool coded[kAacMaxGroups][kBandsPerGroup];
  for (int32_t g = 0; g < l.groups; ++g) {
    for (int32_t b = 0; b < l.bandCount; ++b) {
      AacBandRecord* r = &records[g * l.bandCount + b];
      const int32_t s = b < l.limit ? band_scalefactor_for(r, core->arenas, x) : r->sHi;
      out->scalefactor[g][b] = s;
      // A value of sHi stands for a band left at zero, so the values open to a coded band run from
      // sLo to sHi - 1.
      coded[g][b] = s < r->sHi;
    }
  }
  // The scale factors that can be sent; a band quantised at another value
  // than its own is quantised again at the value sent, so that it decodes
  // at its own level and its bits are those written.
  for (;;) {
    int32_t n = 0;
    for (int32_t g = 0; g < l.groups; ++g) {
      for (int32_t b = 0; b < l.bandCount; ++b) {
        if (!coded[g][b]) continue;
        const AacBandRecord& r = records[g * l.bandCount + b];
        own[n] = out->scalefactor[g][b];
        lo[n] = r.sLo;
        hi[n] = r.sHi - 1;
        where[n++] = g * kBandsPerGroup + b;
      }
    }
    // Zero means the sequence can be sent; otherwise this is one plus the index of the band to
    // give up, the same form the loop below produces.
    int32_t drop = scalefactor_continuity(own, lo, hi, sent, n);
    for (int32_t k = 0; k < n && !drop; ++k) {
      const int32_t g = where[k] / kBandsPerGroup, b = where[k] % kBandsPerGroup;
      AacBandNode* node = band_node_at(&records[g * l.bandCount + b], core->arenas, sent[k]);
      if (node->cls == 0) drop = k + 1;
    }
    if (drop) {
      // Without this band the others have new neighbours, so the fit starts again from their own
      // values, not from the adjusted ones.
      coded[where[drop - 1] / kBandsPerGroup][where[drop - 1] % kBandsPerGroup] = false;
      continue;
    }
    // Uncoded bands ahead of the first coded one take its value, and later ones repeat the last
    // value sent. With nothing coded the gain is 100.
    int32_t running = n ? sent[0] : 0;
    out->globalGain = running + 100;
    out->maxSfb = 0;
    int32_t k = 0;
    for (int32_t g = 0; g < l.groups; ++g) {
      for (int32_t b = 0; b < l.bandCount; ++b) {
        AacBandRecord* r = &records[g * l.bandCount + b];
        if (coded[g][b]) {
          running = sent[k++];
          out->node[g][b] = band_node_at(r, core->arenas, running);
          if (b + 1 > out->maxSfb) out->maxSfb = b + 1;
        } else {
          out->node[g][b] = r->zero;
        }
        out->scalefactor[g][b] = running;
      }
    }
    break;
  }
  out->tnsOn = c.tnsOn && out->maxSfb > 0;
}

AacEncResult* result_buffer_holding(AacEncCore* core, int32_t j) {
  for (AacEncResult* r : core->results)
    if (r->filled && r->j == j) return r;
  return nullptr;
}

AacEncResult* result_buffer_for(AacEncCore* core, int32_t j) {
  AacEncResult** r = core->results;
  AacEncResult* middle = r[kResultMiddle];
  if (middle->filled && middle->j != j) {
    // Keep the latest evaluation on each side of the new one.
    const int32_t side = j > middle->j ? kResultLow : kResultHigh;
    // The buffer on that side is recycled: with 10 in the middle and 14 asked for, 10 moves to the
    // low side and the old low buffer is overwritten.
    r[kResultMiddle] = r[side];
    r[side] = middle;
  }
  return r[kResultMiddle];
}

int32_t frame_bytes_at(AacEncCore* core, int32_t j) {
  if (AacEncResult* held = result_buffer_holding(core, j)) return held->bytes;
  ++core->evaluations;
  AacEncResult* res = result_buffer_for(core, j);
  // Unmarked while it is being filled, so an error half way leaves no partial result for
  // result_buffer_holding to find.
  res->filled = 0;
  res->j = j;
  // Index 0 is a ratio of 1 and each step multiplies it by about 1.035, so 20 steps roughly double
  // it.
  const float x = static_cast<float>(std::pow(10.0, 0.015 * j));
  int64_t bits = 3;
  if (core->pceDue) bits += core->headerBits;
  for (int32_t e = 0; e < core->elementCount; ++e) {
    const int32_t first = core->firstChannel[e];
    const AacEncChannelBlock& c0 = core->block->channels[first];
    AacEncChannelResult* r0 = &res->channels[first];
    const bool isShort = aac_is_short(c0);
    const ChannelLayout l = layoutOf(core, c0);
    int32_t bitsOf = 0;
    if (core->elementKind[e] == kCpe) {
      const AacEncChannelBlock& c1 = core->block->channels[first + 1];
      AacEncChannelResult* r1 = &res->channels[first + 1];
      aac_enc_channel_at(core, first, x, r0);
      aac_enc_channel_at(core, first + 1, x, r1);
      int32_t maxSfb = r0->maxSfb > r1->maxSfb ? r0->maxSfb : r1->maxSfb;
      // The pair shares one band count, so a filter in either channel raises it for both, and this
      // must happen before channelBits counts the sections.
      if (c0.tnsOn || c1.tnsOn) maxSfb = raiseForTns(l, maxSfb);
      r0->maxSfb = r1->maxSfb = maxSfb;
      r0->tnsOn = c0.tnsOn && maxSfb > 0;
      r1->tnsOn = c1.tnsOn && maxSfb > 0;
      const AacEncPairBlock& p = core->block->pairs[e];
      // M/S flags cost one bit per group and band only when the mask is sent in full: 3 groups of
      // 12 bands add 36 bits.
      bitsOf = (isShort ? 44 : 40) + (p.msMaskPresent == 1 ? l.groups * maxSfb : 0) +
               channelBits(core, c0, r0) + channelBits(core, c1, r1);
    } else {
      aac_enc_channel_at(core, first, x, r0);
      if (c0.tnsOn) r0->maxSfb = raiseForTns(l, r0->maxSfb);
      bitsOf = (isShort ? 30 : 26) + channelBits(core, c0, r0);
    }
    res->elementBits[e] = bitsOf;
    bits += 3 + bitsOf;
  }
  res->bits = bits;
  res->bytes = static_cast<int32_t>((bits + 7) / 8);
  res->filled = 1;
  return res->bytes;
}
