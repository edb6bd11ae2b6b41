/*
 * Routes the library's allocations through a map from each block handed out to its runtime
 * address. The table's functions carry no context, so they find the object through one global, and
 * only one instance may be in use at a time.
 */
#include "frame/tests/counting_alloc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frame/aac_alloc.h"

namespace {
CountingAlloc* g_active = nullptr;
}

CountingAlloc::CountingAlloc() : previous_(aac_malloc_funcs) {
  g_active = this;
  const aac_malloc_func_table t = {mallocFn, callocFn, reallocFn, freeFn};
  aac_set_malloc_func_table(&t);
}

CountingAlloc::~CountingAlloc() {
  aac_malloc_funcs = previous_;
  g_active = nullptr;
  for (auto& [out, raw] : blocks_) std::free(raw);
}

void* CountingAlloc::make(size_t bytes, bool zero) {
  ++calls_;
  if (calls_ == failAt_) return nullptr;
  // aligned_alloc needs a multiple of 16, and the shifted block must still fit: 4096 bytes at
  // misalignment 5 give 4116 / 16 * 16 + 16 = 4128.
  char* raw = static_cast<char*>(std::aligned_alloc(16, (bytes + misalign_ + 15) / 16 * 16 + 16));
  char* out = raw + (zero ? 0 : misalign_);
  if (zero) std::memset(out, 0, bytes);
  blocks_[out] = raw;
  return out;
}

void* CountingAlloc::mallocFn(size_t bytes) { return g_active->make(bytes, false); }

void* CountingAlloc::callocFn(size_t count, size_t size) {
  return g_active->make(count * size, true);
}

void CountingAlloc::freeFn(void* block) {
  if (!block) return;
  auto it = g_active->blocks_.find(block);
  if (it == g_active->blocks_.end()) {
    ADD_FAILURE() << "free of a block the table never gave out";
    return;
  }
  std::free(it->second);
  g_active->blocks_.erase(it);
  ++g_active->frees_;
}
