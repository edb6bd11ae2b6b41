#pragma once
// The routine table behind the PCM exports: conversions between the float
// frame and raw interleaved PCM, the 3/2 downmix, fades and mutes. Every
// member processes exactly the samples start to end-1 of its range; raw
// sample (or pair) k is frame sample start + k. Both forms give the same
// samples bit for bit.
#include <cstdint>

#include "plat/cpu.h"

using aac_pcm_to_raw_fn = void (*)(const float* frame, void* raw, int32_t start, int32_t end);
using aac_pcm_from_raw_fn = void (*)(float* frame, const void* raw, int32_t start, int32_t end);
using aac_pcm_downmix_fn = void (*)(const float* frame, float* output);
using aac_pcm_fade_fn = void (*)(float* frame);
using aac_pcm_mute_fn = void (*)(float* frame, int32_t start, int32_t end);

constexpr int kAacPcmFormats = 3;
constexpr int kAacPcmMaxChannels = 8;

// 40 entries, in the order the exports index them: 0-2 plane 0 to raw,
// 3-5 raw to plane 0, 6-8 planes 0 and 1 to interleaved raw, 9-11 back,
// 12-14 3/2 downmix to raw, 15 3/2 downmix to a float pair, 16-23 fade in
// 1 to 8 planes, 24-31 fade out, 32-39 mute; per format 0, 1, 2.
struct aac_pcm_routines {
  aac_pcm_to_raw_fn single_to_raw[kAacPcmFormats];
  aac_pcm_from_raw_fn single_from_raw[kAacPcmFormats];
  aac_pcm_to_raw_fn pair_to_raw[kAacPcmFormats];
  aac_pcm_from_raw_fn pair_from_raw[kAacPcmFormats];
  aac_pcm_to_raw_fn downmix_to_raw[kAacPcmFormats];
  aac_pcm_downmix_fn downmix_to_pair;
  aac_pcm_fade_fn fade_in[kAacPcmMaxChannels];
  aac_pcm_fade_fn fade_out[kAacPcmMaxChannels];
  aac_pcm_mute_fn mute[kAacPcmMaxChannels];
};
static_assert(sizeof(aac_pcm_routines) == 40 * sizeof(void*));

void aacPcmInitPlain(aac_pcm_routines* table);
void aacPcmInitSse2(aac_pcm_routines* table);
void aacPcmInit(plat::CpuLevel level, aac_pcm_routines* table);

// The table in force: plain until the start-up installs the level's members.
extern aac_pcm_routines aac_pcm;

// The fade factors of sample 512 + i (fade in) and of sample i (fade out),
// i < 512: exactly (i + 0.5) / 512 and (511.5 - i) / 512.
struct alignas(16) AacFadeFactors {
  float in[512], out[512];
  constexpr AacFadeFactors() : in(), out() {
    for (int i = 0; i < 512; ++i) {
      in[i] = (static_cast<float>(i) + 0.5f) / 512.0f;
      out[i] = (511.5f - static_cast<float>(i)) / 512.0f;
    }
  }
};
extern const AacFadeFactors aac_fade_factors;

// One float to a raw value: NaN counts as 0, the value is clamped to the
// format's range and rounded to the nearest integer, ties to even. Shared by
// both forms for their scalar heads and tails.
int16_t aacPcmToS16(float v);
int32_t aacPcmToS24In32(float v);
