// Bounded big-endian reading of ISO base media boxes held in memory.
#pragma once

#include <cstdint>
#include <cstring>

namespace cam {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// A cursor over bytes; any read past the end marks it failed and gives 0.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }
  uint64_t left() const { return size_ - pos_; }
  uint64_t pos() const { return pos_; }
  const uint8_t* here() const { return data_ + pos_; }

  bool Need(uint64_t n) {
    if (!ok_ || n > left()) {
      ok_ = false;
      return false;
    }
    return true;
  }
  void Skip(uint64_t n) {
    if (Need(n)) pos_ += n;
  }
  uint8_t U8() { return Need(1) ? data_[pos_++] : 0; }
  uint16_t U16() { return uint16_t(uint32_t(U8()) << 8 | U8()); }
  uint32_t U24() { return uint32_t(U16()) << 8 | U8(); }
  uint32_t U32() { return uint32_t(U16()) << 16 | U16(); }
  uint64_t U64() { return uint64_t(U32()) << 32 | U32(); }
  void Bytes(void* out, uint64_t n) {
    if (Need(n)) {
      std::memcpy(out, data_ + pos_, n);
      pos_ += n;
    }
  }
  void Fail() { ok_ = false; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
  bool ok_ = true;
};

struct Box {
  uint32_t type = 0;
  const uint8_t* payload = nullptr;
  uint64_t size = 0;  // payload bytes
};

// The next child box of r; false when its header or body does not fit.
inline bool NextBox(ByteReader& r, Box& box) {
  uint64_t start = r.pos();
  uint64_t size = r.U32();
  box.type = r.U32();
  if (size == 1) {
    size = r.U64();
  } else if (size == 0) {
    size = r.left() + (r.pos() - start);
  }
  if (box.type == FourCC("uuid")) r.Skip(16);
  if (!r.ok()) return false;
  uint64_t header = r.pos() - start;
  if (size < header || size - header > r.left()) {
    r.Fail();
    return false;
  }
  box.payload = r.here();
  box.size = size - header;
  r.Skip(box.size);
  return r.ok();
}

}  // namespace cam
