#pragma once
// What the block analysis hands to quantisation: per channel the spectra
// (after TNS filtering and M/S), the inverse band thresholds, the window
// sequence and grouping and the TNS filters; per channel pair the M/S flags.
#include <cstdint>

#include "decoder/decoder_state.h"

constexpr int32_t kAacEncMaxChannels = 8;
constexpr int32_t kAacTnsMaxOrder = 12;

struct AacEncTnsWindow {
  int32_t filterOn;
  int32_t coefBits;   // 4 (long) or 3 (short)
  int32_t startBand;  // the filter covers startBand up to the window's band count
  int32_t order;
  int32_t compress;  // indices sent one bit narrower
  int8_t index[kAacTnsMaxOrder];
};

struct alignas(16) AacEncChannelBlock {
  // long: 1024 lines; EIGHT_SHORT: 8 windows of 128, window after window
  alignas(16) float spectrum[1024];
  // 1/T per band, one row per window (row 0 for long windows); infinity
  // marks a band that must not be coded
  alignas(16) float invThreshold[8][kAacMaxBands];
  int32_t windowSequence;
  int32_t windowShape;
  int32_t groupCount;
  int32_t groupEnd[kAacMaxGroups];  // one past each group's last window
  int32_t tnsOn;
  AacEncTnsWindow tns[8];
};

struct AacEncPairBlock {
  int32_t msMaskPresent;  // 0, 1 (per band flags) or 2 (all bands)
  uint8_t msUsed[kAacMaxGroups][kAacMaxBands];
};

struct AacEncBlock {
  AacEncChannelBlock channels[kAacEncMaxChannels];
  AacEncPairBlock pairs[kAacMaxElements];  // by element index
};

inline bool aac_is_short(const AacEncChannelBlock& c) { return c.windowSequence == kEightShort; }

// Side bits of a channel's TNS data (0 when no window has a filter).
int32_t tns_side_bits(const AacEncChannelBlock& c);
