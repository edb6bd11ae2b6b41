#pragma once
// An allocator for large byte buffers that must start out zero: the memory
// comes zeroed from calloc (fresh pages from the system need no clearing),
// and value-initialising an element leaves that zero in place instead of
// writing it again.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace mve {

template <class T>
struct ZeroedAlloc {
  using value_type = T;
  ZeroedAlloc() = default;
  template <class U>
  ZeroedAlloc(const ZeroedAlloc<U>&) {}

  T* allocate(size_t n) {
    void* p = std::calloc(n ? n : 1, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }

  // Value-initialised elements keep calloc's zero bytes.
  template <class U>
  void construct(U*) {}
  template <class U, class A, class... Rest>
  void construct(U* p, A&& a, Rest&&... rest) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a), std::forward<Rest>(rest)...);
  }

  template <class U>
  bool operator==(const ZeroedAlloc<U>&) const {
    return true;
  }
};

}  // namespace mve
