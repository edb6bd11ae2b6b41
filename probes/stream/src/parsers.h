// Header parsers run over the new bytes [start, end) of the elementary-stream
// buffers; an empty range at start == end == used finishes at the end of the
// data. Each returns 1 or a failure code.
#pragma once

#include <cstdint>

#include "probecommon/job_error.h"

namespace sp {

// Video.
// Frame rate of a frame_rate_code (its low four bits); the forbidden and
// reserved codes read as 29.97.
void ProbeFrameRate(uint32_t code, uint32_t* num, uint32_t* den);
ResultCode RunVideoDispatcher(uint32_t start, uint32_t end);
ResultCode RunVideoParser(uint32_t start, uint32_t end);
ResultCode MarkVideoKind(uint32_t kind);  // 3 MPEG-4 visual, 4 H.264
// A DV time-code pack (frames, seconds, minutes, hours as BCD, little-endian).
void HandOverDvTimecode(uint32_t pack);
// A picture-record time code whose DTS matched the GOP's first I picture.
void ApplyRecordTimecode(int64_t dts, uint32_t pack);
// Time-code conversions, hundredths of a frame at the current frame rate.
int64_t GopTimecodeUnits(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t pictures,
                         bool drop_frame);
int64_t DvTimecodeUnits(uint32_t pack);

// Audio.
ResultCode RunAudioParser(uint32_t start, uint32_t end);  // by the chosen parser
ResultCode ReadDvdLpcmHeader(const uint8_t* header);      // 3 bytes
ResultCode ReadTsLpcmHeader(const uint8_t* header);       // 4 bytes
ResultCode MarkAudioKind(uint32_t kind);                  // 3, 7, 8

}  // namespace sp
