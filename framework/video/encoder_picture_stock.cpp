#include "video/encoder_picture_stock.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/job_timeline.h"
#include "plat/prefault.h"

namespace {

constexpr size_t kDepth = 3;

struct Stock {
  std::mutex lock;
  std::condition_variable wake;
  std::vector<VideoPicture*> ready;
  uint32_t lumaSize = 0;
  uint32_t chromaSize = 0;
  bool quit = false;
  std::thread helper;
};
Stock gStock;

void Prefault(VideoPicture& p, uint32_t luma, uint32_t chroma) {
  plat::prefaultWritable(p.plane[0], luma);
  plat::prefaultWritable(p.plane[1], chroma);
  plat::prefaultWritable(p.plane[2], chroma);
}

void Helper() {
  Stock& s = gStock;
  job_timeline::NameThread("picture-stock");
  std::unique_lock<std::mutex> hold(s.lock);
  for (;;) {
    s.wake.wait(hold, [&s] { return s.quit || s.ready.size() < kDepth; });
    if (s.quit) break;
    const uint32_t luma = s.lumaSize, chroma = s.chromaSize;
    hold.unlock();
    VideoPicture* p = nullptr;
    {
      job_timeline::Span work("prefault");
      // Quiet on failure: the hand-over's own allocation reports it.
      if (TryAllocPlanarPicture(&p, luma, chroma)) Prefault(*p, luma, chroma);
    }
    hold.lock();
    if (p == nullptr) break;
    s.ready.push_back(p);
  }
}

}  // namespace

int32_t TakeEncoderPicture(VideoPicture** out) {
  Stock& s = gStock;
  const uint32_t luma = gEncoderLumaSize, chroma = gEncoderChromaSize;
  VideoPicture* p = nullptr;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.helper.joinable()) {
      s.lumaSize = luma;
      s.chromaSize = chroma;
      s.quit = false;
      s.helper = std::thread(Helper);
    }
    if (!s.ready.empty() && s.lumaSize == luma && s.chromaSize == chroma) {
      p = s.ready.front();
      s.ready.erase(s.ready.begin());
    }
  }
  s.wake.notify_all();
  if (p != nullptr) {
    *out = p;
    return 1;
  }
  return AllocEncoderPicture(out);
}

void StopEncoderPictureStock() {
  Stock& s = gStock;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.quit = true;
  }
  s.wake.notify_all();
  if (s.helper.joinable()) s.helper.join();
  std::lock_guard<std::mutex> hold(s.lock);
  for (VideoPicture*& p : s.ready) FreeVideoPicture(&p);
  s.ready.clear();
  s.quit = false;
}
