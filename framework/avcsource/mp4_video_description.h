#pragma once
// What the stream report reads of an MP4/MOV clip's video: the descriptor
// block a transport stream's PMT would carry, with the frame-rate code, the
// aspect, the display height and the camcorder's divided-recording region.
#include <cstdint>

#include "camprobe/mp4_probe.h"

// timescale / delta as one of the eight frame-rate codes, or -8.
int32_t Mp4FrameRateCode(uint32_t timescale, uint32_t delta);
// 0x2F (4:3) or 0x3F (16:9) from the picture size and resolutions.
uint8_t Mp4AspectByte(const Mp4VisualEntry& visual);
// The region 1 to 4 with the overlap at bit 3; 0 when not divided.
uint8_t Mp4DividedByte(const Mp4CamcorderRecords& records);

// Offset of the multi-slice mark within the store (behind its length byte).
constexpr uint32_t kMp4MultiSliceAt = 13;
// The length byte and the 16 bytes of the block.
void WriteMp4VideoDescriptors(uint8_t* store, uint8_t rateCode, const Mp4ParseState& clip);
