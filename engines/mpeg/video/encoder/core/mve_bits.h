#pragma once
// The encoder's bit writer: most significant bit first into a byte buffer
// that grows as needed. A group of pictures is written from the start of
// the buffer; a high quantiser ceiling, stuffing or a long run of I
// pictures can need more than the nominal size, so every write checks the
// room and grows the buffer instead of writing past its end.
//
// Fewer than 8 bits wait in the accumulator between writes; complete bytes
// go out with one 8-byte store, so the buffer keeps 8 bytes of slack past
// the bytes written (their content is undefined and never read). Bits
// above the pending ones are spent ones, left in place: every store shifts
// or casts them away, so no write needs to clear them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace mve {

// Codes gathered into a bit string, most significant bit first, in 32-bit
// words of host order: the coding of a macroblock's blocks counts its bits
// by gathering them, and the writer appends them (BitWriter::append) once
// the macroblock's coding is chosen.
class BitPacker {
 public:
  explicit BitPacker(uint32_t* out) : start_(out), out_(out) {}
  // A code as a word, code << 8 | length (at most 24 bits, the code within
  // them).
  void put(uint32_t w) {
    const int n = int(w & 0xFF);
    acc_ = (acc_ << n) | (w >> 8);
    // The room counts down, so that the subtraction's sign is the test for
    // a full word: no compare of its own on every code.
    room_ -= n;
    if (room_ < 0) {
      // The word's lowest bit is the pending bit 32 places above the
      // newest: ~room_ (0..23) bits below it are the next word's.
      *out_++ = uint32_t(acc_ >> (~room_ & 63));
      room_ += 32;
    }
  }
  // Ends the string, its last bits at the top of a word; returns its
  // length in bits.
  int64_t finish() {
    const int pend = 31 - room_;
    if (pend) *out_ = uint32_t(acc_ << (32 - pend));
    return int64_t(out_ - start_) * 32 + pend;
  }

 private:
  uint32_t* start_;
  uint32_t* out_;
  uint64_t acc_ = 0;
  // 31 less the bits waiting in acc_ (0..31 of them between codes).
  int room_ = 31;
};

class BitWriter {
 public:
  void reserve(size_t bytes) {
    if (bytes + kSlack > cap_) grow_to(bytes + kSlack);
  }
  size_t capacity() const { return cap_; }

  void put(uint32_t value, int n) {  // 0 <= n <= 32
    if (n <= 0) return;
    if (len_ + kSlack > cap_) grow_to(len_ + kSlack);
    acc_ = (acc_ << n) | (uint64_t(value) & ((uint64_t(1) << n) - 1));
    const int total = pending_ + n;  // at most 39
    const int whole = total >> 3;
    pending_ = total & 7;
    store_be64(buf_.get() + len_, acc_ << (64 - total));
    len_ += size_t(whole);
  }
  // Appends a bit string of n bits gathered by a BitPacker: its whole
  // 32-bit words go out two to a store, then one (the pending bits stay
  // below 8, so each word completes four bytes), the rest through put.
  void append(const uint32_t* p, int64_t n) {
    if (n <= 0) return;
    room(size_t(n >> 3) + 4);
    uint8_t* d = buf_.get() + len_;
    uint64_t acc = acc_;
    const int pend = pending_;
    for (; n >= 64; n -= 64) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      p += 2;
      x = x << 32 | x >> 32;  // the earlier word above
      // The pend pending bits, then the 64 - pend oldest of the two words
      // (two shifts: pend may be 0); the rest of x stays pending.
      store_be64(d, (acc << (63 - pend) << 1) | (x >> pend));
      acc = x;
      d += 8;
    }
    for (; n >= 32; n -= 32) {
      acc = (acc << 32) | *p++;
      // The 32 oldest of the pend + 32 pending bits; the cast drops the
      // spent ones above them.
      store_be32(d, uint32_t(acc >> pend));
      d += 4;
    }
    len_ = size_t(d - buf_.get());
    acc_ = acc;
    if (n) put(*p >> (32 - n), int(n));
  }
  // Faster path for whole codes: lengths up to 24 bits.
  void code(uint32_t value, int n) { put(value, n); }
  void align() {
    if (pending_) put(0, 8 - pending_);
  }
  // Pads to a byte boundary and writes the 32-bit code; returns its byte
  // position.
  size_t start_code(uint32_t code) {
    align();
    room(4);
    const size_t pos = len_;
    uint8_t* d = buf_.get() + len_;
    d[0] = 0;
    d[1] = 0;
    d[2] = 1;
    d[3] = uint8_t(code & 0xFF);
    len_ += 4;
    return pos;
  }
  void bytes(const uint8_t* p, size_t n) {
    align();
    room(n);
    if (n) std::memcpy(buf_.get() + len_, p, n);
    len_ += n;
  }
  // Inserts whole bytes at a byte position already written (the writer
  // must be byte-aligned).
  void insert(size_t pos, const uint8_t* p, size_t n) {
    room(n);
    std::memmove(buf_.get() + pos + n, buf_.get() + pos, len_ - pos);
    if (n) std::memcpy(buf_.get() + pos, p, n);
    len_ += n;
  }
  void zero_bytes(size_t n) {
    align();
    room(n);
    if (n) std::memset(buf_.get() + len_, 0, n);
    len_ += n;
  }
  int64_t bit_count() const { return int64_t(len_) * 8 + pending_; }
  size_t byte_size() const { return len_; }

  struct Mark {
    size_t size;
    uint64_t acc;
    int pending;
  };
  Mark mark() const { return {len_, acc_, pending_}; }
  void restore(const Mark& m) {
    len_ = m.size;
    acc_ = m.acc;
    pending_ = m.pending;
  }
  void clear() {
    len_ = 0;
    acc_ = 0;
    pending_ = 0;
  }
  const uint8_t* data() const { return buf_.get(); }
  uint8_t* data() { return buf_.get(); }
  // Overwrites 16 bits at a bit position already written (vbv_delay).
  void patch16(int64_t bitpos, uint32_t v) {
    for (int i = 0; i < 16; ++i) {
      int64_t b = bitpos + i;
      uint8_t bit = uint8_t((v >> (15 - i)) & 1u);
      size_t byte = size_t(b >> 3);
      int sh = 7 - int(b & 7);
      if (byte < len_) {
        buf_[byte] = uint8_t((buf_[byte] & ~(1u << sh)) | (bit << sh));
      } else {
        // still in the accumulator
        int idx = int(b - int64_t(len_) * 8);
        int ash = pending_ - 1 - idx;
        acc_ = (acc_ & ~(uint64_t(1) << ash)) | (uint64_t(bit) << ash);
      }
    }
  }

 private:
  static constexpr size_t kSlack = 8;

  static void store_be64(uint8_t* d, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(d, &v, 8);
  }
  static void store_be32(uint8_t* d, uint32_t v) {
    v = __builtin_bswap32(v);
    std::memcpy(d, &v, 4);
  }
  void room(size_t n) {
    if (len_ + n + kSlack > cap_) grow_to(len_ + n + kSlack);
  }
  void grow_to(size_t need) {
    size_t cap = cap_ ? cap_ : 4096;
    while (cap < need) cap *= 2;
    std::unique_ptr<uint8_t[]> b(new uint8_t[cap]);
    if (len_) std::memcpy(b.get(), buf_.get(), len_);
    buf_ = std::move(b);
    cap_ = cap;
  }

  std::unique_ptr<uint8_t[]> buf_;
  size_t cap_ = 0;
  size_t len_ = 0;
  uint64_t acc_ = 0;
  int pending_ = 0;
};

}  // namespace mve
