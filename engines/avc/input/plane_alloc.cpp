// Plane blocks and the forms laid out in them.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
  auto* raw = static_cast<uint8_t*>(avce_block_alloc(size));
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
  avce_block_free(raw);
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
