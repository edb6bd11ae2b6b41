#pragma once
// A block allocator for the tests that counts what is live and can fail
// the n-th block.
#include <atomic>
#include <cstdlib>

#include "input/planes.h"

namespace avce_input_test {

struct CountingAllocator {
  static inline std::atomic<long> live{0}, calls{0};
  static inline long fail_at = -1;  // the call that fails, -1: none
  static void* alloc(size_t size) {
    if (calls++ == fail_at) return nullptr;
    void* p = std::malloc(size);
    if (p) ++live;
    return p;
  }
  static void release(void* p) {
    --live;
    std::free(p);
  }
  // Installs itself for the scope of a test.
  explicit CountingAllocator(long fail = -1) {
    live = 0;
    calls = 0;
    fail_at = fail;
    static const avce_block_allocator a = {alloc, release};
    avce_set_block_allocator(&a);
  }
  ~CountingAllocator() { avce_set_block_allocator(nullptr); }
};

}  // namespace avce_input_test
