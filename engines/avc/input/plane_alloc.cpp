// Plane blocks and the forms laid out in them.
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "input/planes.h"

namespace {

// Room past the last row: the reduced forms' right borders and the 8-wide
// passes run a little beyond it.
constexpr size_t kSpare = 64;
constexpr size_t kHead = sizeof(void*) + 15;

// Every source picture takes and gives back a few megabytes of planes; fresh
// pages from the system cost more than filling them, so large blocks given
// back are kept for the next picture, within a bound.
class BlockPool {
 public:
  static constexpr size_t kLarge = size_t(256) << 10;
  static constexpr size_t kMaxBytes = size_t(192) << 20;
  static constexpr size_t kMaxBlocks = 64;

  void* take(size_t size) {
    std::lock_guard<std::mutex> lock(m_);
    for (size_t i = 0; i < blocks_.size(); ++i) {
      const size_t usable = malloc_usable_size(blocks_[i]);
      if (usable >= size && usable - size <= size / 8) {
        void* b = blocks_[i];
        blocks_[i] = blocks_.back();
        blocks_.pop_back();
        bytes_ -= usable;
        return b;
      }
    }
    return nullptr;
  }
  bool give(void* b) {
    const size_t usable = malloc_usable_size(b);
    if (usable < kLarge) return false;
    std::lock_guard<std::mutex> lock(m_);
    if (blocks_.size() >= kMaxBlocks || bytes_ + usable > kMaxBytes) return false;
    blocks_.push_back(b);
    bytes_ += usable;
    return true;
  }
 private:
  std::mutex m_;
  std::vector<void*> blocks_;
  size_t bytes_ = 0;
};

// Never destroyed: planes may be given back while the process exits.
BlockPool& pool() {
  static BlockPool* p = new BlockPool;
  return *p;
}

void* heap_alloc(size_t size) {
  if (size >= BlockPool::kLarge)
    if (void* b = pool().take(size)) return b;
  return std::malloc(size);
}

void heap_free(void* b) {
  if (!pool().give(b)) std::free(b);
}

const avce_block_allocator kHeap = {heap_alloc, heap_free};
const avce_block_allocator* g_allocator = &kHeap;

// A 1080 luma with its border, and each of a reference's three half-sample
// planes, is a little over 2 MB. The motion searches read four such planes
// a 16-row block at a time, and at a pitch of about 2 KB a block's rows lie
// on eight 4 KB pages in each plane. Planes of at least a huge page are
// mapped on their own, starting on a huge page, and the system is asked to
// back their whole huge pages with huge pages (where it does so only when
// asked); the tail past the last whole one keeps small pages, and a plane
// is written whole, so it takes no more memory. Mapped apart from the heap
// (an aligned heap block leaves pieces the heap cannot give back), and
// kept for the next picture as the heap's large blocks are.
class HugePlanes {
 public:
  static constexpr size_t kHuge = size_t(2) << 20;
  static constexpr size_t kMaxKept = 24;
  // The same bound as the heap's kept blocks, each on its own.
  static constexpr size_t kMaxKeptBytes = BlockPool::kMaxBytes;

  void* take(size_t size) {
    const size_t len = (size + 4095) & ~size_t(4095);
    void* stale = nullptr;
    size_t stale_len = 0;
    {
      std::lock_guard<std::mutex> lock(m_);
      for (size_t i = 0; i < kept_.size(); ++i) {
        const size_t have = lengths_[kept_[i]];
        if (have >= len && have - len <= len / 8) {
          void* b = kept_[i];
          kept_.erase(kept_.begin() + ptrdiff_t(i));
          kept_bytes_ -= have;
          return b;
        }
      }
      // None fits: the longest kept one is of a size no longer asked for
      // (a job of another picture size), so it goes back to the system
      // rather than stay held for good.
      if (!kept_.empty()) {
        stale = kept_.front();
        stale_len = lengths_[stale];
        kept_.erase(kept_.begin());
        kept_bytes_ -= stale_len;
        lengths_.erase(stale);
      }
    }
    if (stale) munmap(stale, stale_len);
    // Room to start on a huge page; what lies before and after is given back.
    const size_t span = len + kHuge;
    void* m = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(m);
    const uintptr_t b = (at + kHuge - 1) & ~uintptr_t(kHuge - 1);
    if (b > at) munmap(m, b - at);
    if (at + span > b + len) munmap(reinterpret_cast<void*>(b + len), at + span - (b + len));
    void* block = reinterpret_cast<void*>(b);
#ifdef MADV_HUGEPAGE
    // Only a hint: where the system has no huge pages the block is as good.
    (void)madvise(block, len & ~(kHuge - 1), MADV_HUGEPAGE);
#endif
    try {
      std::lock_guard<std::mutex> lock(m_);
      lengths_[block] = len;
    } catch (const std::bad_alloc&) {
      munmap(block, len);
      return nullptr;
    }
    return block;
  }
  // False where b is not one of these blocks.
  bool give(void* b) {
    size_t len = 0;
    {
      std::lock_guard<std::mutex> lock(m_);
      const auto it = lengths_.find(b);
      if (it == lengths_.end()) return false;
      len = it->second;
      if (kept_.size() < kMaxKept && kept_bytes_ + len <= kMaxKeptBytes) {
        try {
          kept_.push_back(b);
          kept_bytes_ += len;
          return true;
        } catch (const std::bad_alloc&) {
        }
      }
      lengths_.erase(it);
    }
    munmap(b, len);
    return true;
  }

 private:
  std::mutex m_;
  std::unordered_map<void*, size_t> lengths_;
  std::vector<void*> kept_;  // the longest kept first
  size_t kept_bytes_ = 0;
};

HugePlanes& huge_planes() {
  static HugePlanes* h = new HugePlanes;
  return *h;
}

// A plane's block: from the huge-page planes where the heap is in use. An
// address-sanitised build keeps every plane on the heap, whose blocks the
// sanitiser guards at both ends.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AVCE_PLANES_ON_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define AVCE_PLANES_ON_HEAP 1
#endif
#if AVCE_PLANES_ON_HEAP
constexpr bool kHugePlanesAllowed = false;
#else
constexpr bool kHugePlanesAllowed = true;
#endif
void* plane_block_alloc(size_t size) {
  if (!kHugePlanesAllowed || g_allocator != &kHeap || size < HugePlanes::kHuge)
    return avce_block_alloc(size);
  if (void* b = huge_planes().take(size)) return b;
  return avce_block_alloc(size);
}
void plane_block_free(void* b) {
  if (!huge_planes().give(b)) avce_block_free(b);
}

}  // namespace

void avce_set_block_allocator(const avce_block_allocator* a) { g_allocator = a ? a : &kHeap; }
void* avce_block_alloc(size_t size) { return g_allocator->alloc(size); }
void avce_block_free(void* block) {
  if (block) g_allocator->free(block);
}

avce_plane_form avce_form_plain(int32_t width, int32_t height) { return {width, height, 0, 0}; }
avce_plane_form avce_form_padded16(int32_t width, int32_t height) {
  return {width + 32, height + 32, 16, 16};
}
avce_plane_form avce_form_half(int32_t width, int32_t height) {
  return {(width >> 1) + 16, (height >> 1) + 16, 8, 16};
}
avce_plane_form avce_form_quarter(int32_t width, int32_t height) {
  return {(width >> 2) + 8, (height >> 2) + 8, 4, 16};
}
avce_plane_form avce_form_eighth(int32_t width, int32_t height) {
  return {(width >> 3) + 4, (height >> 3) + 4, 2, 16};
}
avce_plane_form avce_form_field_block(int32_t width, int32_t field_height) {
  return {avce_round16(2 * width + 64), field_height + 32, 16, 16};
}

uint8_t* avce_plane_alloc(int32_t width, int32_t rows, int32_t* pitch) {
  if (width < 0 || rows < 0 || width > (1 << 20) || rows > (1 << 20)) return nullptr;
  const int32_t p = avce_round16(width);
  const size_t size = size_t(p) * size_t(rows) + kHead + kSpare;
  auto* raw = static_cast<uint8_t*>(plane_block_alloc(size));
  if (!raw) return nullptr;
  auto* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 15) &
                                           ~uintptr_t(15));
  std::memcpy(first - sizeof(void*), &raw, sizeof(void*));
  if (pitch) *pitch = p;
  return first;
}

void avce_plane_free(uint8_t** slot) {
  if (!slot || !*slot) return;
  void* raw;
  std::memcpy(&raw, *slot - sizeof(void*), sizeof(void*));
  plane_block_free(raw);
  *slot = nullptr;
}

uint8_t* avce_plane_alloc_form(const avce_plane_form& f, int32_t* pitch) {
  int32_t p = 0;
  uint8_t* first = avce_plane_alloc(f.width, f.rows, &p);
  if (!first) return nullptr;
  if (pitch) *pitch = p;
  return first + size_t(f.top) * size_t(p) + size_t(f.left);
}

void avce_plane_free_form(uint8_t** slot, const avce_plane_form& f, int32_t pitch) {
  if (!slot || !*slot) return;
  uint8_t* first = *slot - size_t(f.top) * size_t(pitch) - size_t(f.left);
  avce_plane_free(&first);
  *slot = nullptr;
}
