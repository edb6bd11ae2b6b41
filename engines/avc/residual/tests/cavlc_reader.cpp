/*
 * Reads bits from the most significant end of each byte and rebuilds coefficient blocks from them.
 * Codes are found by growing a prefix one bit at a time and searching the tables, and a failed
 * search or an overrun throws. A block is parsed strictly in stream order: token, signs, levels,
 * total zeros, then runs.
 */
#include "cavlc_reader.h"

#include <stdexcept>

#include "residual/cavlc_tables.h"

namespace avce_test {

uint32_t BitReader::bit() {
  if (pos >= bits) throw std::runtime_error("read past the end");
  const uint32_t b = (data[pos / 8] >> (7 - pos % 8)) & 1;
  ++pos;
  return b;
}

uint32_t BitReader::u(int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 1 | bit();
  return v;
}

// For 00101 the loop counts two zeros and consumes the 1; then 3 + u(2) = 4.
uint32_t BitReader::ue() {
  int zeros = 0;
  while (!bit()) ++zeros;
  return (1u << zeros) - 1 + u(zeros);
}

int32_t BitReader::se() {
  const uint32_t k = ue();
  // Odd values are positive: 3 gives 2, and 4 gives -2.
  return k & 1 ? int32_t((k + 1) / 2) : -int32_t(k / 2);
}

std::string bit_string(const uint8_t* data, int32_t bits) {
  std::string s;
  for (int32_t i = 0; i < bits; ++i) s += char('0' + ((data[i / 8] >> (7 - i % 8)) & 1));
  return s;
}

namespace {

// Finds the code among `rows` x 4 entries by reading bit after bit.
void read_token(BitReader& r, const avce_vlc* table, int rows, int32_t* total, int32_t* ones) {
  uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    code = code << 1 | r.bit();
    for (int t = 0; t < rows; ++t)
      for (int o = 0; o < 4; ++o) {
        const avce_vlc v = table[4 * t + o];
        // The length must match too, since 1 and 01 have the same value.
        if (v.len == len && v.code == code) {
          *total = t;
          *ones = o;
          return;
        }
      }
  }
  throw std::runtime_error("no coeff_token");
}

int32_t read_vlc(BitReader& r, const avce_vlc* row, int n) {
  uint32_t code = 0;
  for (int len = 1; len <= 11; ++len) {
    code = code << 1 | r.bit();
    for (int i = 0; i < n; ++i)
      if (row[i].len == len && row[i].code == code) return i;
  }
  throw std::runtime_error("no code");
}

}  // namespace

std::vector<int32_t> read_block(BitReader& r, int32_t nc, int32_t max_coeff, int32_t* total_out) {
  int32_t total = 0, ones = 0;
  if (nc == -1)
    read_token(r, &cavlc_coeff_token_dc420[0][0], 5, &total, &ones);
  else if (nc == -2)
    read_token(r, &cavlc_coeff_token_dc422[0][0], 9, &total, &ones);
  else if (nc >= 8) {
    // Six fixed bits: 22 gives total 6 and ones 2, while 3 marks an empty block.
    const uint32_t v = r.u(6);
    if (v == 3) {
      total = 0;
    } else {
      total = int32_t(v >> 2) + 1;
      ones = int32_t(v & 3);
    }
  } else {
    read_token(r, &cavlc_coeff_token[nc < 2 ? 0 : nc < 4 ? 1 : 2][0][0], 17, &total, &ones);
  }
  *total_out = total;
  std::vector<int32_t> out(size_t(max_coeff), 0);
  if (!total) return out;
  std::vector<int32_t> level(static_cast<size_t>(total), 0);
  for (int i = 0; i < ones; ++i) level[size_t(i)] = r.bit() ? -1 : 1;
  int suffix = total > 10 && ones < 3 ? 1 : 0;
  for (int i = ones; i < total; ++i) {
    int prefix = 0;
    while (!r.bit()) ++prefix;
    int32_t code = (prefix < 15 ? prefix : 15) << suffix;
    int size = suffix;
    if (prefix == 14 && suffix == 0) size = 4;
    if (prefix >= 15) size = prefix - 3;
    if (size) code += int32_t(r.u(size));
    if (prefix >= 15 && suffix == 0) code += 15;
    if (prefix >= 16) code += (1 << (prefix - 3)) - 4096;
    // With fewer than three trailing ones, the first other level cannot be 1 or -1, so its code
    // starts two lower.
    if (i == ones && ones < 3) code += 2;
    const int32_t v = code % 2 ? -(code + 1) / 2 : (code + 2) / 2;
    level[size_t(i)] = v;
    if (suffix == 0) suffix = 1;
    // Runs after the step from 0 to 1, so a first level above 3 moves the suffix length straight
    // to 2.
    if ((v < 0 ? -v : v) > (3 << (suffix - 1)) && suffix < 6) ++suffix;
  }
  int32_t zeros = 0;
  // A full block has no room for zeros, so none are coded.
  if (total < max_coeff) {
    if (nc == -1)
      zeros = read_vlc(r, cavlc_total_zeros_dc420[total - 1], 4 - total + 1);
    else if (nc == -2)
      zeros = read_vlc(r, cavlc_total_zeros_dc422[total - 1], 8 - total + 1);
    else
      zeros = read_vlc(r, cavlc_total_zeros[total - 1], 16 - total + 1);
  }
  std::vector<int32_t> run(static_cast<size_t>(total), 0);
  int32_t left = zeros;
  for (int i = 0; i < total - 1; ++i) {
    if (left > 0) {
      // Seven or more zeros left share the last row.
      run[size_t(i)] = read_vlc(r, cavlc_run_before[(left < 7 ? left : 7) - 1], 15);
      left -= run[size_t(i)];
    }
  }
  run[size_t(total - 1)] = left;
  int pos = -1;
  // Levels were read from the highest frequency down, so they are placed from the last one back:
  // runs {1, 2} put level 1 at position 2 and level 0 at 4.
  for (int i = total - 1; i >= 0; --i) {
    pos += run[size_t(i)] + 1;
    out[size_t(pos)] = level[size_t(i)];
  }
  return out;
}

}  // namespace avce_test
