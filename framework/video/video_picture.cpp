/*
 * Makes and frees the picture records that the stages hand on, and keeps the plane geometry they
 * are sized by. The allocators all end in AllocPlanesQuietly, which sizes one malloc block per
 * plane; the variants differ in where the sizes come from and in whether a failure is recorded as
 * a job error. Source geometry sits in one static store reached through an atomic pointer, so
 * PublishSequenceInfo has to run before AllocYuyvPicture can succeed or PictureSizesMatch can be
 * true. Encoder sizes are plain atomics that start at 0.
 */
#include "video/video_picture.h"

#include <cstdlib>

#include "probecommon/job_error.h"

std::atomic<const SequenceInfo*> gSequenceInfo{nullptr};
std::atomic<uint32_t> gEncoderLumaSize{0};
std::atomic<uint32_t> gEncoderChromaSize{0};

namespace {
SequenceInfo gSequenceStore;
}

void ClearSequenceInfo() { gSequenceInfo = nullptr; }

// The plane sizes are worked out here from pitch and height, so those in info are ignored: 720 x
// 480 luma gives 345600 bytes. The pointer is set last, so that a reader who first sees it
// non-null finds the store filled.
void PublishSequenceInfo(const SequenceInfo& info) {
  gSequenceStore = info;
  gSequenceStore.lumaSize = uint32_t(info.lumaWidth) * uint32_t(info.lumaHeight);
  gSequenceStore.chromaSize = uint32_t(info.chromaWidth) * uint32_t(info.chromaHeight);
  gSequenceInfo = &gSequenceStore;
}

namespace {

// Planes from count on stay null, which is how planar() tells a packed record from a planar one.
bool AllocPlanesQuietly(VideoPicture** out, const uint32_t* sizes, int count) {
  *out = nullptr;
  auto* p = new (std::nothrow) VideoPicture;
  if (p == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    // Never a zero-byte request: a null plane would read as "absent".
    p->plane[i] = static_cast<uint8_t*>(std::malloc(sizes[i] != 0 ? sizes[i] : 1));
    if (p->plane[i] == nullptr) {
      // Works on a half-filled record: reserved is still null and free accepts the planes not yet
      // reached.
      FreeVideoPicture(&p);
      return false;
    }
  }
  *out = p;
  return true;
}

int32_t AllocPlanes(VideoPicture** out, const uint32_t* sizes, int count) {
  if (!AllocPlanesQuietly(out, sizes, count)) return SetErrorNoMemory(), 0;
  return 1;
}

}  // namespace

int32_t AllocPlanarPicture(VideoPicture** out, uint32_t lumaBytes, uint32_t chromaBytes) {
  const uint32_t sizes[3] = {lumaBytes, chromaBytes, chromaBytes};
  return AllocPlanes(out, sizes, 3);
}

bool TryAllocPlanarPicture(VideoPicture** out, uint32_t lumaBytes, uint32_t chromaBytes) {
  const uint32_t sizes[3] = {lumaBytes, chromaBytes, chromaBytes};
  return AllocPlanesQuietly(out, sizes, 3);
}

int32_t AllocEncoderPicture(VideoPicture** out) {
  return AllocPlanarPicture(out, gEncoderLumaSize, gEncoderChromaSize);
}

int32_t AllocPackedPicture(VideoPicture** out, uint32_t bytes) {
  return AllocPlanes(out, &bytes, 1);
}

int32_t AllocYuyvPicture(VideoPicture** out) {
  // Loaded once, so that a clear between the test and the use cannot turn s null.
  const SequenceInfo* s = gSequenceInfo;
  if (s == nullptr) {
    *out = nullptr;
    return SetJobError(-99), 0;
  }
  return AllocPackedPicture(out, YuyvPitch(s->width) * uint32_t(s->height));
}

int32_t AllocTargetYuyvPicture(const EncoderPictureHead& head, VideoPicture** out) {
  // At the YUYV pitch: an odd width still holds whole pixel pairs.
  return AllocPackedPicture(out, YuyvPitch(head.width) * uint32_t(head.height));
}

void FreeVideoPicture(VideoPicture** picture) {
  if (picture == nullptr || *picture == nullptr) return;
  if ((*picture)->reserved != nullptr) {
    // The owner deletes the record itself, so nothing in it may be touched after this call.
    static_cast<const VideoPictureOwner*>((*picture)->reserved)->release(*picture);
    *picture = nullptr;
    return;
  }
  for (uint8_t*& plane : (*picture)->plane) std::free(plane);
  delete *picture;
  *picture = nullptr;
}

void MergePictureInfo(PictureInfo& into, const PictureInfo& from) {
  if (from.timestamp > into.timestamp) into.timestamp = from.timestamp;
  if (from.timeCode != -1) into.timeCode = from.timeCode;
  if (from.userWord != -1) into.userWord = from.userWord;
  if (from.date != -1) into.date = from.date;
  if (from.time != -1) into.time = from.time;
}

// Compares byte counts, not widths and heights; false while no sequence data is published.
bool PictureSizesMatch() {
  const SequenceInfo* s = gSequenceInfo;
  return s != nullptr && s->lumaSize == gEncoderLumaSize && s->chromaSize == gEncoderChromaSize;
}
