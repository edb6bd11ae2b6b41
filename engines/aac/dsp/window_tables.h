#pragma once
// The rising halves of the AAC window shapes: r[k] for k below n; a full
// window of 2n samples is r[k], then r[2n-1-k].
#include <cstdint>

struct AacWindowTables {
  alignas(16) float sineLong[1024];
  alignas(16) float kbdLong[1024];  // alpha 4
  alignas(16) float sineShort[128];
  alignas(16) float kbdShort[128];  // alpha 6
};

// Built once, on first use.
const AacWindowTables& aacWindowTables();
