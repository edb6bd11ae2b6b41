#include "plat/global_memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace plat {
namespace {

// A mark that tells a block from a stray pointer, cleared when freed so a
// second free is refused rather than freeing twice.
constexpr uint64_t kMark = 0x4B4C42474C4F4221ull;

struct Block {
  uint64_t mark;
  size_t bytes;
  std::atomic<int> locks;
};

// The bytes start after the record, on a 16-byte boundary.
constexpr size_t kHeaderBytes = (sizeof(Block) + 15) / 16 * 16;

Block* blockOf(GlobalHandle handle) {
  auto* block = static_cast<Block*>(handle);
  return block && block->mark == kMark ? block : nullptr;
}

}  // namespace

GlobalHandle GlobalAlloc(uint32_t, size_t bytes) {
  if (bytes > SIZE_MAX - kHeaderBytes) return nullptr;
  void* memory = std::calloc(1, kHeaderBytes + bytes);
  if (!memory) return nullptr;
  auto* block = new (memory) Block{kMark, bytes, {0}};
  return block;
}

void* GlobalLock(GlobalHandle handle) {
  Block* block = blockOf(handle);
  if (!block) return nullptr;
  block->locks.fetch_add(1);
  return reinterpret_cast<unsigned char*>(block) + kHeaderBytes;
}

bool GlobalUnlock(GlobalHandle handle) {
  Block* block = blockOf(handle);
  if (!block) return false;
  int locks = block->locks.load();
  while (locks > 0 && !block->locks.compare_exchange_weak(locks, locks - 1)) {
  }
  return locks > 1;
}

GlobalHandle GlobalFree(GlobalHandle handle) {
  Block* block = blockOf(handle);
  if (!block) return handle;
  block->mark = 0;
  block->~Block();
  std::free(block);
  return nullptr;
}

size_t GlobalSize(GlobalHandle handle) {
  Block* block = blockOf(handle);
  return block ? block->bytes : 0;
}

}  // namespace plat
