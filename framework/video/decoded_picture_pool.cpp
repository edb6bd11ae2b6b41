#include "video/decoded_picture_pool.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "plat/prefault.h"
#include "plat/thread.h"
#include "probecommon/job_error.h"

namespace {

constexpr size_t kAlign = 64;

size_t Up(size_t v) { return (v + kAlign - 1) & ~(kAlign - 1); }

struct Pool {
  std::mutex lock;
  std::condition_variable wake;
  uint32_t opens = 0;
  bool stopping = false;
  // The block size the ready blocks have; 0 before the first take.
  uint32_t luma = 0, chroma = 0;
  std::vector<uint8_t*> ready;
  std::unique_ptr<plat::Thread> helper;
};

// Made at the first use and kept past the last close, not a static object:
// records may come back after the decoders have closed. The module owns it:
// it is freed when the module is unloaded (or the process ends) with no
// decoder open, so that each load and unload of the module does not lose it.
Pool* gPool = nullptr;

Pool& ThePool() {
  static Pool* pool = gPool = new Pool;
  return *pool;
}

struct FreePoolAtUnload {
  ~FreePoolAtUnload() {
    if (gPool == nullptr) return;
    {
      std::lock_guard<std::mutex> hold(gPool->lock);
      // A decoder still open (a job cut short by the process's end) keeps it.
      if (gPool->opens > 0 || gPool->helper || !gPool->ready.empty()) return;
    }
    delete gPool;
    gPool = nullptr;
  }
};
// Constructed when the module loads, before any use of the pool, so it is
// destroyed after every object made later.
FreePoolAtUnload gFreePoolAtUnload;

size_t BlockBytes(uint32_t luma, uint32_t chroma) { return Up(luma) + 2 * Up(chroma); }

uint8_t* NewBlock(uint32_t luma, uint32_t chroma) {
  return static_cast<uint8_t*>(std::malloc(BlockBytes(luma, chroma)));
}

void FreeBlocks(std::vector<uint8_t*>& blocks) {
  for (uint8_t* b : blocks) std::free(b);
  blocks.clear();
}

void HelperBody() {
  Pool& p = ThePool();
  std::unique_lock<std::mutex> hold(p.lock);
  for (;;) {
    p.wake.wait(hold,
                [&p] { return p.stopping || (p.luma != 0 && p.ready.size() < kDecodedPoolStock); });
    if (p.stopping) return;
    const uint32_t luma = p.luma, chroma = p.chroma;
    hold.unlock();
    uint8_t* block = NewBlock(luma, chroma);
    if (block != nullptr) plat::prefaultWritable(block, BlockBytes(luma, chroma));
    hold.lock();
    if (block == nullptr) {
      // No memory now: the decoders' own allocations report it.
      p.wake.wait(hold, [&p] { return p.stopping || p.ready.size() + 1 < kDecodedPoolStock; });
      continue;
    }
    if (p.luma == luma && p.chroma == chroma && p.ready.size() < kDecodedPoolKept)
      p.ready.push_back(block);
    else
      std::free(block);
  }
}

void GiveBack(VideoPicture* picture);
const VideoPictureOwner kPoolOwner{GiveBack};

bool OffsetsFit(const Pool& p, const VideoPicture* picture) {
  return size_t(picture->plane[1] - picture->plane[0]) == Up(p.luma) &&
         size_t(picture->plane[2] - picture->plane[1]) == Up(p.chroma);
}

void GiveBack(VideoPicture* picture) {
  uint8_t* block = picture->plane[0];
  Pool& p = ThePool();
  {
    std::lock_guard<std::mutex> hold(p.lock);
    // A block of the size now taken: the plane offsets are those of a new one.
    const bool fits = OffsetsFit(p, picture);
    if (p.opens > 0 && fits && p.ready.size() < kDecodedPoolKept) {
      p.ready.push_back(block);
      delete picture;
      return;
    }
  }
  delete picture;
  std::free(block);
}

}  // namespace

void OpenDecodedPicturePool() {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> hold(p.lock);
  if (p.opens++ > 0) return;
  p.stopping = false;
  p.helper = std::make_unique<plat::Thread>();
  // Without the helper the decoders touch their own blocks.
  if (!p.helper->start(HelperBody)) p.helper.reset();
}

void CloseDecodedPicturePool() {
  Pool& p = ThePool();
  std::unique_ptr<plat::Thread> helper;
  std::vector<uint8_t*> blocks;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.opens == 0 || --p.opens > 0) return;
    p.stopping = true;
    helper = std::move(p.helper);
    blocks.swap(p.ready);
    p.luma = p.chroma = 0;
  }
  p.wake.notify_all();
  if (helper) helper->join();
  FreeBlocks(blocks);
}

int32_t TakeDecodedPicture(VideoPicture** out, uint32_t lumaBytes, uint32_t chromaBytes) {
  *out = nullptr;
  auto* picture = new (std::nothrow) VideoPicture;
  if (picture == nullptr) return SetErrorNoMemory(), 0;
  Pool& p = ThePool();
  uint8_t* block = nullptr;
  std::vector<uint8_t*> stale;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.luma != lumaBytes || p.chroma != chromaBytes) {
      stale.swap(p.ready);
      p.luma = lumaBytes;
      p.chroma = chromaBytes;
    }
    if (!p.ready.empty()) {
      block = p.ready.back();
      p.ready.pop_back();
    }
  }
  p.wake.notify_one();
  FreeBlocks(stale);
  if (block == nullptr) block = NewBlock(lumaBytes, chromaBytes);
  if (block == nullptr) {
    delete picture;
    return SetErrorNoMemory(), 0;
  }
  picture->plane[0] = block;
  picture->plane[1] = block + Up(lumaBytes);
  picture->plane[2] = picture->plane[1] + Up(chromaBytes);
  picture->reserved = const_cast<VideoPictureOwner*>(&kPoolOwner);
  *out = picture;
  return 1;
}

uint32_t DecodedPicturePoolReady() {
  Pool& p = ThePool();
  std::lock_guard<std::mutex> hold(p.lock);
  return static_cast<uint32_t>(p.ready.size());
}
