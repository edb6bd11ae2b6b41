// The texture path of one 8x8 block: run/level events with their escapes,
// intra DC and AC prediction, inverse quantisation, the IDCT slot and the
// writes into the picture.
#include <cstdlib>

#include "mpeg4/v4d_routines.h"
#include "mpeg4/vlc.h"

namespace {

inline int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// One event: false on an invalid code (error bit set).
bool read_event(v4d_state* st, bool intra, int* last, int* run, int* level) {
  const v4d_vlc_set& t = v4d_vlc();
  const int table = intra ? 1 : 0;
  auto lookup = [&](v4d_tcoef_lookup* out) {
    const v4d_tcoef_lookup& e = t.tcoef[table][v4d_peek(st, 12)];
    if (!e.len) return false;
    v4d_skip(st, e.len);
    *out = e;
    return true;
  };
  v4d_tcoef_lookup e;
  if (!lookup(&e)) {
    st->packet_err |= v4d_err_vlc;
    return false;
  }
  if (e.level) {
    *last = e.last, *run = e.run;
    *level = v4d_read(st, 1) ? -int(e.level) : int(e.level);
    return true;
  }
  if (st->vol.short_header) {
    *last = int(v4d_read(st, 1));
    *run = int(v4d_read(st, 6));
    int l = int(int8_t(v4d_read(st, 8)));
    if (l == 0 || l == -128) {
      st->packet_err |= v4d_err_vlc;
      return false;
    }
    *level = l;
    return true;
  }
  if (!v4d_read(st, 1)) {
    // Escape 1: the level goes beyond the table's largest for the run.
    if (!lookup(&e) || !e.level) {
      st->packet_err |= v4d_err_vlc;
      return false;
    }
    int l = e.level + t.lmax[table][e.last][e.run];
    *last = e.last, *run = e.run;
    *level = v4d_read(st, 1) ? -l : l;
    return true;
  }
  if (!v4d_read(st, 1)) {
    // Escape 2: the run goes beyond the table's longest for the level.
    if (!lookup(&e) || !e.level) {
      st->packet_err |= v4d_err_vlc;
      return false;
    }
    *last = e.last;
    *run = e.run + t.rmax[table][e.last][e.level] + 1;
    *level = v4d_read(st, 1) ? -int(e.level) : int(e.level);
    return true;
  }
  // Escape 3: fixed-length last, run and 12-bit level.
  *last = int(v4d_read(st, 1));
  *run = int(v4d_read(st, 6));
  v4d_skip(st, 1);
  int l = int(v4d_read(st, 12));
  v4d_skip(st, 1);
  if (l & 0x800) l -= 0x1000;
  if (l == 0) {
    st->packet_err |= v4d_err_vlc;
    return false;
  }
  *level = l;
  return true;
}

// One reversible event: false on an invalid code (error bit set). The
// escape code and a marker carry last, run and an 11-bit magnitude between
// markers, then the escape code again with the sign at its end.
bool read_rvlc_event(v4d_state* st, bool intra, int* last, int* run, int* level) {
  const v4d_tcoef_lookup& e = v4d_vlc().rvlc[intra ? 1 : 0][v4d_peek(st, 15)];
  if (!e.len) {
    st->packet_err |= v4d_err_vlc;
    return false;
  }
  v4d_skip(st, e.len);
  if (e.level) {
    *last = e.last, *run = e.run;
    *level = v4d_read(st, 1) ? -int(e.level) : int(e.level);
    return true;
  }
  v4d_skip(st, 1);
  *last = int(v4d_read(st, 1));
  *run = int(v4d_read(st, 6));
  v4d_skip(st, 1);
  int l = int(v4d_read(st, 11));
  v4d_skip(st, 1);
  int tail = int(v4d_read(st, 5));
  if (l == 0) {
    st->packet_err |= v4d_err_vlc;
    return false;
  }
  *level = tail ? -l : l;
  return true;
}

int round_div(int v, int q) { return v >= 0 ? (v + q / 2) / q : -((-v + q / 2) / q); }

}  // namespace

namespace {

// Reversible codes, one event at a time through the reader.
void decode_rvlc_coefs(v4d_state* st, int16_t* block, bool intra, int first, const uint8_t* scan) {
  for (int pos = first;;) {
    int last, run, level;
    if (!read_rvlc_event(st, intra, &last, &run, &level)) return;
    pos += run;
    if (pos > 63) {
      // A run past the block's end: the block is damaged.
      st->packet_err |= v4d_err_coefs;
      return;
    }
    block[scan[pos]] = int16_t(block[scan[pos]] + level);
    ++pos;
    if (last) return;
  }
}

}  // namespace

void v4d_decode_block_coefs(v4d_state* st, int16_t* block, bool intra, bool reversible, int first,
                            const uint8_t* scan) {
  if (reversible) return decode_rvlc_coefs(st, block, intra, first, scan);
  const v4d_tcoef_event* table = v4d_vlc().events[intra ? 1 : 0];
  int pos = first;
  // The reader's cache in locals while table codes are read; the reader
  // state is written back before anything else reads it.
  uint64_t cache = st->cache;
  int bits = st->bits;
  auto sync = [&] { st->cache = cache, st->bits = bits; };
  auto load = [&] { cache = st->cache, bits = st->bits; };
  for (;;) {
    int last, run, level;
    // Most events are a table code and its sign, taken in one look; the
    // escapes and invalid codes go the long way from the same position.
    if (bits < 13 && !v4d_fill_fast(st, cache, bits)) {
      sync();
      v4d_fill_more(st, 13);
      load();
    }
    const v4d_tcoef_event e = table[cache >> 51];
    if (__builtin_expect(e.bits != 0, 1)) {
      cache <<= e.bits;
      bits -= e.bits;
      last = e.last, run = e.run, level = e.level;
    } else {
      sync();
      const bool ok = read_event(st, intra, &last, &run, &level);
      load();
      if (!ok) return;
    }
    pos += run;
    if (pos > 63) {
      // A run past the block's end: the block is damaged.
      sync();
      st->packet_err |= v4d_err_coefs;
      return;
    }
    block[scan[pos]] = int16_t(block[scan[pos]] + level);
    ++pos;
    if (last) return sync();
  }
}

int v4d_dc_scaler(int q, int block) {
  if (block < 4) {
    if (q <= 4) return 8;
    if (q <= 8) return 2 * q;
    if (q <= 24) return q + 8;
    return 2 * q - 16;
  }
  if (q <= 4) return 8;
  if (q <= 24) return (q + 13) / 2;
  return q - 6;
}

namespace {

// The neighbour store of `block` at (dc, dr) macroblocks away, or the reset
// entry when that macroblock is unavailable.
inline __attribute__((always_inline)) const v4c_block_pred* neighbour(v4d_state* st,
                                                                      v4c_picture* pic, int mb,
                                                                      int dc, int dr, int block) {
  int col = mb % pic->mb_cols + dc, row = mb / pic->mb_cols + dr;
  if (col < 0 || row < 0 || col >= pic->mb_cols) return &st->reset_pred;
  int n = row * pic->mb_cols + col;
  if (n < pic->packet_first_mb || n > mb) return &st->reset_pred;
  return &pic->preds[n * 6 + block];
}

}  // namespace

void v4d_predict_intra_dc_ac(v4d_state* st, v4c_picture* pic, int mb, int b, int quant,
                             bool ac_pred, int* direction) {
  // Left, above-left and above of each block: {dc, dr, block}.
  static const int8_t kLeft[6][3] = {{-1, 0, 1}, {0, 0, 0},  {-1, 0, 3},
                                     {0, 0, 2},  {-1, 0, 4}, {-1, 0, 5}};
  static const int8_t kAboveLeft[6][3] = {{-1, -1, 3}, {0, -1, 2},  {-1, 0, 1},
                                          {0, 0, 0},   {-1, -1, 4}, {-1, -1, 5}};
  static const int8_t kAbove[6][3] = {{0, -1, 2}, {0, -1, 3}, {0, 0, 0},
                                      {0, 0, 1},  {0, -1, 4}, {0, -1, 5}};
  const v4c_block_pred* l = neighbour(st, pic, mb, kLeft[b][0], kLeft[b][1], kLeft[b][2]);
  const v4c_block_pred* al =
      neighbour(st, pic, mb, kAboveLeft[b][0], kAboveLeft[b][1], kAboveLeft[b][2]);
  const v4c_block_pred* a = neighbour(st, pic, mb, kAbove[b][0], kAbove[b][1], kAbove[b][2]);
  const bool from_above = std::abs(l->v[0] - al->v[0]) < std::abs(al->v[0] - a->v[0]);
  const v4c_block_pred* p = from_above ? a : l;
  const int scaler = v4d_dc_scaler(quant, b);
  int16_t* blk = st->block[b];
  blk[0] = int16_t((p->v[0] + scaler / 2) / scaler);
  if (ac_pred) {
    for (int k = 1; k < 8; ++k) {
      if (from_above)
        blk[k] = int16_t(round_div(p->v[k], quant));
      else
        blk[k * 8] = int16_t(round_div(p->v[7 + k], quant));
    }
  }
  *direction = from_above ? 1 : 0;
}

void v4d_dequant_mpeg(const v4d_state* st, int16_t* block, bool intra, int q, int b) {
  const uint8_t* w = intra ? st->vol.intra_matrix : st->vol.inter_matrix;
  int sum = 0;
  bool any = false;
  for (int i = 0; i < 64; ++i) {
    int level = block[i];
    int f;
    if (intra && i == 0) {
      f = level * v4d_dc_scaler(q, b);
    } else if (!level) {
      continue;
    } else if (intra) {
      f = clamp(level * w[i] * q * 2 / 16, -2048, 2047);
    } else {
      f = clamp((2 * level + (level > 0 ? 1 : -1)) * w[i] * q / 16, -2048, 2047);
    }
    block[i] = int16_t(f);
    sum += f;
    any = any || f;
  }
  if (any && !(sum & 1)) block[63] = int16_t(block[63] ^ 1);
}

void v4d_dequant_h263_plain(int16_t* block, int q, int hi) {
  for (int i = 0; i < 64; ++i) {
    int level = block[i];
    if (!level) continue;
    level = clamp(level, -2048, 2047);
    int m = q * (2 * std::abs(level) + 1) - ((q & 1) ? 0 : 1);
    block[i] = int16_t(clamp(level < 0 ? -m : m, -hi - 1, hi));
  }
}

void v4d_dequant_h263(const v4d_state* st, int16_t* block, bool intra, int q, int b) {
  const int dc = block[0];
  v4d_slots.dequant_h263(block, q, (1 << (st->vol.bits + 3)) - 1);
  if (intra) block[0] = int16_t(dc * (st->vol.short_header ? 8 : v4d_dc_scaler(q, b)));
}

void v4d_put_block_plain(uint8_t* dst, int stride, const int16_t* s) {
  for (int y = 0; y < 8; ++y, dst += stride, s += 8)
    for (int x = 0; x < 8; ++x) dst[x] = uint8_t(clamp(s[x], 0, 255));
}

void v4d_add_block_plain(uint8_t* dst, int stride, const int16_t* r) {
  for (int y = 0; y < 8; ++y, dst += stride, r += 8)
    for (int x = 0; x < 8; ++x) dst[x] = uint8_t(clamp(dst[x] + r[x], 0, 255));
}

void v4d_put_block(uint8_t* dst, int stride, const int16_t* s) {
  v4d_slots.put_block(dst, stride, s);
}

void v4d_add_block(uint8_t* dst, int stride, const int16_t* r) {
  v4d_slots.add_block(dst, stride, r);
}

void v4d_decode_inter_block(v4d_state* st, int16_t* block, int quant, bool alt_scan,
                            bool reversible) {
  const uint8_t* scan = alt_scan ? v4d_scan_alt_vertical : v4d_scan_zigzag;
  v4d_decode_block_coefs(st, block, false, reversible, 0, scan);
  if (st->vol.quant_type)
    v4d_dequant_mpeg(st, block, false, quant, 0);
  else
    v4d_dequant_h263(st, block, false, quant, 0);
  v4d_slots.idct(block);
}
