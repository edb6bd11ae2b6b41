#pragma once
// An allocator for large byte buffers that the encoder always writes before
// it reads them (picture planes, search pictures): resizing leaves the new
// elements as they come from malloc instead of clearing them, so an
// instance's set-up does not write its whole memory once for nothing.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace mve {

template <class T>
struct NoInitAlloc {
  using value_type = T;
  NoInitAlloc() = default;
  template <class U>
  NoInitAlloc(const NoInitAlloc<U>&) {}

  T* allocate(size_t n) {
    void* p = std::malloc((n ? n : 1) * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }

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
