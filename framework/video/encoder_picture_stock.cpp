/*
 * One mutex-guarded slot holds at most one picture: PrepareEncoderPicture fills it,
 * TakeEncoderPicture empties it or allocates, and StopEncoderPictureStock frees what is left.
 */
#include "video/encoder_picture_stock.h"

#include <mutex>

#include "common/job_timeline.h"
#include "plat/prefault.h"

namespace {

struct Prepared {
  std::mutex lock;
  VideoPicture* picture = nullptr;
  uint32_t lumaSize = 0;
  uint32_t chromaSize = 0;
};
Prepared gPrepared;

}  // namespace

void PrepareEncoderPicture() {
  Prepared& s = gPrepared;
  const uint32_t luma = gEncoderLumaSize, chroma = gEncoderChromaSize;
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.picture != nullptr) return;
  job_timeline::Span work("prefault");
  if (!TryAllocPlanarPicture(&s.picture, luma, chroma)) return;
  plat::prefaultWritable(s.picture->plane[0], luma);
  plat::prefaultWritable(s.picture->plane[1], chroma);
  plat::prefaultWritable(s.picture->plane[2], chroma);
  // Recorded so that a take can tell whether the picture still fits the encoder's current plane
  // sizes.
  s.lumaSize = luma;
  s.chromaSize = chroma;
}

int32_t TakeEncoderPicture(VideoPicture** out) {
  Prepared& s = gPrepared;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    VideoPicture* p = s.picture;
    s.picture = nullptr;
    if (p != nullptr && s.lumaSize == gEncoderLumaSize && s.chromaSize == gEncoderChromaSize) {
      *out = p;
      return 1;
    }
    // A picture prepared for other plane sizes ends here, since the slot was already emptied
    // above.
    FreeVideoPicture(&p);
  }
  // Allocated after the lock is released, so a concurrent prepare does not wait for it.
  return AllocEncoderPicture(out);
}

void StopEncoderPictureStock() {
  std::lock_guard<std::mutex> hold(gPrepared.lock);
  FreeVideoPicture(&gPrepared.picture);
}
