#pragma once
// The probe run's decode step: the first group of pictures the GOP reader
// completes is decoded on the reader's thread until the decoder reports
// one picture, and that picture describes the stream for the report.
#include <atomic>
#include <cstdint>

#include "avcdecoder/avcd.h"
#include "avcsource/avc_sps.h"
#include "avcsource/avc_video_descriptor.h"
#include "video/video_picture.h"

struct FrameSlot;

struct AvcProbeFindings {
  std::atomic<int32_t> videoFound{0};
  int32_t width = 0;
  int32_t height = 0;  // trimmed to the descriptor's display height
  int32_t decodedWidth = 0;
  int32_t decodedHeight = 0;
  int32_t firstScanWord = 0;   // 1 progressive, 0 interlaced
  int32_t secondScanWord = 2;  // 0 top first, 1 bottom first, 2 progressive
  int32_t decoderProgressive = 0;
  // The job's rate: the descriptor's, else 30000/1001.
  int32_t rateNum = 30000;
  int32_t rateDen = 1001;
  bool descriptorRead = false;
  AvcVideoDescriptor descriptor;
  // The picture record's geometry, trimmed with the height.
  SequenceInfo geometry;
  // Whether the decoder layer decodes a dependent view.
  int32_t decodesDependentView = 0;
  // Copies of the first access unit's records, for the report's pointers.
  AvcSpsInfo sps{};
  bool spsParsed = false;
  AvcPicTiming picTiming{};
  bool picTimingParsed = false;
};
extern AvcProbeFindings gAvcProbe;

void ResetAvcProbeFindings();

// Decodes the slot's units until one picture is reported (flushing the
// decoder at the end of the units when none was), then frees the slot and
// sets the probe-done flag. -8 with a text without an SPS or a PPS, -18
// without a picture.
void ProbeDecodeThread(FrameSlot* slot);
// The decoder's picture-out handler in the probe: the first picture only.
void ProbePictureCallback(const avcd_picture* picture);
