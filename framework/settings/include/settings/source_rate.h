#pragma once
// What a source's sequence header and its size say about its video rate.
// Variable-rate streams often carry no rate in the header (0x3FFFF is the
// "variable bit rate" value of MPEG-1 and MPEG-2), and a value beyond the
// highest rate of the stream's own level cannot be its rate either; such a
// source's rate is measured from its size over its duration instead.
#include <cstdint>

namespace mp2 {

// The bit_rate value that marks a variable-rate stream (400 bit/s units).
constexpr uint32_t kHeaderVariableRate = 0x3FFFF;

// What the parameter callback found, for the completion of the rate.
struct SourceRate {
  bool headerUnknown = false;  // the header's rate word is no rate
  int64_t measured = 0;        // video bit/s from size over duration; 0: not measured
};

// Whether the header's bit_rate (400 bit/s units) is no rate, for a stream
// of videoKind (1 MPEG-1, 2 MPEG-2) with its profile_and_level byte.
bool HeaderRateUnknown(uint32_t videoKind, uint32_t bitRateWord, uint32_t profileAndLevel);

// Video bit/s of a source of sourceBytes over duration (90 kHz ticks),
// shared by programs programs (at least one) and carrying audioBitRate of
// audio; 5 % of the bytes count as the container's. 0 for a duration of one
// second or less, or when nothing is left for the video.
int64_t MeasuredVideoRate(int64_t sourceBytes, int32_t programs, int64_t duration,
                          int32_t audioBitRate);
// The same for any positive duration (0 for none): for a source that
// reports no rate at all, any measure is better than none.
int64_t MeasuredVideoRateOfAnyLength(int64_t sourceBytes, int32_t programs, int64_t duration,
                                     int32_t audioBitRate);

}  // namespace mp2
