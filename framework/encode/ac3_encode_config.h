#pragma once
// The rules of an AC-3 encode set-up: the bit rate's index, the rates each
// coding mode may take, the coding mode and LFE of a channel mask, where
// each channel sits in an interleaved frame, and the check of the record
// handed to ac3enclib.
#include <cstdint>

#include "ac3enclib/ac3enc_records.h"

// Index into the 19 AC-3 rates; kept between jobs, 14 (384 kbit/s) at first.
extern int32_t gAc3RateIndex;

// The first rate not below bitRate / 1000 kbit/s; 18 when all are below.
void SetAc3BitRate(int32_t bitRate);
// Moves the index to one the coding mode allows (modes 3 to 6 unchanged).
void SnapAc3RateIndex(int32_t codingMode, int32_t* index);
int32_t ChannelMaskToAc3Mode(uint32_t mask);
int32_t ChannelMaskHasLfe(uint32_t mask);
// 1 when ac3enclib may be given the record, else 0.
int32_t CheckAc3EncodeConfig(const Ac3EncodeConfig* config);
// The channel pointers of an interleaved frame of this mask with samples of
// `sampleBytes` bytes, from `frame`: false (all null) for a mask without a
// channel order.
bool Ac3ChannelPointers(uint32_t mask, int32_t sampleBytes, const uint8_t* frame,
                        const uint8_t* pointers[6]);
