#pragma once
// The sequential video decoder of a job: one MPEG video decoder on one
// thread over the reader's queue of coded units, delivering planar 4:2:0
// VideoPictures in display order into the decoded-picture queue.
#include <atomic>
#include <cstdint>

#include "common/byte_queue.h"
#include "video/video_picture.h"

struct mvd_instance;
struct mvd_picture;

constexpr uint32_t kPictureStampCount = 93;

struct PictureStampTable {
  PictureInfo entries[kPictureStampCount];
  uint32_t writeIndex = 0;
  uint32_t readIndex = 0;
  std::atomic<uint32_t> pending{0};
  bool first = true;
};

struct SequentialDecoderState {
  mvd_instance* instance = nullptr;
  ByteQueue* decodedQueue = nullptr;
  PictureStampTable* stamps = nullptr;
  // Next entry of the reader's display-count ring.
  uint32_t ringIndex = 0;
};

extern SequentialDecoderState gSeqDecoder;
// Pictures the decoders delivered in this run.
extern std::atomic<uint32_t> gDecodedPictures;

// Half a second of picture pointers. 1 or the queue's result code.
int32_t CreateDecodedPictureQueue();
// 1 or -2.
int32_t CreatePictureStampTable();
// Frees the stamps, every picture still queued and the queue.
void FreeDecodedPictureQueue();

// 1 once the first picture has started or the decoder has ended; a result
// code when the decoder cannot be made or its thread cannot start.
int32_t StartSequentialDecoder();
// Waits for the decode thread's end, then frees what is left of it.
void StopSequentialDecoder();

// The decoder's sequence data as the picture stages read it.
SequenceInfo SequenceInfoOf(const mvd_instance* instance);
// A new planar picture with the decoded planes copied out of the decoder's
// buffers; null after recording -2.
VideoPicture* CopyDecodedPicture(const mvd_instance* instance, const mvd_picture* picture);

// The decoder's callbacks, reached through its instance.
void OnMpvPictureStart(mvd_instance* instance);
void OnMpvPicture(mvd_instance* instance, mvd_picture* picture);

// Puts a unit's PictureInfo into the table in display order: a unit stamped
// earlier than the entry before it (a B picture behind its reference) takes
// that entry's place. The caller has made room.
void PutPictureStamp(PictureStampTable& table, const PictureInfo& info);
