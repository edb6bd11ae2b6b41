#include "video/encoder_picture_stock.h"

#include <mutex>
#include <vector>

#include "common/job_timeline.h"
#include "plat/prefault.h"

namespace {

struct Prepared {
  std::mutex lock;
  VideoPicture* picture = nullptr;
  uint32_t lumaSize = 0;
  uint32_t chromaSize = 0;
  // Pictures the encoder gave back, their pages still mapped, at the sizes
  // of the stock's last preparation. Kept from the first preparation to the
  // stop only: a picture given back after the stop is freed.
  bool keeping = false;
  uint32_t keptLuma = 0;
  uint32_t keptChroma = 0;
  std::vector<VideoPicture*> kept;
};
Prepared gPrepared;

void FreePlain(VideoPicture* p) {
  p->reserved = nullptr;
  FreeVideoPicture(&p);
}

void GiveBack(VideoPicture* picture);
const VideoPictureOwner kStockOwner{GiveBack};

// The encoder reads a picture's planes in full before it frees the record,
// so its planes can serve the next picture as they are.
void GiveBack(VideoPicture* picture) {
  Prepared& s = gPrepared;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.keeping && picture->reserved2 == s.keptLuma && s.kept.size() < kEncoderStockKept) {
      picture->info = PictureInfo{};
      picture->pictureWord = 1;
      s.kept.push_back(picture);
      return;
    }
  }
  FreePlain(picture);
}

void OwnedBy(VideoPicture* p, uint32_t luma) {
  p->reserved = const_cast<VideoPictureOwner*>(&kStockOwner);
  // The size it was made at, for the give-back.
  p->reserved2 = luma;
}

}  // namespace

void PrepareEncoderPicture() {
  Prepared& s = gPrepared;
  const uint32_t luma = gEncoderLumaSize, chroma = gEncoderChromaSize;
  std::vector<VideoPicture*> stale;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.keeping || s.keptLuma != luma || s.keptChroma != chroma) {
      stale.swap(s.kept);
      s.keeping = true;
      s.keptLuma = luma;
      s.keptChroma = chroma;
    }
  }
  for (VideoPicture* p : stale) FreePlain(p);
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.picture != nullptr) return;
  s.lumaSize = luma;
  s.chromaSize = chroma;
  if (!s.kept.empty()) {
    s.picture = s.kept.back();
    s.kept.pop_back();
    return;
  }
  job_timeline::Span work("prefault");
  if (!TryAllocPlanarPicture(&s.picture, luma, chroma)) return;
  plat::prefaultWritable(s.picture->plane[0], luma);
  plat::prefaultWritable(s.picture->plane[1], chroma);
  plat::prefaultWritable(s.picture->plane[2], chroma);
  OwnedBy(s.picture, luma);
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
    if (p != nullptr) FreePlain(p);
  }
  if (AllocEncoderPicture(out) != 1) return 0;
  OwnedBy(*out, gEncoderLumaSize);
  return 1;
}

void StopEncoderPictureStock() {
  Prepared& s = gPrepared;
  std::vector<VideoPicture*> kept;
  VideoPicture* prepared = nullptr;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    prepared = s.picture;
    s.picture = nullptr;
    s.keeping = false;
    kept.swap(s.kept);
  }
  if (prepared != nullptr) FreePlain(prepared);
  for (VideoPicture* p : kept) FreePlain(p);
}

uint32_t EncoderStockKeptForTest() {
  std::lock_guard<std::mutex> hold(gPrepared.lock);
  return uint32_t(gPrepared.kept.size());
}
