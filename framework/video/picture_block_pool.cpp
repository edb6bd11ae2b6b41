#include "video/picture_block_pool.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "plat/prefault.h"
#include "probecommon/job_error.h"

namespace {

constexpr size_t kAlign = 64;

size_t Up(size_t v) { return (v + kAlign - 1) & ~(kAlign - 1); }

// A line of room past the last plane: the video encoder reads pool
// pictures in place, and its vector loads may run past a plane's end.
size_t BlockBytes(uint32_t luma, uint32_t chroma) { return Up(luma) + 2 * Up(chroma) + kAlign; }

uint8_t* NewBlock(uint32_t luma, uint32_t chroma) {
  return static_cast<uint8_t*>(std::malloc(BlockBytes(luma, chroma)));
}

void FreeBlocks(std::vector<uint8_t*>& blocks) {
  for (uint8_t* b : blocks) std::free(b);
  blocks.clear();
}

}  // namespace

PictureBlockPool::PictureBlockPool(uint32_t stock, uint32_t kept)
    : stock_(stock), defaultKept_(std::max(kept, stock)), kept_(defaultKept_) {
  owner_.release = Release;
  owner_.pool = this;
}

void PictureBlockPool::HelperBody() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || (luma_ != 0 && ready_.size() < stock_); });
    if (stopping_) return;
    const uint32_t luma = luma_, chroma = chroma_;
    hold.unlock();
    uint8_t* block = NewBlock(luma, chroma);
    if (block != nullptr) plat::prefaultWritable(block, BlockBytes(luma, chroma));
    hold.lock();
    if (block == nullptr) {
      // No memory now: the takers' own allocations report it.
      wake_.wait(hold, [this] { return stopping_ || ready_.size() + 1 < stock_; });
      continue;
    }
    if (luma_ == luma && chroma_ == chroma && ready_.size() < kept_)
      ready_.push_back(block);
    else
      std::free(block);
  }
}

bool PictureBlockPool::Holds(const VideoPicture* picture) {
  const auto* owner = static_cast<const VideoPictureOwner*>(picture->reserved);
  return owner != nullptr && owner->release == Release;
}

void PictureBlockPool::Release(VideoPicture* picture) {
  auto* owner = static_cast<const VideoPictureOwner*>(picture->reserved);
  static_cast<const Owner*>(owner)->pool->GiveBack(picture);
}

bool PictureBlockPool::OffsetsFit(const VideoPicture* picture) const {
  return size_t(picture->plane[1] - picture->plane[0]) == Up(luma_) &&
         size_t(picture->plane[2] - picture->plane[1]) == Up(chroma_);
}

void PictureBlockPool::GiveBack(VideoPicture* picture) {
  uint8_t* block = picture->plane[0];
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A block of the size now taken: the plane offsets are those of a new one.
    if (opens_ > 0 && OffsetsFit(picture) && ready_.size() < kept_) {
      ready_.push_back(block);
      delete picture;
      return;
    }
  }
  delete picture;
  std::free(block);
}

void PictureBlockPool::Open(uint32_t kept) {
  std::lock_guard<std::mutex> hold(lock_);
  // Never below the stock, which the helper would otherwise make and drop
  // again for ever.
  kept = std::max(kept, stock_);
  kept_ = opens_ == 0 ? kept : std::max(kept_, kept);
  if (opens_++ > 0) return;
  stopping_ = false;
  if (stock_ == 0) return;
  helper_ = std::make_unique<plat::Thread>();
  // Without the helper the takers touch their own blocks.
  if (!helper_->start([this] { HelperBody(); })) helper_.reset();
}

void PictureBlockPool::Close() {
  std::unique_ptr<plat::Thread> helper;
  std::vector<uint8_t*> blocks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (opens_ == 0 || --opens_ > 0) return;
    stopping_ = true;
    helper = std::move(helper_);
    blocks.swap(ready_);
    luma_ = chroma_ = 0;
  }
  wake_.notify_all();
  if (helper) helper->join();
  FreeBlocks(blocks);
}

int32_t PictureBlockPool::Take(VideoPicture** out, uint32_t lumaBytes, uint32_t chromaBytes) {
  *out = nullptr;
  auto* picture = new (std::nothrow) VideoPicture;
  if (picture == nullptr) return SetErrorNoMemory(), 0;
  uint8_t* block = nullptr;
  std::vector<uint8_t*> stale;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (luma_ != lumaBytes || chroma_ != chromaBytes) {
      stale.swap(ready_);
      luma_ = lumaBytes;
      chroma_ = chromaBytes;
    }
    if (!ready_.empty()) {
      block = ready_.back();
      ready_.pop_back();
    }
  }
  if (stock_ != 0) wake_.notify_one();
  FreeBlocks(stale);
  if (block == nullptr) block = NewBlock(lumaBytes, chromaBytes);
  if (block == nullptr) {
    delete picture;
    return SetErrorNoMemory(), 0;
  }
  picture->plane[0] = block;
  picture->plane[1] = block + Up(lumaBytes);
  picture->plane[2] = picture->plane[1] + Up(chromaBytes);
  picture->reserved = static_cast<VideoPictureOwner*>(&owner_);
  *out = picture;
  return 1;
}

uint32_t PictureBlockPool::Ready() {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<uint32_t>(ready_.size());
}
