#pragma once
// An allocator for large byte buffers that the encoder always writes before
// it reads them (picture planes, search pictures): resizing leaves the new
// elements as they come instead of clearing them, so an instance's set-up
// does not write its whole memory once for nothing. Large blocks come from
// and go back to the block stock, so they may hold what an instance before
// wrote.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "mve_block_stock.h"

namespace mve {

// Tests set a byte here to fill every buffer handed out (new or from the
// stock) with it, and so show that no output depends on what the memory
// held before (-1: left as it comes).
inline std::atomic<int> g_fresh_fill{-1};

template <class T>
struct NoInitAlloc {
  using value_type = T;
  NoInitAlloc() = default;
  template <class U>
  NoInitAlloc(const NoInitAlloc<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = (n ? n : 1) * sizeof(T);
    void* p = stock_take(bytes);
    if (!p) throw std::bad_alloc();
    const int fill = g_fresh_fill.load(std::memory_order_relaxed);
    if (fill >= 0) std::memset(p, fill, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) { stock_give(p, (n ? n : 1) * sizeof(T)); }

  // Value-initialised elements are left unwritten.
  template <class U>
  void construct(U*) {}
  template <class U, class A, class... Rest>
  void construct(U* p, A&& a, Rest&&... rest) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a), std::forward<Rest>(rest)...);
  }

  template <class U>
  bool operator==(const NoInitAlloc<U>&) const {
    return true;
  }
};

template <class T>
using NoInitVector = std::vector<T, NoInitAlloc<T>>;

}  // namespace mve
