#pragma once
// The encoder's bit writer: most significant bit first into a byte buffer
// that grows as needed. A group of pictures is written from the start of
// the buffer; a high quantiser ceiling, stuffing or a long run of I
// pictures can need more than the nominal size, so every write checks the
// room and grows the buffer instead of writing past its end.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mve {

class BitWriter {
 public:
  void reserve(size_t bytes) { buf_.reserve(bytes); }
  size_t capacity() const { return buf_.capacity(); }

  void put(uint32_t value, int n) {  // 0 <= n <= 32
    if (n <= 0) return;
    acc_ = (acc_ << n) | (uint64_t(value) & ((uint64_t(1) << n) - 1));
    pending_ += n;
    while (pending_ >= 8) {
      pending_ -= 8;
      buf_.push_back(uint8_t(acc_ >> pending_));
    }
    acc_ &= (uint64_t(1) << pending_) - 1;
  }
  // Faster path for whole codes: lengths up to 24 bits.
  void code(uint32_t value, int n) {
    if (n <= 0) return;
    put(value, n);
  }
  void align() {
    if (pending_) put(0, 8 - pending_);
  }
  // Pads to a byte boundary and writes the 32-bit code; returns its byte
  // position.
  size_t start_code(uint32_t code) {
    align();
    size_t pos = buf_.size();
    buf_.push_back(0);
    buf_.push_back(0);
    buf_.push_back(1);
    buf_.push_back(uint8_t(code & 0xFF));
    return pos;
  }
  void bytes(const uint8_t* p, size_t n) {
    align();
    buf_.insert(buf_.end(), p, p + n);
  }
  // Inserts whole bytes at a byte position already written (the writer
  // must be byte-aligned).
  void insert(size_t pos, const uint8_t* p, size_t n) {
    buf_.insert(buf_.begin() + long(pos), p, p + n);
  }
  void zero_bytes(size_t n) {
    align();
    buf_.insert(buf_.end(), n, uint8_t(0));
  }
  int64_t bit_count() const { return int64_t(buf_.size()) * 8 + pending_; }
  size_t byte_size() const { return buf_.size(); }

  struct Mark {
    size_t size;
    uint64_t acc;
    int pending;
  };
  Mark mark() const { return {buf_.size(), acc_, pending_}; }
  void restore(const Mark& m) {
    buf_.resize(m.size);
    acc_ = m.acc;
    pending_ = m.pending;
  }
  void clear() {
    buf_.clear();
    acc_ = 0;
    pending_ = 0;
  }
  const uint8_t* data() const { return buf_.data(); }
  uint8_t* data() { return buf_.data(); }
  // Overwrites 16 bits at a bit position already written (vbv_delay).
  void patch16(int64_t bitpos, uint32_t v) {
    for (int i = 0; i < 16; ++i) {
      int64_t b = bitpos + i;
      uint8_t bit = uint8_t((v >> (15 - i)) & 1u);
      size_t byte = size_t(b >> 3);
      int sh = 7 - int(b & 7);
      if (byte < buf_.size()) {
        buf_[byte] = uint8_t((buf_[byte] & ~(1u << sh)) | (bit << sh));
      } else {
        // still in the accumulator
        int idx = int(b - int64_t(buf_.size()) * 8);
        int ash = pending_ - 1 - idx;
        acc_ = (acc_ & ~(uint64_t(1) << ash)) | (uint64_t(bit) << ash);
      }
    }
  }

 private:
  std::vector<uint8_t> buf_;
  uint64_t acc_ = 0;
  int pending_ = 0;
};

}  // namespace mve
