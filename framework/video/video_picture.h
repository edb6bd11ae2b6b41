#pragma once
// The picture record every stage between the video decoders and the video
// encoder hands on by pointer, the decoder's picture geometry of the job and
// the encoder's picture geometry the stages convert to.
#include <atomic>
#include <cstdint>

#include "common/es_unit.h"

struct VideoPicture;

// Who frees a record whose planes are not three allocations of their own.
struct VideoPictureOwner {
  void (*release)(VideoPicture* picture);  // frees or keeps the planes, and deletes the record
};

struct VideoPicture {
  // Planar 4:2:0: Y, Cb, Cr. Packed YUYV: plane 0 only (plane 1 may hold a
  // 16-bit alpha plane).
  uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  // Null, or the VideoPictureOwner that FreeVideoPicture hands the record to.
  void* reserved = nullptr;
  PictureInfo info;
  // 1 when made here; the decoders store the picture's display count.
  uint32_t pictureWord = 1;
  uint32_t reserved2 = 0;

  bool planar() const { return plane[2] != nullptr; }
};

// The decoder's sequence data as the first picture of the job showed it.
struct SequenceInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t lumaWidth = 0;  // also the luma pitch
  int32_t lumaHeight = 0;
  int32_t chromaWidth = 0;  // also the chroma pitch
  int32_t chromaHeight = 0;
  int32_t progressiveSequence = 0;
  uint32_t lumaSize = 0;
  uint32_t chromaSize = 0;
};

// Null until the job's first picture starts. Cleared at every job start, so
// that a job never uses the plane sizes of an earlier source.
extern std::atomic<const SequenceInfo*> gSequenceInfo;
void ClearSequenceInfo();
// Stores info as the job's sequence data and publishes it.
void PublishSequenceInfo(const SequenceInfo& info);

// What the picture stages read of the video encoder: its picture size and
// the sizes of the planes of its input pictures.
struct EncoderPictureHead {
  int32_t progressive = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t lumaWidth = 0;  // also the luma pitch
  int32_t lumaHeight = 0;
  int32_t chromaWidth = 0;  // also the chroma pitch
  int32_t chromaHeight = 0;

  uint32_t lumaSize() const { return uint32_t(lumaWidth) * uint32_t(lumaHeight); }
  uint32_t chromaSize() const { return uint32_t(chromaWidth) * uint32_t(chromaHeight); }
};

// The encoder's plane sizes of the job, set by the encoder's set-up.
extern std::atomic<uint32_t> gEncoderLumaSize;
extern std::atomic<uint32_t> gEncoderChromaSize;

// Each gives 1, or 0 after SetErrorNoMemory with nothing left allocated.
// New records carry an absent PictureInfo and picture word 1.
int32_t AllocPlanarPicture(VideoPicture** out, uint32_t lumaBytes, uint32_t chromaBytes);
int32_t AllocEncoderPicture(VideoPicture** out);
// The same as AllocPlanarPicture without recording a failure.
bool TryAllocPlanarPicture(VideoPicture** out, uint32_t lumaBytes, uint32_t chromaBytes);
int32_t AllocPackedPicture(VideoPicture** out, uint32_t bytes);
// Source size YUYV: (width x 2 rounded up to 4) x height bytes.
int32_t AllocYuyvPicture(VideoPicture** out);
int32_t AllocTargetYuyvPicture(const EncoderPictureHead& head, VideoPicture** out);
// Frees the planes and the record and clears the pointer; null is allowed.
void FreeVideoPicture(VideoPicture** picture);

// The later time stamp, and every camera word from that is present.
void MergePictureInfo(PictureInfo& into, const PictureInfo& from);
// The decoded planes already have the encoder's sizes.
bool PictureSizesMatch();

inline uint32_t YuyvPitch(int32_t width) { return (uint32_t(width) * 2 + 3) & ~3u; }
