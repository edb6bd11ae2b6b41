#pragma once
// Test helpers: random planes and aligned buffers with guard bytes.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace mve_test {

constexpr int kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A 16-byte aligned area of n bytes with guard bytes on both sides.
class Guarded {
 public:
  explicit Guarded(size_t n) : n_(n), raw_(n + 2 * kGuard + 16, kGuardByte) {
    auto p = reinterpret_cast<uintptr_t>(raw_.data()) + kGuard;
    base_ = reinterpret_cast<uint8_t*>((p + 15) & ~uintptr_t(15));
  }
  uint8_t* data() { return base_; }
  template <class T>
  T* as() {
    return reinterpret_cast<T*>(base_);
  }
  size_t size() const { return n_; }
  bool guards_intact() const {
    for (const uint8_t* p = raw_.data(); p < base_; ++p)
      if (*p != kGuardByte) return false;
    for (const uint8_t* p = base_ + n_; p < raw_.data() + raw_.size(); ++p)
      if (*p != kGuardByte) return false;
    return true;
  }

 private:
  size_t n_;
  std::vector<uint8_t> raw_;
  uint8_t* base_;
};

inline void fill_random(uint8_t* p, size_t n, std::mt19937& rng, int lo = 0, int hi = 255) {
  std::uniform_int_distribution<int> d(lo, hi);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(d(rng));
}

}  // namespace mve_test
