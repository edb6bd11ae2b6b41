/*
 * Freed large blocks wait in one mutex-guarded table, and a later request for exactly the same
 * size takes one back before malloc is tried. Blocks enter only while the open count is above
 * zero; the close that brings it to zero empties the table. Smaller sizes bypass both table and
 * lock.
 */
#include "mve_block_stock.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace mve {
namespace {

constexpr int kMaxBlocks = 256;

struct Kept {
  void* block;
  size_t bytes;
};

struct Stock {
  std::mutex lock;
  int opens = 0;
  int count = 0;
  size_t bytes = 0;
  Kept kept[kMaxBlocks];
};

Stock& the_stock() {
  // Built in static storage and never destroyed: instances may still end
  // while the library is being torn down, and the record itself owns no
  // heap memory.
  alignas(Stock) static unsigned char storage[sizeof(Stock)];
  static Stock* stock = new (storage) Stock;
  return *stock;
}

}  // namespace

void* stock_take(size_t bytes) {
  if (bytes >= kStockMinBlock) {
    Stock& s = the_stock();
    std::lock_guard<std::mutex> hold(s.lock);
    for (int i = s.count - 1; i >= 0; --i) {
      if (s.kept[i].bytes != bytes) continue;
      void* block = s.kept[i].block;
      // The last entry fills the hole, keeping entries 0 to count - 1 packed.
      s.kept[i] = s.kept[--s.count];
      s.bytes -= bytes;
      return block;
    }
  }
  // malloc(0) may return null, which callers would read as no memory.
  return std::malloc(bytes ? bytes : 1);
}

// bytes must equal the size taken: a later take trusts it as the block's length.
void stock_give(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes >= kStockMinBlock) {
    Stock& s = the_stock();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.opens > 0 && s.count < kMaxBlocks && s.bytes + bytes <= kStockMaxBytes) {
      s.kept[s.count++] = {block, bytes};
      s.bytes += bytes;
      return;
    }
  }
  std::free(block);
}

void stock_open() {
  Stock& s = the_stock();
  std::lock_guard<std::mutex> hold(s.lock);
  ++s.opens;
}

void stock_close() {
  Stock& s = the_stock();
  Kept freed[kMaxBlocks];
  int n = 0;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // With two opens, the first close leaves 1 and returns; an unmatched close does nothing.
    if (s.opens == 0 || --s.opens > 0) return;
    for (n = 0; n < s.count; ++n) freed[n] = s.kept[n];
    s.count = 0;
    s.bytes = 0;
  }
  // Freed after the lock is released, so other threads don't wait on free.
  for (int i = 0; i < n; ++i) std::free(freed[i].block);
}

size_t stock_kept_bytes() {
  Stock& s = the_stock();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.bytes;
}

}  // namespace mve
