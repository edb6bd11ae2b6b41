#pragma once
// An allocation table for tests that counts what is live and can fail the
// n-th call; it can also hand out blocks at a chosen misalignment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "aac/aaccodec.h"

class CountingAlloc {
 public:
  // Installs this table for the life of the object; the previous table
  // comes back afterwards.
  CountingAlloc();
  ~CountingAlloc();
  CountingAlloc(const CountingAlloc&) = delete;
  CountingAlloc& operator=(const CountingAlloc&) = delete;

  // Call number n (1-based, counting malloc and calloc) returns null; 0 never.
  void failCall(int n) { failAt_ = n; }
  // Blocks of malloc start `bytes` past a 16-byte boundary (calloc's stay
  // aligned for the records made with it).
  void misalign(size_t bytes) { misalign_ = bytes; }

  int calls() const { return calls_; }
  size_t live() const { return blocks_.size(); }
  int frees() const { return frees_; }

 private:
  static void* mallocFn(size_t bytes);
  static void* callocFn(size_t count, size_t size);
  static void* reallocFn(void*, size_t) { return nullptr; }
  static void freeFn(void* block);
  void* make(size_t bytes, bool zero);

  int failAt_ = 0, calls_ = 0, frees_ = 0;
  size_t misalign_ = 0;
  std::map<void*, void*> blocks_;  // handed out -> what the runtime gave
  aac_malloc_func_table previous_;
};
