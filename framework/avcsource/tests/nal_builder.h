#pragma once
// Hand-made H.264 bit strings for tests: RBSP bits, escaped NAL units.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace nal_builder {

using Bytes = std::vector<uint8_t>;

// Builds RBSP bits for hand-made parameter sets and SEI.
class Bits {
 public:
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(uint32_t v) {
    const uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    put(0, len);
    for (int i = len; i >= 0; --i) bit(uint32_t(x >> i) & 1);
  }
  void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * int64_t(v))); }
  // Zero bits up to the next byte.
  Bytes padded() {
    while (n_ % 8) bit(0);
    return out_;
  }
  // rbsp_trailing_bits
  Bytes finish() {
    bit(1);
    while (n_ % 8) bit(0);
    return out_;
  }

 private:
  void bit(uint32_t b) {
    if (n_ % 8 == 0) out_.push_back(0);
    if (b) out_.back() |= uint8_t(0x80 >> (n_ % 8));
    ++n_;
  }
  Bytes out_;
  size_t n_ = 0;
};

// Start code, header byte and the escaped payload.
inline Bytes Nal(uint8_t header, const Bytes& rbsp) {
  Bytes out = {0, 0, 0, 1, header};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace nal_builder
