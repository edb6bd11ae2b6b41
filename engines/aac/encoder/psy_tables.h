#pragma once
// The partitions of the psychoacoustic model for one sampling rate and
// window length: their line ranges, thresholds in quiet and the rows that
// spread each partition's energy over its neighbours.
#include <cstdint>

#include "dsp/kernels.h"

constexpr int32_t kAacPsyMaxPartitions = 104;  // 102 rounded up to 4

struct AacPsyPartitions {
  int32_t count;
  int32_t countRounded;                           // to a multiple of 4
  int32_t ends[kAacPsyMaxPartitions];             // one past each partition's last line
  alignas(16) float quiet[kAacPsyMaxPartitions];  // power, in the spectrum's units
  AacSpreadRow rows[kAacPsyMaxPartitions];
  // Row p's weights, indexed by partition; zero outside [lo, hi).
  alignas(16) float weights[kAacPsyMaxPartitions][kAacPsyMaxPartitions];
};

// Built once, on first use; lines 1024 or 128, sampling index 0 to 11.
const AacPsyPartitions& aac_psy_partitions(int32_t samplingIndex, int32_t lines);
