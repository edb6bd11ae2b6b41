/*
 * Turns a set of options into one short MPEG-2 elementary stream. The generator writes the
 * sequence headers, then each picture as headers plus one slice per macroblock row, and all bits
 * go through a single bit writer. While writing, it keeps the DC and motion vector predictors a
 * decoder would hold at that point, because the stream carries only differences; a reset left out
 * on this side makes every later value in the slice decode wrongly. Random choices come from one
 * seeded engine, so an added or moved draw changes all that follows. A generator is good for one
 * call of stream(), since output and engine state carry on.
 */
#pragma once
// Writes small MPEG-2 streams with the coding tools ffmpeg's encoder never
// uses (field pictures, 16x8 and dual-prime prediction, field motion in
// frame pictures, 4:4:4), so that ffmpeg's decoder can judge ours on them.
// Blocks carry a DC and a few escape-coded coefficients; vectors are random
// but kept inside the reference, as a real encoder keeps them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "video/common/vlc_tables.h"

namespace synth {

// Packs bits most significant first; out holds whole bytes only, and up to seven bits wait in acc
// until more bits or align() complete them.
struct bit_writer {
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int n = 0;
  // Bits of v above the given width are dropped, so a negative number goes out as two's
  // complement, and a width of 0 writes nothing.
  void put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++n == 8) {
        out.push_back(uint8_t(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  void align() {
    while (n) put(0, 1);
  }
  void start(uint8_t code) {
    align();
    put(1, 24);
    put(code, 8);
  }
};

// The tables end with an entry of length 0. A value without a code aborts the test at once instead
// of yielding a corrupt stream.
inline const mpv_vlc_code& code_of(const mpv_vlc_code* table, int value) {
  for (const mpv_vlc_code* c = table; c->length; ++c)
    if (c->value == value) return *c;
  std::abort();
}

// Field pictures hold half the macroblock rows, so height should be a multiple of 32: with an odd
// row count, rows_ / 2 would leave out the last one.
struct options {
  int width = 80, height = 128;
  int chroma = 1;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
  uint32_t seed = 1;
  int f_code_v = 2;  // vertical f_code of every vector
};

class generator {
 public:
  explicit generator(const options& o) : o_(o), rng_(o.seed) {
    cols_ = (o.width + 15) / 16;
    rows_ = (o.height + 15) / 16;
    blocks_ = o.chroma == 1 ? 6 : (o.chroma == 2 ? 8 : 12);
  }

  // I field pair, P field pair, B field pair, P frame (fields in frame).
  std::vector<uint8_t> stream() {
    sequence();
    picture(1, 1, 0);  // I top
    picture(1, 2, 0);  // I bottom (second field)
    picture(2, 1, 1);  // P top: refs both fields of the I frame
    picture(2, 2, 1);  // P bottom: top field of this frame as the other parity
    picture(2, 3, 2);  // P frame, field motion, dual prime, field DCT
    // B fields predict from the P field pair and the P frame, so both have to be in the stream
    // before them.
    picture(3, 1, 3);  // B top
    picture(3, 2, 3);  // B bottom
    // Starting the end code also flushes the last slice's unfinished byte.
    w_.start(0xB7);
    return w_.out;
  }

 private:
  int rnd(int lo, int hi) { return lo + int(rng_() % unsigned(hi - lo + 1)); }

  void sequence() {
    w_.start(0xB3);
    w_.put(o_.width, 12);
    w_.put(o_.height, 12);
    w_.put(1, 4);  // square samples
    w_.put(3, 4);  // 25 Hz
    w_.put(20000, 18);
    w_.put(1, 1);
    w_.put(112, 10);
    w_.put(0, 1);
    w_.put(0, 2);  // default matrices
    w_.start(0xB5);
    w_.put(1, 4);
    w_.put(o_.chroma == 1 ? 0x48 : 0x82, 8);
    w_.put(0, 1);  // interlaced sequence
    w_.put(o_.chroma, 2);
    // The upper two bits of width and of height, zero here, so both must stay below 4096.
    w_.put(0, 4);
    w_.put(0, 12);
    w_.put(1, 1);
    w_.put(0, 8);
    w_.put(0, 1);
    w_.put(0, 7);
    w_.start(0xB8);
    w_.put(1 << 12, 25);  // time code 0 with its marker bit
    w_.put(2, 2);         // closed GOP
  }

  void picture(int type, int structure, int temporal) {
    type_ = type;
    structure_ = structure;
    w_.start(0x00);
    w_.put(temporal, 10);
    w_.put(type, 3);
    w_.put(0xFFFF, 16);
    if (type >= 2) w_.put(7, 4);  // full_pel 0, f_code 7 (MPEG-1 field, unused)
    if (type == 3) w_.put(7, 4);
    w_.put(0, 1);
    w_.start(0xB5);
    w_.put(8, 4);
    // The horizontal f_code of 2 must match the 2 passed to vector_delta for x; 15 marks a
    // direction that is not used.
    w_.put(type >= 2 ? 2 : 15, 4);
    w_.put(type >= 2 ? o_.f_code_v : 15, 4);
    w_.put(type == 3 ? 2 : 15, 4);
    w_.put(type == 3 ? o_.f_code_v : 15, 4);
    w_.put(0, 2);  // intra_dc_precision
    w_.put(structure, 2);
    w_.put(structure == 3 ? 1 : 0, 1);  // top_field_first
    // With 0 here, macroblocks carry a motion type and frame pictures a dct_type, which
    // macroblock() writes; setting it to 1 would put the two out of step.
    w_.put(0, 1);                       // frame_pred_frame_dct
    w_.put(0, 1);                       // concealment
    w_.put(0, 1);                       // q_scale_type
    w_.put(0, 1);                       // intra_vlc_format
    w_.put(0, 1);                       // alternate_scan
    w_.put(0, 1);                       // repeat_first_field
    w_.put(0, 1);                       // chroma_420_type
    w_.put(0, 1);                       // progressive_frame
    w_.put(0, 1);
    const int field_rows = structure == 3 ? rows_ : rows_ / 2;
    for (int r = 0; r < field_rows; ++r) {
      w_.start(uint8_t(r + 1));
      w_.put(8, 5);  // quantiser_scale_code
      w_.put(0, 1);
      // Decoders reset these predictors at every slice start, so no slice depends on the one
      // before.
      dc_[0] = dc_[1] = dc_[2] = 128;
      std::memset(pmv_, 0, sizeof pmv_);
      prev_field_motion_ = false;
      int pending_skip = 0;
      for (int c = 0; c < cols_; ++c) {
        // The first and last macroblock of a slice must be coded. A skipped B macroblock reuses
        // the previous prediction, so it may only follow plain field motion, never intra or 16x8.
        bool can_skip = c > 0 && c < cols_ - 1 && type != 1 && (type == 2 || prev_field_motion_) &&
                        structure != 3 && rnd(0, 4) == 0;
        if (can_skip) {
          ++pending_skip;
          // Skipping in a P picture zeroes the forward predictor; in a B picture the vectors stay.
          if (type == 2) std::memset(pmv_[0], 0, sizeof pmv_[0]);
          dc_[0] = dc_[1] = dc_[2] = 128;
          continue;
        }
        // Two skipped macroblocks give an increment of 3.
        address_increment(pending_skip + 1);
        pending_skip = 0;
        macroblock(c, r);
      }
    }
  }

  void address_increment(int inc) {
    // Each escape adds 33: an increment of 40 is one escape and then the code for 7.
    while (inc > 33) {
      w_.put(0x8, 11);
      inc -= 33;
    }
    const mpv_vlc_code& e = code_of(mpv_mb_address_codes, inc);
    w_.put(e.code, e.length);
  }

  void put_type(int bits) {
    const mpv_vlc_code* t = type_ == 1   ? mpv_mb_type_i_codes
                            : type_ == 2 ? mpv_mb_type_p_codes
                                         : mpv_mb_type_b_codes;
    const mpv_vlc_code& e = code_of(t, bits);
    w_.put(e.code, e.length);
  }

  // Vectors wrap modulo 32 * f. With f_code 2, a step from -20 to 12 is 32, over the limit of 31,
  // and becomes -32: motion code -16 with residual 1. The decoder gets -52 and wraps it back to
  // 12.
  void vector_delta(int delta, int f_code) {
    const int r = f_code - 1;
    const int f = 1 << r;
    if (delta < -16 * f) delta += 32 * f;
    if (delta > 16 * f - 1) delta -= 32 * f;
    if (delta == 0) {
      w_.put(1, 1);
      return;
    }
    int a = std::abs(delta);
    int code = ((a - 1) >> r) + 1;
    int residual = (a - 1) & (f - 1);
    const mpv_vlc_code& e = code_of(mpv_motion_codes, delta < 0 ? -code : code);
    w_.put(e.code, e.length);
    w_.put(residual, r);
  }

  void dmvector(int d) {
    if (d == 0)
      w_.put(0, 1);
    else
      w_.put(d > 0 ? 2 : 3, 2);
  }

  // A vector keeping a 16 x h block at (x, y) inside a W x H plane.
  void pick_vector(int x, int y, int h, int W, int H, int span, int* vx, int* vy) {
    *vx = std::clamp(rnd(-span, span), -2 * x, 2 * (W - 16 - x));
    *vy = std::clamp(rnd(-span, span), -2 * y, 2 * (H - h - y));
  }

  void macroblock(int c, int r) {
    const bool frame = structure_ == 3;
    const int x = c * 16, y = r * 16;
    const int W = cols_ * 16, FH = rows_ * 8;  // field height
    if (type_ == 1 || rnd(0, 9) == 0) {
      put_type(0x01);
      if (frame) w_.put(rnd(0, 1), 1);  // dct_type
      for (int j = 0; j < blocks_; ++j) intra_block(j);
      // Intra macroblocks without concealment vectors reset the motion predictors.
      std::memset(pmv_, 0, sizeof pmv_);
      prev_field_motion_ = false;
      return;
    }
    int dirs = type_ == 2 ? 1 : rnd(1, 3);  // 1 forward, 2 backward, 3 both
    bool coded = rnd(0, 1);
    int bits = (dirs & 1 ? 0x08 : 0) | (dirs & 2 ? 0x04 : 0) | (coded ? 0x02 : 0);
    // Dual prime only in P pictures, away from the picture's edges.
    bool interior =
        c > 0 && c < cols_ - 1 && (frame ? (r > 0 && r < rows_ - 1) : (r > 0 && r < rows_ / 2 - 1));
    int motion;
    if (type_ == 2 && interior && rnd(0, 2) == 0)
      motion = 3;
    else if (frame)
      motion = rnd(1, 2);  // field or frame
    else
      motion = rnd(1, 2);  // field or 16x8
    put_type(bits);
    w_.put(motion, 2);
    if (frame && coded) w_.put(rnd(0, 1), 1);  // dct_type
    for (int s = 0; s < 2; ++s) {
      if (!(dirs & (1 << s))) continue;
      if (frame && motion == 2) {
        int vx, vy;
        // Limits are in half samples: at x = 0 the vector cannot go negative, at x = 16 it could
        // reach -32, so the span of 12 decides.
        pick_vector(x, y, 16, W, FH * 2, 12, &vx, &vy);
        vector_delta(vx - pmv_[s][0][0], 2);
        vector_delta(vy - pmv_[s][0][1], o_.f_code_v);
        // A single vector fills both predictor rows, since a following macroblock with two vectors
        // reads the second.
        pmv_[s][0][0] = pmv_[s][1][0] = vx;
        pmv_[s][0][1] = pmv_[s][1][1] = vy;
      } else if (frame && motion == 1) {
        for (int k = 0; k < 2; ++k) {
          w_.put(rnd(0, 1), 1);
          int vx, vy;
          pick_vector(x, y / 2, 8, W, FH, 10, &vx, &vy);
          vector_delta(vx - pmv_[s][k][0], 2);
          // Predictors are kept in frame lines while field vectors count field lines, hence halved
          // here and doubled when stored: -5 is kept as -10.
          vector_delta(vy - (pmv_[s][k][1] >> 1), o_.f_code_v);
          pmv_[s][k][0] = vx;
          pmv_[s][k][1] = vy * 2;
        }
      } else if (frame) {  // dual prime
        // Small vectors keep the derived opposite-parity ones, up to 3/2 as long plus corrections,
        // within the one-macroblock margin.
        int vx = rnd(-4, 4), vy = rnd(-3, 3);
        vector_delta(vx - pmv_[s][0][0], 2);
        dmvector(rnd(-1, 1));
        vector_delta(vy - (pmv_[s][0][1] >> 1), o_.f_code_v);
        dmvector(rnd(-1, 1));
        pmv_[s][0][0] = pmv_[s][1][0] = vx;
        pmv_[s][0][1] = pmv_[s][1][1] = vy * 2;
      } else if (motion == 1) {
        w_.put(rnd(0, 1), 1);
        int vx, vy;
        pick_vector(x, y, 16, W, FH, 12, &vx, &vy);
        vector_delta(vx - pmv_[s][0][0], 2);
        vector_delta(vy - pmv_[s][0][1], o_.f_code_v);
        pmv_[s][0][0] = pmv_[s][1][0] = vx;
        pmv_[s][0][1] = pmv_[s][1][1] = vy;
      } else if (motion == 2) {
        for (int k = 0; k < 2; ++k) {
          w_.put(rnd(0, 1), 1);
          int vx, vy;
          pick_vector(x, y + 8 * k, 8, W, FH, 12, &vx, &vy);
          vector_delta(vx - pmv_[s][k][0], 2);
          vector_delta(vy - pmv_[s][k][1], o_.f_code_v);
          pmv_[s][k][0] = vx;
          pmv_[s][k][1] = vy;
        }
      } else {
        int vx = rnd(-4, 4), vy = rnd(-3, 3);
        vector_delta(vx - pmv_[s][0][0], 2);
        dmvector(rnd(-1, 1));
        vector_delta(vy - pmv_[s][0][1], o_.f_code_v);
        dmvector(rnd(-1, 1));
        pmv_[s][0][0] = pmv_[s][1][0] = vx;
        pmv_[s][0][1] = pmv_[s][1][1] = vy;
      }
    }
    prev_field_motion_ = !frame && motion == 1;
    // Any non-intra macroblock resets DC prediction for the next intra one.
    dc_[0] = dc_[1] = dc_[2] = 128;
    if (coded) {
      int cbp = rnd(1, 63);
      const mpv_vlc_code& e = code_of(mpv_cbp_codes, cbp);
      w_.put(e.code, e.length);
      int extra = blocks_ == 8 ? 2 : (blocks_ == 12 ? 6 : 0);
      int more = extra ? rnd(0, (1 << extra) - 1) : 0;
      if (extra) w_.put(more, extra);
      // The first block owns the highest bit. In 4:2:2, cbp 32 with more = 1 gives 129, coding
      // blocks 0 and 7.
      int all = (cbp << extra) | more;
      for (int j = 0; j < blocks_; ++j)
        if (all & (1 << (blocks_ - 1 - j))) coefficients(0, rnd(1, 3));
    }
  }

  void coefficients(int first, int count) {
    int pos = first;
    for (int k = 0; k < count; ++k) {
      int run = rnd(0, 5);
      if (pos + run > 63) break;
      pos += run + 1;
      // Level 0 is not allowed in an escape; -3 is written as 0xFFD.
      int level = rnd(1, 24) * (rnd(0, 1) ? 1 : -1);
      w_.put(1, 6);  // escape
      w_.put(run, 6);
      w_.put(uint32_t(level) & 0xFFF, 12);
    }
    w_.put(2, 2);  // end of block
  }

  void intra_block(int j) {
    // After four luma blocks, even indices are Cb and odd ones Cr in every chroma format.
    int cc = j < 4 ? 0 : ((j & 1) ? 2 : 1);
    int value = rnd(16, 235);
    int diff = value - dc_[cc];
    dc_[cc] = value;
    int a = std::abs(diff), size = 0;
    while (a >> size) ++size;
    const mpv_vlc_code& e = code_of(cc ? mpv_dc_chroma_codes : mpv_dc_luma_codes, size);
    w_.put(e.code, e.length);
    // Negative differences are offset so their top bit is 0: 100 after 128 is -28, size 5, written
    // as 3.
    if (size) w_.put(diff > 0 ? diff : diff + (1 << size) - 1, size);
    coefficients(1, rnd(0, 3));
  }

  options o_;
  std::mt19937 rng_;
  bit_writer w_;
  int cols_, rows_, blocks_;
  int type_ = 1, structure_ = 3;
  int dc_[3] = {128, 128, 128};
  int pmv_[2][2][2] = {};  // [direction][r][x/y]
  bool prev_field_motion_ = false;
};

}  // namespace synth
