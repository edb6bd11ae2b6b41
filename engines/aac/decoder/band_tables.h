#pragma once
// The scale factor band layout of one sampling rate, for the low-complexity
// profile.
#include <cstdint>

struct AacBandTables {
  int32_t longBands;
  int32_t shortBands;
  const uint16_t* longOffsets;   // longBands + 1 entries, ending at 1024
  const uint16_t* shortOffsets;  // shortBands + 1 entries, ending at 128
  int32_t tnsMaxOrderLong;       // 12
  int32_t tnsMaxOrderShort;      // 7
  int32_t tnsMaxBandsLong;
  int32_t tnsMaxBandsShort;
};

constexpr int32_t kAacSamplingIndices = 12;

// index 0 to 11.
void aac_band_tables_for(int32_t samplingIndex, AacBandTables* out);
int32_t aac_sampling_rate(int32_t samplingIndex);
