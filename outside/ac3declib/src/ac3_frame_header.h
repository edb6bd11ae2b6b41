#pragma once
// Sync information and bit-stream information of one AC-3 frame, read
// straight from its first bytes.
#include <cstddef>
#include <cstdint>

#include "ac3declib/ac3dec_records.h"

namespace ac3dec {

// Bytes a header needs before it can be read (sync information and the
// bit-stream fields up to the dialogue normalisation).
constexpr size_t kHeaderBytes = 8;
constexpr int32_t kFrameSamples = 1536;

// true when p holds an AC-3 frame header this decoder takes: the sync word,
// a listed rate and size code and a bit-stream id of 8 or below (the
// reduced-rate ids 9 and 10 and E-AC-3 are not taken).
bool ReadAc3FrameHeader(const uint8_t* p, size_t n, Ac3StreamInfo* info);

// Mix levels by their codes; -1 (not coded) gives the level of code 0.
double CenterMixLevel(int32_t code);
double SurroundMixLevel(int32_t code);

}  // namespace ac3dec
