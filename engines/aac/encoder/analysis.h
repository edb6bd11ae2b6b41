#pragma once
// The encoder's signal analysis: one record per block holding what the
// back end reads (AacEncBlock) and what the analysis carries between blocks,
// the window sets of the input planes, and the analysis and decision steps.
#include <cstdint>

#include "encoder/analysed_block.h"
#include "encoder/enc_tables.h"

// One gain's windows in the butterflies' layout: per shape, n values g r[k]
// followed by n values -g r[n-1-k], with g = 65536 gain.
struct alignas(16) AacEncWindowSet {
  float header[4];  // g, -g, 0, 0
  alignas(16) float longSine[2048];
  alignas(16) float longKbd[2048];
  alignas(16) float shortSine[256];
  alignas(16) float shortKbd[256];
};

void aac_enc_fill_window_set(AacEncWindowSet* ws, float gain);

constexpr float kAacEncAttackPeLong = 819.2f;
constexpr float kAacEncAttackMargin = 409.6f;

struct alignas(16) AacEncChannelAnalysis {
  alignas(16) float longSpectrum[1024];
  alignas(16) float longPower[1024];
  alignas(16) float shortSpectrum[1024];  // eight windows of 128
  alignas(16) float shortPower[1024];
  alignas(16) float fallFold[512];  // the second frame folded as the falling half (KBD)
  alignas(16) float riseNext[512];  // the same frame folded as the next block's rising half
  alignas(16) float longThreshold[kAacPsyMaxPartitions];  // unclamped, for the next block
  int32_t shortPresent;
  int32_t attack;
  int32_t thresholdStored;
  float peLong, peShort;
};

struct alignas(16) AacEncAnalysis {
  AacEncBlock block;
  AacEncChannelAnalysis channels[kAacEncMaxChannels];
};

// What the analysis needs of the encoder: the configuration's elements, the
// tables and each plane's window set.
struct AacEncAnalysisContext {
  int32_t elementCount;
  const int32_t* elementKind;
  const int32_t* firstChannel;
  const AacEncTables* tables;
  const AacEncWindowSet* const* windowSets;
};

// Filterbank: the block is `first` (1024 samples) then `second`.
void mdct_only_long(float* out, float* fallFold, float* riseNext, const float* riseFold,
                    const float* first, const float* second, const float* window);
void mdct_eight_short(float* out, const float* first, const float* second,
                      const AacEncWindowSet& ws);
void mdct_long_start(float* out, const float* riseFold, const float* second,
                     const AacEncWindowSet& ws);
void mdct_long_stop(float* out, const float* fallFold, const float* first,
                    const AacEncWindowSet& ws);

// The analysis of the newest block, made of `first` and `second` (plane
// after plane); prev is the record before it, or null.
void aac_enc_analyse_block(const AacEncAnalysisContext& ctx, AacEncAnalysis* newest,
                           const AacEncAnalysis* prev, const float* first, const float* second);

int32_t aac_enc_window_sequence(int32_t attackNow, int32_t attackBefore, int32_t attackNext);

// Inverse band thresholds of every window of channel c of rec.
void psy_thresholds(const AacEncTables& t, AacEncAnalysis* rec, const AacEncAnalysis* prev,
                    int32_t c, const float* power);

// The prediction gain that turns TNS on (3 dB).
constexpr float kAacTnsMinGain = 1.4125375f;
void tns_analyse_channel(const AacEncTables& t, AacEncChannelBlock* c);
void tns_analyse_pair(const AacEncTables& t, AacEncChannelBlock* l, AacEncChannelBlock* r);

void group_windows(const AacEncTables& t, AacEncChannelBlock* c);
void group_windows_pair(const AacEncTables& t, AacEncChannelBlock* l, AacEncChannelBlock* r);
void ms_decide(const AacEncTables& t, AacEncChannelBlock* l, AacEncChannelBlock* r,
               AacEncPairBlock* p);

// Window sequences, thresholds, TNS, grouping and M/S of the block to code;
// prev and next may be null. first and second are the block's frames.
void aac_enc_decide_block(const AacEncAnalysisContext& ctx, AacEncAnalysis* rec,
                          const AacEncAnalysis* prev, const AacEncAnalysis* next,
                          const float* first, const float* second);
