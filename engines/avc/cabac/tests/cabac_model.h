#pragma once
// A bit-serial arithmetic encoder and a decoder written straight from the
// standard's description (PutBit with its count of outstanding bits,
// EncodeFlush; the decoder's offset register), with tables of their own, to
// hold the engine's coder to.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cabac_model {

extern const uint8_t range_lps[64][4];
extern const uint8_t trans_lps[64];
extern const uint8_t trans_mps[64];

// A context as the standard keeps it.
struct context {
  int p_state;
  int val_mps;
};
inline context from_byte(uint8_t s) { return {s >> 1, s & 1}; }
inline uint8_t to_byte(context c) { return uint8_t(c.p_state * 2 + c.val_mps); }

class serial_encoder {
 public:
  void init();
  void decision(int bin, context* ctx);
  void bypass(int bin);
  void terminate(int bin);  // a 1 ends the code (EncodeFlush)
  // Zero bits up to a byte boundary, then whole bytes (I_PCM samples).
  void align_zero();
  void put_byte(uint8_t b);
  // Bits the slice data holds so far, outstanding ones included; the first
  // bit after init, which is never written, is not counted.
  int64_t bit_count() const { return int64_t(bits_.size()) + outstanding_ - (first_ ? 1 : 0); }
  std::vector<uint8_t> bytes() const;
  int64_t outstanding() const { return outstanding_; }
  uint32_t low() const { return low_; }

 private:
  void renorm();
  void put_bit(int b);
  void write(int b) { bits_.push_back(uint8_t(b)); }
  uint32_t low_ = 0, range_ = 510;
  int64_t outstanding_ = 0;
  bool first_ = true;
  std::vector<uint8_t> bits_;
};

class decoder {
 public:
  decoder(const uint8_t* data, size_t size, size_t bit_pos = 0)
      : data_(data), size_(size), pos_(bit_pos) {}
  void init();
  int decision(context* ctx);
  int bypass();
  int terminate();
  void align() { pos_ = (pos_ + 7) & ~size_t(7); }
  uint8_t read_byte();
  size_t bit_pos() const { return pos_; }

 private:
  int bit();
  const uint8_t* data_;
  size_t size_, pos_;
  uint32_t range_ = 0, offset_ = 0;
};

}  // namespace cabac_model
