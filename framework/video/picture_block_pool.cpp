#include "video/picture_block_pool.h"

#include <sys/mman.h>
#include <unistd.h>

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

size_t MappedBytes(size_t bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

}  // namespace

PictureBlockPool::PictureBlockPool(uint32_t stock, uint32_t kept, Memory memory)
    : stock_(stock), defaultKept_(std::max(kept, stock)), mapped_(memory == Memory::kMapped),
      kept_(defaultKept_) {
  owner_.release = Release;
  owner_.pool = this;
}

uint8_t* PictureBlockPool::NewBlock(uint32_t luma, uint32_t chroma) const {
  const size_t bytes = BlockBytes(luma, chroma);
  if (!mapped_) return static_cast<uint8_t*>(std::malloc(bytes));
  void* m = mmap(nullptr, MappedBytes(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
  return m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
}

void PictureBlockPool::FreeBlock(uint8_t* block, uint32_t luma, uint32_t chroma) const {
  if (!mapped_) {
    std::free(block);
  } else if (block != nullptr) {
    munmap(block, MappedBytes(BlockBytes(luma, chroma)));
  }
}

void PictureBlockPool::FreeBlocks(std::vector<Block>& blocks) const {
  for (const Block& b : blocks) FreeBlock(b.data, b.luma, b.chroma);
  blocks.clear();
}

void PictureBlockPool::HelperBody() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] {
      return stopping_ || !releasing_.empty() ||
             (luma_ != 0 && !takesEnded_ && ready_.size() < stock_);
    });
    if (stopping_) return;
    if (!releasing_.empty()) {
      const Block b = releasing_.back();
      releasing_.pop_back();
      hold.unlock();
      FreeBlock(b.data, b.luma, b.chroma);
      hold.lock();
      continue;
    }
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
    if (luma_ == luma && chroma_ == chroma && !takesEnded_ && ready_.size() < kept_) {
      ready_.push_back(block);
    } else {
      hold.unlock();
      FreeBlock(block, luma, chroma);
      hold.lock();
    }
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

void PictureBlockPool::GiveBack(VideoPicture* picture) {
  uint8_t* block = picture->plane[0];
  // The sizes the block was made for, which its plane offsets keep.
  const uint32_t luma = uint32_t(picture->plane[1] - picture->plane[0]);
  const uint32_t chroma = uint32_t(picture->plane[2] - picture->plane[1]);
  delete picture;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (opens_ > 0 && luma == Up(luma_) && chroma == Up(chroma_)) {
      // A block of the size now taken: the plane offsets are those of a new one.
      if (!takesEnded_ && ready_.size() < kept_) {
        ready_.push_back(block);
        return;
      }
      // Once no take will come, the helper hands the pages back, beside
      // the threads still at work rather than on the one that closes.
      if (mapped_ && helper_) {
        releasing_.push_back(Block{block, luma_, chroma_});
        wake_.notify_one();
        return;
      }
    }
  }
  // The offsets are of the rounded sizes, which map the same pages.
  FreeBlock(block, luma, chroma);
}

void PictureBlockPool::Open(uint32_t kept) {
  std::lock_guard<std::mutex> hold(lock_);
  // Never below the stock, which the helper would otherwise make and drop
  // again for ever.
  kept = std::max(kept, stock_);
  kept_ = opens_ == 0 ? kept : std::max(kept_, kept);
  takesEnded_ = false;
  if (opens_++ > 0) return;
  stopping_ = false;
  if (stock_ == 0) return;
  helper_ = std::make_unique<plat::Thread>();
  // Without the helper the takers touch their own blocks.
  if (!helper_->start([this] { HelperBody(); })) helper_.reset();
}

void PictureBlockPool::EndTakes() {
  std::vector<uint8_t*> ready;
  uint32_t luma = 0, chroma = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (opens_ == 0) return;
    takesEnded_ = true;
    if (!mapped_) return;
    if (helper_) {
      for (uint8_t* b : ready_) releasing_.push_back(Block{b, luma_, chroma_});
      ready_.clear();
    } else {
      ready.swap(ready_);
      luma = luma_;
      chroma = chroma_;
    }
  }
  wake_.notify_all();
  for (uint8_t* b : ready) FreeBlock(b, luma, chroma);
}

void PictureBlockPool::Close() {
  std::unique_ptr<plat::Thread> helper;
  std::vector<uint8_t*> ready;
  std::vector<Block> releasing;
  uint32_t luma = 0, chroma = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (opens_ == 0 || --opens_ > 0) return;
    stopping_ = true;
    helper = std::move(helper_);
    ready.swap(ready_);
    luma = luma_;
    chroma = chroma_;
    luma_ = chroma_ = 0;
  }
  wake_.notify_all();
  if (helper) helper->join();
  {
    // The helper has left: nothing else reads the list now.
    std::lock_guard<std::mutex> hold(lock_);
    releasing.swap(releasing_);
  }
  for (uint8_t* b : ready) FreeBlock(b, luma, chroma);
  FreeBlocks(releasing);
}

int32_t PictureBlockPool::Take(VideoPicture** out, uint32_t lumaBytes, uint32_t chromaBytes) {
  *out = nullptr;
  auto* picture = new (std::nothrow) VideoPicture;
  if (picture == nullptr) return SetErrorNoMemory(), 0;
  uint8_t* block = nullptr;
  std::vector<uint8_t*> stale;
  uint32_t staleLuma = 0, staleChroma = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A take after the end: the pool serves takes again.
    takesEnded_ = false;
    if (luma_ != lumaBytes || chroma_ != chromaBytes) {
      stale.swap(ready_);
      staleLuma = luma_;
      staleChroma = chroma_;
      luma_ = lumaBytes;
      chroma_ = chromaBytes;
    }
    if (!ready_.empty()) {
      block = ready_.back();
      ready_.pop_back();
    }
  }
  if (stock_ != 0) wake_.notify_one();
  for (uint8_t* b : stale) FreeBlock(b, staleLuma, staleChroma);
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
