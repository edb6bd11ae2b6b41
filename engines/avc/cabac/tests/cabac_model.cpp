/*
 * Codes bins to bits with a binary arithmetic coder that works one bit at a time, and reads them
 * back. Both sides split the range by the same tables and step a context the same way, so the
 * decoder must repeat the encoder's sequence of calls from equal contexts. For each doubling of
 * the range the encoder settles or counts one bit and the decoder shifts one in. A run starts with
 * init and ends with a terminate of 1, after which aligned raw bytes may follow.
 */
#include "cabac_model.h"

namespace cabac_model {

// The column is bits 7 and 6 of the range, which is 256 to 510 between decisions: 510 picks column
// 3, so state 0 gives 240 to the less probable symbol and leaves 270.
const uint8_t range_lps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};
const uint8_t trans_lps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};
const uint8_t trans_mps[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 62, 63,
};

// bits_ is kept, so a new run can follow raw bytes.
void serial_encoder::init() {
  low_ = 0;
  range_ = 510;
  first_ = true;
  outstanding_ = 0;
}

void serial_encoder::put_bit(int b) {
  // The interval starts as 0 to 510, below 512, so the first bit is bound to be 0 and is dropped;
  // the decoder's init reads 9 bits to match.
  if (first_) {
    first_ = false;
  } else {
    write(b);
  }
  // Outstanding bits are the inverse of the bit that settles them: a 1 with two waiting writes 1,
  // 0, 0.
  for (; outstanding_ > 0; outstanding_--) write(1 - b);
}

void serial_encoder::renorm() {
  while (range_ < 256) {
    if (low_ < 256) {
      put_bit(0);
    } else if (low_ >= 512) {
      low_ -= 512;
      put_bit(1);
    } else {
      // The interval straddles 512, so the bit is still open: low 300 and range 200 become 44 and
      // 200, then 88 and 400.
      low_ -= 256;
      outstanding_++;
    }
    range_ <<= 1;
    low_ <<= 1;
  }
}

void serial_encoder::decision(int bin, context* ctx) {
  const uint32_t lps = range_lps[ctx->p_state][(range_ >> 6) & 3];
  range_ -= lps;
  if (bin != ctx->val_mps) {
    low_ += range_;
    range_ = lps;
    // This must test the state before the transition, since states 0 and 1 both lead to 0.
    if (ctx->p_state == 0) ctx->val_mps = 1 - ctx->val_mps;
    ctx->p_state = trans_lps[ctx->p_state];
  } else {
    ctx->p_state = trans_mps[ctx->p_state];
  }
  renorm();
}

void serial_encoder::bypass(int bin) {
  // Low is doubled and the range left alone, so the thresholds are twice those of renorm.
  low_ <<= 1;
  if (bin) low_ += range_;
  if (low_ >= 1024) {
    put_bit(1);
    low_ -= 1024;
  } else if (low_ < 512) {
    put_bit(0);
  } else {
    low_ -= 512;
    outstanding_++;
  }
}

void serial_encoder::terminate(int bin) {
  range_ -= 2;
  if (bin) {
    low_ += range_;
    // A range of 2 takes seven doublings to reach 256; with the three bits after them the output
    // ends exactly where the decoder has read to.
    range_ = 2;
    renorm();
    put_bit((low_ >> 9) & 1);
    write((low_ >> 8) & 1);
    write(1);
  } else {
    renorm();
  }
}

void serial_encoder::align_zero() {
  while (bits_.size() % 8) write(0);
}

void serial_encoder::put_byte(uint8_t b) {
  for (int i = 7; i >= 0; i--) write((b >> i) & 1);
}

std::vector<uint8_t> serial_encoder::bytes() const {
  std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits_.size(); i++)
    if (bits_[i]) out[i / 8] |= uint8_t(0x80 >> (i % 8));
  return out;
}

int decoder::bit() {
  const size_t p = pos_++;
  // Past the end zeros are read, but the position still advances.
  if (p / 8 >= size_) return 0;
  return (data_[p / 8] >> (7 - p % 8)) & 1;
}

void decoder::init() {
  range_ = 510;
  offset_ = 0;
  for (int i = 0; i < 9; i++) offset_ = (offset_ << 1) | uint32_t(bit());
}

int decoder::decision(context* ctx) {
  const uint32_t lps = range_lps[ctx->p_state][(range_ >> 6) & 3];
  range_ -= lps;
  int bin;
  if (offset_ >= range_) {
    bin = 1 - ctx->val_mps;
    offset_ -= range_;
    range_ = lps;
    if (ctx->p_state == 0) ctx->val_mps = 1 - ctx->val_mps;
    ctx->p_state = trans_lps[ctx->p_state];
  } else {
    bin = ctx->val_mps;
    ctx->p_state = trans_mps[ctx->p_state];
  }
  while (range_ < 256) {
    range_ <<= 1;
    offset_ = (offset_ << 1) | uint32_t(bit());
  }
  return bin;
}

int decoder::bypass() {
  offset_ = (offset_ << 1) | uint32_t(bit());
  if (offset_ >= range_) {
    offset_ -= range_;
    return 1;
  }
  return 0;
}

int decoder::terminate() {
  range_ -= 2;
  // Nothing is shifted in on a 1, so the position is ready for align, read_byte and a fresh init.
  if (offset_ >= range_) return 1;
  while (range_ < 256) {
    range_ <<= 1;
    offset_ = (offset_ << 1) | uint32_t(bit());
  }
  return 0;
}

uint8_t decoder::read_byte() {
  uint8_t b = 0;
  for (int i = 0; i < 8; i++) b = uint8_t((b << 1) | bit());
  return b;
}

}  // namespace cabac_model
