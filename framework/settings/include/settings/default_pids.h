#pragma once
// The PIDs an output transport stream takes when the source has none to
// keep (a program stream, an MP4/MOV clip): PMT, PCR, video, audio.
#include <cstdint>

namespace mp2 {
inline constexpr int32_t kDefaultOutputPids[4] = {0x100, 0x1001, 0x1011, 0x1100};
}  // namespace mp2
