#pragma once
// Where the sequential H.264 decoder puts its pictures: a ring for the base
// view and one for the dependent view, the stamp table that gives each
// picture the camera words of its access unit, and the picture handlers.
#include <atomic>
#include <cstdint>

#include "avcdecoder/avcd.h"
#include "common/byte_queue.h"
#include "video/sequential_decoder.h"
#include "video/video_picture.h"

struct AvcDecodeOutput {
  ByteQueue* baseRing = nullptr;  // 8-byte VideoPicture pointers
  ByteQueue* dependentRing = nullptr;
  uint32_t ringPictures = 0;
  PictureStampTable* stamps = nullptr;
  uint32_t baseReadIndex = 0;  // into the repeat counts of the unit queue
  uint32_t dependentReadIndex = 0;
  std::atomic<uint32_t> picturesHandedOn{0};  // with repeats
  std::atomic<uint32_t> decodedPictures{0};
};

extern AvcDecodeOutput gAvcOutput;

// Both rings of (R + 1) / 2 pictures, R the frame rate rounded to a whole
// number, and the stamp table. 1, or the failure code (nothing is left).
int32_t CreateDecodeOutputQueues(uint32_t frameRateNum, uint32_t frameRateDen);
// Frees every picture still queued, the rings and the table.
void DestroyDecodeOutputQueues();

// The decoder's picture callback: by the view mode in force, each picture
// goes to the base or the dependent handler, or is not used.
void DispatchDecodedPicture(const avcd_picture* picture);
void HandleBasePicture(const avcd_picture* picture);
void HandleDependentPicture(const avcd_picture* picture);
// The first picture's geometry as the job's sequence data (once).
void PublishAvcGeometry(const avcd_picture* picture);
// A copy the stages behind can read with the sequence's geometry. 1 or -2.
int32_t CopyAvcPictureForSequence(VideoPicture** out, const avcd_picture* picture);

// 1 with the next base picture (and, in view mode 3, the dependent picture
// that goes with it; otherwise *dependent is null); 0 when the job stops or
// the decoders are done with the ring empty. Ownership passes.
int32_t PullDecodedPicture(VideoPicture** base, VideoPicture** dependent);
// The picture stage's source form: the base picture only.
int32_t PullDecodedAvcPicture(VideoPicture** picture);
