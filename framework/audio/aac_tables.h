#pragma once
// What the AAC decoder's channel-configuration codes (1 to 10) mean to the
// delivered PCM: layout name, channel count and which output plane carries
// each speaker; and the sampling-frequency and bit-rate tables.
#include <cstdint>

// Speaker positions of a plane map.
enum AacSpeaker : int32_t {
  kAacCentre = 0,
  kAacLeft = 1,
  kAacRight = 2,
  kAacLeftSurround = 3,  // also the single surround
  kAacRightSurround = 4,
  kAacBackLeft = 5,  // the second surround pair is never delivered
  kAacBackRight = 6,
  kAacLfe = 7,
};
constexpr int32_t kAacPositions = 8;

// "0/0" for codes outside 1 to 10.
const char* AacChannelLayoutName(int32_t code);
// 0 for codes outside 1 to 10.
int32_t AacChannelCount(int32_t code);
// Plane of each position; positions a code does not carry get plane 0.
void AacPlaneMap(int32_t code, int32_t map[kAacPositions]);
// Hz for index 0 to 11, else 0.
int32_t AacSampleRate(int32_t index);
// The probed bit rate, or 224,000 when none was measured (all bits set).
int32_t AacBitRateOrDefault(int32_t probed);
// The planes of the delivered channels, in delivered order, for a layout
// code and LFE; returns the count.
int32_t AacPlaneOrder(const int32_t map[kAacPositions], int32_t layout, bool lfe,
                      int32_t order[kAacPositions]);
