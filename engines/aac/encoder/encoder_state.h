#pragma once
// The encoder object behind the public aac_enc: the back end, the tables,
// the input and analysis rings and the window sets of the input planes.
#include <cstdint>

#include "aac/aaccodec.h"
#include "encoder/analysis.h"
#include "encoder/encoder_core.h"
#include "encoder/program_config.h"

constexpr int32_t kAacEncSlots = 3;

struct AacEncoder {
  aac_enc pub;  // first, so a handle converts to its encoder
  int32_t setupDone;
  AacEncPce pce;  // of the code, for the configuration and the rate checks
  AacEncTables tables;
  AacEncCore core;
  int32_t coreMade;
  uintptr_t input[kAacEncSlots];     // oldest, previous, newest; status in the low bits
  uintptr_t analysis[kAacEncSlots];  // before, to code, newest
  void* analysisRaw[kAacEncSlots];
  AacEncWindowSet* windowSets[kAacEncMaxChannels];
  AacEncWindowSet* windowCache[kAacEncMaxChannels];
  void* windowRaw[kAacEncMaxChannels];
  AacElementList elementList;
};

inline AacEncoder* aac_encoder_of(aac_enc* e) { return reinterpret_cast<AacEncoder*>(e); }
