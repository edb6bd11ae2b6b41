#pragma once
// One video sample of an MP4/MOV clip as the access unit a transport stream
// would carry: PES header with its stamps, a delimiter in front (rewritten
// or inserted), the clip's parameter sets in front of I pictures that lack
// them, and start codes in place of the length prefixes.
#include <cstdint>
#include <vector>

#include "avcsource/avc_es_buffer.h"
#include "avcsource/slice_picture_type.h"
#include "camprobe/mp4_probe.h"

struct Mp4Nal {
  uint32_t offset = 0;  // of the NAL header byte within the sample
  uint32_t size = 0;
};

// The NAL units of a sample whose units carry big-endian length prefixes of
// lengthSize (1, 2 or 4) bytes. 1, or -8 when a length runs past the sample.
int32_t SplitMp4Sample(const uint8_t* sample, uint32_t size, uint32_t lengthSize,
                       std::vector<Mp4Nal>* nals);

// The sample's NAL units as spans of the sample.
std::vector<NalRef> Mp4NalRefs(const uint8_t* sample, const std::vector<Mp4Nal>& nals);

// The slices of the sample's first picture (up to the next slice that
// starts a picture at macroblock 0).
uint32_t Mp4FirstPictureSlices(const uint8_t* sample, const std::vector<Mp4Nal>& nals);

struct Mp4UnitStamps {
  int64_t pts = 0, dts = 0;
  bool ptsOnly = false;
};

struct Mp4UnitResult {
  uint32_t pictureType = 0;  // of the unit's delimiter
  bool mvcSlice = false;     // a NAL of type 20
};

// Writes the whole unit (PES header and payload) into unit, which must be
// empty. 1, -8 (malformed sample) or -2.
int32_t BuildMp4VideoUnit(const uint8_t* sample, uint32_t size, const Mp4AvcConfig& avc,
                          const Mp4UnitStamps& stamps, AvcEsBuffer* unit, Mp4UnitResult* result);
