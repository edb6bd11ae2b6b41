/*
 * Turns a CABAC bit stream back into macroblock syntax elements, one method per element. Each
 * method picks a context index for every bin from the bins already read and from what the caller
 * says of the neighbours, and builds the value from the results. All of them draw on one decoder
 * and one set of adapting contexts, so they must be called in the order the elements were coded.
 * The parser keeps no macroblock state; neighbour data is the caller's to supply.
 */
#pragma once
// A parser of the standard's CABAC binarisations for the tests: the model
// decoder with contexts addressed by ctxIdx and initialised from the tests'
// own transcription.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "cabac_model.h"
#include "standard_mn.h"

namespace cabac_model {

// The standard's parse of each element, with contexts by ctxIdx.
class parser {
 public:
  // The decoder keeps a pointer into bytes, so the vector must outlive the parser and stay
  // unchanged.
  parser(const std::vector<uint8_t>& bytes, int32_t slice_type, int32_t idc, int32_t qp)
      : d_(bytes.data(), bytes.size()) {
    // The highest index used below is 451 + 8 = 459, for the last flags of a field 8x8 block.
    for (int32_t i = 0; i < 460; i++)
      st_[i] = cabac_model::from_byte(
          cabac_standard::expected_state(cabac_standard::standard_pair(i, slice_type, idc), qp));
    d_.init();
  }
  int bin(int32_t ctx_idx) { return d_.decision(&st_[ctx_idx]); }
  int bypass() { return d_.bypass(); }
  int terminate() { return d_.terminate(); }
  // For raw samples after an I_PCM type: align, read the bytes, then init the decoder again. The
  // contexts keep their states through this.
  cabac_model::decoder& dec() { return d_; }

  // Exp-Golomb code of order k, in bypass bins. With k = 0, the bins 1, 1, 0 add 1 + 2 and leave k
  // at 2, then the suffix 0, 1 adds 1, giving 4.
  uint32_t eg(int32_t k) {
    uint32_t v = 0;
    while (bypass()) v += 1u << k++;
    while (k--) v += uint32_t(bypass()) << k;
    return v;
  }
  int32_t qp_delta(int32_t prev_nonzero) {
    uint32_t k = 0;
    while (bin(60 + (k == 0 ? (prev_nonzero != 0) : k == 1 ? 2 : 3))) k++;
    // The unary count alternates in sign: 1, 2, 3, 4 stand for 1, -1, 2, -2.
    return k == 0 ? 0 : (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
  }
  int32_t mvd(int32_t offset, int32_t abs_sum) {
    const int32_t inc0 = abs_sum < 3 ? 0 : abs_sum <= 32 ? 1 : 2;
    static const int32_t inc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    uint32_t a = 0;
    while (a < 9 && bin(offset + (a == 0 ? inc0 : inc[a]))) a++;
    if (a == 0) return 0;
    // Nine ones are an escape, and the suffix adds to them: a suffix of 2 makes 11. The sign comes
    // after the suffix, and a zero has none.
    if (a == 9) a += eg(3);
    return bypass() ? -int32_t(a) : int32_t(a);
  }
  int32_t ref_idx(int32_t inc) {
    int32_t v = 0;
    while (bin(54 + (v == 0 ? inc : v == 1 ? 4 : 5))) v++;
    return v;
  }
  int32_t intra_mode() {
    // -1 says the predicted mode is used; otherwise three bins follow, lowest bit first, so 1, 1,
    // 0 is mode 3.
    if (bin(68)) return -1;
    int32_t v = 0;
    for (int32_t i = 0; i < 3; i++) v |= bin(69) << i;
    return v;
  }
  int32_t chroma_mode(int32_t inc) {
    if (!bin(64 + inc)) return 0;
    if (!bin(67)) return 1;
    return bin(67) ? 3 : 2;
  }
  // condTerm of each neighbour 8x8 block: 0 when it counts as coded.
  int32_t cbp(int32_t nb_luma, int32_t cbp_a, int32_t cbp_b) {
    auto term = [](int32_t coded) { return coded ? 0 : 1; };
    int32_t b[4];
    // The left block adds 1 and the one above adds 2. Bits 0 and 1 of nb_luma are the left
    // neighbours, top then bottom; bits 2 and 3 are those above, left then right. Later blocks use
    // the bins just read.
    b[0] = bin(73 + term(nb_luma & 1) + 2 * term((nb_luma >> 2) & 1));
    b[1] = bin(73 + term(b[0]) + 2 * term((nb_luma >> 3) & 1));
    b[2] = bin(73 + term((nb_luma >> 1) & 1) + 2 * term(b[0]));
    b[3] = bin(73 + term(b[2]) + 2 * term(b[1]));
    int32_t chroma = 0;
    if (bin(77 + (cbp_a > 15) + 2 * (cbp_b > 15)))
      chroma = 1 + bin(81 + (cbp_a >= 32) + 2 * (cbp_b >= 32));
    return b[0] | b[1] << 1 | b[2] << 2 | b[3] << 3 | chroma << 4;
  }
  // The I macroblock types after the first bin: 0 I_NxN, 25 I_PCM, else
  // 1 + mode + 4 chroma + 12 (luma ? 1 : 0), with ctxIdxOffset `off`.
  int32_t intra_type(int32_t off, int32_t first_ctx, bool prefix_slice) {
    if (!bin(first_ctx)) return 0;
    // After a 25 the arithmetic code has ended, and no further bin may be read until the decoder
    // is initialised again.
    if (terminate()) return 25;
    // Increments of bins 2.. of the I binarisation (I slices), or of the
    // suffix of P and B slices.
    const int32_t luma = bin(off + (prefix_slice ? 1 : 3));
    const int32_t has_chroma = bin(off + (prefix_slice ? 2 : 4));
    int32_t chroma = 0;
    if (has_chroma) chroma = 1 + bin(off + (prefix_slice ? 2 : 5));
    const int32_t m1 = bin(off + (prefix_slice ? 3 : (has_chroma ? 6 : 6)));
    const int32_t m0 = bin(off + (prefix_slice ? 3 : 7));
    // For example, luma 1, chroma 1 and mode bins 1, 0 give 1 + 2 + 4 + 12 = 19.
    return 1 + (m1 * 2 + m0) + 4 * chroma + 12 * luma;
  }
  int32_t mb_type_i(int32_t inc) { return intra_type(3, 3 + inc, false); }
  // P: 0..3 the standard's P types (16x16, 16x8, 8x16, 8x8), 5 + I type.
  int32_t mb_type_p() {
    if (bin(14)) return 5 + intra_type(17, 17, true);
    const int32_t b1 = bin(15);
    const int32_t b2 = bin(b1 != 1 ? 16 : 17);
    // The second bin's meaning depends on the first: 0, 0 is type 0, 0, 1 is 3, 1, 1 is 1 and 1, 0
    // is 2.
    return b1 == 0 ? (b2 ? 3 : 0) : (b2 ? 1 : 2);
  }
  // B: 0..22 the standard's B types, 23 + I type.
  int32_t mb_type_b(int32_t inc) {
    if (!bin(27 + inc)) return 0;
    if (!bin(30)) return 1 + bin(32);
    int32_t bits = bin(31) << 3;
    bits |= bin(32) << 2;
    bits |= bin(32) << 1;
    bits |= bin(32);
    if (bits < 8) return bits + 3;
    if (bits == 13) return 23 + intra_type(32, 32, true);
    if (bits == 14) return 11;
    if (bits == 15) return 22;
    // Only 8 to 12 get here; the fifth bin makes them 16 to 25, which map to types 12 to 21.
    bits = (bits << 1) | bin(32);
    return bits - 4;
  }
  int32_t sub_mb_type_p() {
    if (bin(21)) return 0;
    if (!bin(22)) return 1;
    return bin(23) ? 2 : 3;
  }
  int32_t sub_mb_type_b() {
    if (!bin(36)) return 0;
    if (!bin(37)) return 1 + bin(39);
    int32_t type = 3;
    if (bin(38)) {
      if (bin(39)) return 11 + bin(39);
      type += 4;
    }
    // Two bins choose within a group of four, from 3 or from 7: with bin 38 set, then 0, 1, 0, the
    // type is 7 + 2 = 9.
    type += 2 * bin(39);
    type += bin(39);
    return type;
  }
  // A residual block by the standard's syntax; returns its entries.
  std::vector<uint32_t> residual(int32_t cat, int32_t field, int32_t cbf_inc,
                                 int32_t chroma_format) {
    static const int32_t cbf_off[5] = {0, 4, 8, 12, 16};
    static const int32_t map_off[5] = {0, 15, 29, 44, 47};
    static const int32_t level_off[5] = {0, 10, 20, 30, 39};
    static const uint8_t sig8_frame[63] = {
        0,  1,  2, 3, 4, 5,  5,  4,  4,  3, 3, 4,  4,  4,  5,  5,  4,  4,  4,  4,  3,
        3,  6,  7, 7, 7, 8,  9,  10, 9,  8, 7, 7,  6,  11, 12, 13, 11, 6,  7,  8,  9,
        14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9,  11, 12, 13, 11, 14, 10, 12};
    static const uint8_t sig8_field[63] = {
        0,  1,  1,  2,  2,  3,  3,  4,  5,  6,  7,  7,  7, 8,  4,  5,  6,  9,  10, 10, 8,
        11, 12, 11, 9,  9,  10, 10, 8,  11, 12, 11, 9,  9, 10, 10, 8,  11, 12, 11, 9,  9,
        10, 10, 8,  13, 13, 9,  9,  10, 10, 8,  13, 13, 9, 9,  10, 10, 14, 14, 14, 14, 14};
    std::vector<uint32_t> out;
    // Category 5 reads no coded flag here, so the caller must call only when the block is coded.
    // An empty result means an uncoded block.
    if (cat != 5 && !bin(85 + cbf_off[cat] + cbf_inc)) return out;
    const int32_t num_c8x8 = chroma_format == 1 ? 1 : 2;
    const int32_t max_coeff = cat == 0 || cat == 2   ? 16
                              : cat == 1 || cat == 4 ? 15
                              : cat == 3             ? 4 * num_c8x8
                                                     : 64;
    const int32_t sig_base = cat == 5 ? (field ? 436 : 402) : (field ? 277 : 105) + map_off[cat];
    const int32_t last_base = cat == 5 ? (field ? 451 : 417) : (field ? 338 : 166) + map_off[cat];
    std::vector<int> sig(size_t(max_coeff), 0);
    int32_t num = max_coeff;
    for (int32_t i = 0; i < max_coeff - 1; i++) {
      // Chroma DC positions share contexts: with two 8x8 blocks, positions 0 to 6 use 0, 0, 1, 1,
      // 2, 2, 2.
      const int32_t inc_sig = cat == 3   ? std::min(i / num_c8x8, 2)
                              : cat == 5 ? (field ? sig8_field : sig8_frame)[i]
                                         : i;
      static const uint8_t last8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                        2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                        3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
                                        5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};
      const int32_t inc_last = cat == 3 ? std::min(i / num_c8x8, 2) : cat == 5 ? last8[i] : i;
      sig[size_t(i)] = bin(sig_base + inc_sig);
      if (sig[size_t(i)] && bin(last_base + inc_last)) {
        num = i + 1;
        break;
      }
    }
    // No last flag was set, so the final coefficient has to be nonzero and has no bins of its own.
    if (num == max_coeff) sig[size_t(max_coeff - 1)] = 1;
    const int32_t level_base = cat == 5 ? 426 : 227 + level_off[cat];
    int32_t eq1 = 0, gt1 = 0;
    std::vector<uint32_t> mags(size_t(num), 0), neg(size_t(num), 0);
    // Levels are coded from the last coefficient backwards, and eq1 and gt1 count the ones and the
    // larger levels met so far to choose contexts.
    for (int32_t i = num - 1; i >= 0; i--) {
      if (!sig[size_t(i)]) continue;
      uint32_t prefix = 0;
      if (bin(level_base + (gt1 != 0 ? 0 : std::min(4, 1 + eq1)))) {
        prefix = 1;
        // Chroma DC stops one context earlier, so it stays below the next category's base: 30 + 5
        // + 3 = 38, under 39.
        const int32_t inc = 5 + std::min(4 - (cat == 3 ? 1 : 0), gt1);
        while (prefix < 14 && bin(level_base + inc)) prefix++;
      }
      uint32_t value = prefix;
      // A prefix of 14 is an escape: a suffix of 3 gives 17, a magnitude of 18.
      if (prefix == 14) value += eg(0);
      mags[size_t(i)] = value + 1;
      if (value == 0)
        eq1++;
      else
        gt1++;
      neg[size_t(i)] = uint32_t(bypass());
    }
    int32_t zeros = 0;
    for (int32_t i = 0; i < num; i++) {
      if (!sig[size_t(i)]) {
        zeros++;
        continue;
      }
      // Magnitude is in the low bits, sign in bit 16 and the zeros before it from bit 24: -3 after
      // two zeros is 0x02010003.
      out.push_back(mags[size_t(i)] | neg[size_t(i)] << 16 | uint32_t(zeros) << 24);
      zeros = 0;
    }
    return out;
  }

 private:
  cabac_model::decoder d_;
  cabac_model::context st_[460];
};

}  // namespace cabac_model
