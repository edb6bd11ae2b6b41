// The camcorder-clip reader's parse state for the MP4/MOV source: the sample
// tables of the video and audio tracks (one node per file of a numbered
// clip group), the sample entries, the avcC record and the camcorder's
// vendor records. It is held module-wide between Mp4ProbeFile and
// Mp4FreeAll; the drivers free it after every job.
#pragma once

#include <cstdint>
#include <vector>

#include "probecommon/segmented_file.h"

struct Mp4SttsRun {
  uint32_t count = 0, delta = 0;
};
struct Mp4CttsRun {
  uint32_t count = 0;
  int32_t offset = 0;
};
struct Mp4StscEntry {
  uint32_t firstChunk = 0, samplesPerChunk = 0, description = 0;
};

// The sample tables of one track in one file of the group.
struct Mp4SampleTableNode {
  std::vector<Mp4SttsRun> stts;
  std::vector<Mp4CttsRun> ctts;  // empty: no ctts
  std::vector<Mp4StscEntry> stsc;
  std::vector<uint64_t> chunkOffsets;  // stco widened, or co64
  bool chunkOffsets64 = false;
  uint32_t constantSize = 0;  // nonzero: every sample has this size
  std::vector<uint32_t> sizes;
  uint32_t sampleCount = 0;
  uint64_t fileStart = 0;  // the file's first byte within the group
  uint64_t fileSize = 0;
};

struct Mp4Track {
  bool present = false;
  uint32_t timescale = 0;
  std::vector<Mp4SampleTableNode> nodes;
};

struct Mp4VisualEntry {
  uint32_t type = 0;
  uint16_t width = 0, height = 0;
  uint32_t horizontalResolution = 0, verticalResolution = 0;  // 16.16
};

struct Mp4AvcConfig {
  uint8_t lengthSizeMinusOne = 3;
  std::vector<std::vector<uint8_t>> sps, pps;
};

struct Mp4AudioEntry {
  uint32_t type = 0;  // 0 without audio
  uint16_t channels = 0, bits = 0;
  uint32_t sampleRate = 0;     // whole Hz
  uint8_t objectType = 0;      // from esds
  uint8_t configChannels = 0;  // of the decoder configuration; 0 none
};

struct Mp4CamcorderRecords {
  uint8_t divided = 0;  // divided-recording flag
  uint16_t horizontalPosition = 0, verticalPosition = 0;
  uint8_t overlap = 0;
  uint16_t previousFileNumber = 0;
};

struct Mp4ParseState {
  // 0 not parsed in this job, 1 parsed, -1 refused.
  int32_t state = 0;
  Mp4Track video, audio;
  Mp4VisualEntry visual;
  Mp4AvcConfig avc;
  Mp4AudioEntry sound;
  Mp4CamcorderRecords camcorder;
  uint64_t groupSize = 0;
};

// One video sample or audio block in 90 kHz time.
struct Mp4SampleEntry {
  int64_t decodeTime = 0;
  int64_t compositionOffset = 0;
  uint64_t fileOffset = 0;
  uint32_t size = 0;
};

// The module-wide parse state; valid while state is 1.
Mp4ParseState& Mp4State();

// The samples of a track over every file of the group, in order, with every
// table checked: counts that agree, chunks inside their tables, samples
// inside their file, a nonzero timescale and a nonzero delta. 1 or -8
// (nothing is recorded as the job's error).
int32_t BuildMp4SampleTable(const Mp4Track& track, std::vector<Mp4SampleEntry>* out);

// Frames of LPCM audio cut into blocks of at most 40 ms and 65,535 bytes,
// within chunks. frameBytes is one frame of all channels. 1 or -8.
int32_t BuildMp4LpcmBlocks(const Mp4Track& track, uint32_t frameBytes, uint32_t sampleRate,
                           std::vector<Mp4SampleEntry>* out);

extern "C" {
// Parses the file or numbered clip group into the module-wide state. 1, or
// the job error (-8 without an avc1 video entry or with tables that do not
// hold together, -3 when a file cannot be opened, -2 memory).
int32_t Mp4ProbeFile(const SourceFileGroup* source);
// Frees the parse state; safe when nothing is held.
void Mp4FreeAll();
}
