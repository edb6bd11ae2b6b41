// Coefficient decoding with inverse quantisation, into the transposed block
// order that the inverse DCT takes.
#include "video/decoder/blocks.h"

#include <algorithm>
#include <cstring>

#include "video/common/vlc_tables.h"

namespace {

inline int sat(int v) { return std::clamp(v, -2048, 2047); }

// The reader over the instance: may refill (and so suspend) at any bit.
struct slow_reader {
  mvd_state* st;
  uint32_t peek(int n) { return mvd_peek(st, n); }
  void skip(int n) { mvd_skip(st, n); }
  uint32_t get(int n) { return mvd_get_bits(st, n); }
  void done() {}
};

// The reader used when enough of the chunk is left that no block
// can run past it, so it needs no refill checks.
struct fast_reader {
  mvd_state* st;
  uint32_t window;
  int bits;
  const uint8_t* pos;
  explicit fast_reader(mvd_state* s) : st(s), window(s->window), bits(s->bits), pos(s->pos) {}
  void fill() {
    if (bits > 24) return;
    uint32_t v = uint32_t(pos[0]) << 24 | uint32_t(pos[1]) << 16 | uint32_t(pos[2]) << 8 | pos[3];
    int k = (32 - bits) >> 3;
    window |= (v & (~0u << (32 - 8 * k))) >> bits;
    pos += k;
    bits += 8 * k;
  }
  uint32_t peek(int n) {
    if (bits < n) fill();
    return window >> (32 - n);
  }
  void skip(int n) {
    window = uint32_t(uint64_t(window) << n);
    bits -= n;
  }
  uint32_t get(int n) {
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
  void done() {
    st->window = window;
    st->bits = bits;
    st->pos = pos;
  }
};

// 256 bytes hold any block: 64 MPEG-1 escapes of 28 bits, the DC and the look-ahead.
inline bool fast_ready(mvd_state* st) { return st->end - st->pos >= 256; }

// One coefficient code: run and signed level; false on an invalid code.
// Escape codes are left to the caller (run mpv_dct_escape).
template <class R>
inline bool dct_code(R& r, int table, int* run, int* level) {
  uint32_t w = r.peek(24);
  uint32_t peek = w >> 8;
  const mpv_dct_entry& e =
      peek >= 0x400 ? mpv_vlc.dct_short[table][peek >> 8] : mpv_vlc.dct_long[table][peek & 0x3FF];
  if (!e.length) return false;
  *run = e.run;
  if (e.run >= mpv_dct_eob) {
    r.skip(e.length);
    return true;
  }
  *level = (w >> (23 - e.length)) & 1 ? -e.level : e.level;
  r.skip(e.length + 1);
  return true;
}

template <class R>
inline int intra_dc(R& r, mvd_state* st, int cc) {
  int size;
  if (cc == 0) {
    const mpv_vlc_entry& e = mpv_vlc.dc_luma[r.peek(9)];
    r.skip(e.length);
    size = e.value;
  } else {
    const mpv_vlc_entry& e = mpv_vlc.dc_chroma[r.peek(10)];
    r.skip(e.length);
    size = e.value;
  }
  int diff = 0;
  if (size) {
    diff = static_cast<int>(r.get(size));
    if (diff < (1 << (size - 1))) diff -= (1 << size) - 1;
  }
  st->dc_pred[cc] += diff;
  return st->dc_pred[cc];
}

template <class R>
inline int mpeg1_escape_level(R& r) {
  int level = static_cast<int>(r.get(8));
  if (level == 0) return static_cast<int>(r.get(8));
  if (level == 128) return static_cast<int>(r.get(8)) - 256;
  return level > 128 ? level - 256 : level;
}

inline int16_t mpeg1_value(int level, int v) {
  if (v) v = (v - 1) | 1;
  return static_cast<int16_t>(level < 0 ? (v > 2048 ? -2048 : -v) : std::min(v, 2047));
}

template <class R>
bool intra_block(R& r, mvd_state* st, int j) {
  int16_t* blk = st->dct_block;
  std::memset(blk, 0, 64 * sizeof(int16_t));
  const int comp = j < 4 ? 0 : ((j & 1) ? 2 : 1);  // Cb on even j, Cr on odd
  const int32_t* w = (j < 4 || st->pub.chroma_format == 1) ? st->intra_q : st->chroma_intra_q;
  const uint8_t* scan = st->scan;
  const int qs = st->quantiser_scale;
  if (!st->mpeg2) {
    blk[0] = static_cast<int16_t>(intra_dc(r, st, comp) * 8);
    if (st->pub.picture_type == 4) return true;
    for (int i = 1;; ++i) {
      int run, level;
      if (!dct_code(r, 0, &run, &level)) return false;
      if (run == mpv_dct_eob) break;
      if (run == mpv_dct_escape) {
        run = static_cast<int>(r.get(6));
        level = mpeg1_escape_level(r);
      }
      i += run;
      if (i > 63) return false;
      int pos = scan[i];
      blk[pos] = mpeg1_value(level, (level < 0 ? -level : level) * w[pos] * qs / 8);
    }
    return true;
  }
  int dc = intra_dc(r, st, comp) << (3 - st->intra_dc_precision);
  blk[0] = static_cast<int16_t>(dc);
  int sum = dc;
  const int table = st->intra_vlc_format;
  for (int i = 1;; ++i) {
    int run, level;
    if (!dct_code(r, table, &run, &level)) return false;
    if (run == mpv_dct_eob) break;
    if (run == mpv_dct_escape) {
      run = static_cast<int>(r.get(6));
      level = static_cast<int>(r.get(12));
      if (level >= 2048) level -= 4096;
      if (level == 0 || level == -2048) return false;
    }
    i += run;
    if (i > 63) return false;
    int pos = scan[i];
    int v = sat(level * w[pos] * qs / 16);
    blk[pos] = static_cast<int16_t>(v);
    sum += v;
  }
  if ((sum & 1) == 0) blk[63] ^= 1;
  return true;
}

template <class R>
bool nonintra_block(R& r, mvd_state* st, int j) {
  int16_t* blk = st->dct_block;
  std::memset(blk, 0, 64 * sizeof(int16_t));
  const int32_t* w = (j < 4 || st->pub.chroma_format == 1) ? st->inter_q : st->chroma_inter_q;
  const uint8_t* scan = st->scan;
  const int qs = st->quantiser_scale;
  const bool mpeg2 = st->mpeg2;
  int sum = 0;
  for (int i = 0;; ++i) {
    int run, level;
    if (i == 0 && (r.peek(2) & 2)) {  // the first coefficient's short form "1s"
      level = (r.get(2) & 1) ? -1 : 1;
      run = 0;
    } else {
      if (!dct_code(r, 0, &run, &level)) return false;
      if (run == mpv_dct_eob) {
        if (i == 0) return false;
        break;
      }
      if (run == mpv_dct_escape) {
        run = static_cast<int>(r.get(6));
        if (mpeg2) {
          level = static_cast<int>(r.get(12));
          if (level >= 2048) level -= 4096;
          if (level == 0 || level == -2048) return false;
        } else {
          level = mpeg1_escape_level(r);
        }
      }
    }
    i += run;
    if (i > 63) return false;
    int pos = scan[i];
    int a = level < 0 ? -level : level;
    if (mpeg2) {
      int v = (2 * a + 1) * w[pos] * qs / 32;
      v = sat(level < 0 ? -v : v);
      blk[pos] = static_cast<int16_t>(v);
      sum += v;
    } else {
      blk[pos] = mpeg1_value(level, (2 * a + 1) * w[pos] * qs / 16);
    }
  }
  if (mpeg2 && (sum & 1) == 0) blk[63] ^= 1;
  return true;
}

bool intra_fast(mvd_state* st, int j) {
  fast_reader r(st);
  bool ok = intra_block(r, st, j);
  r.done();
  return ok;
}

bool nonintra_fast(mvd_state* st, int j) {
  fast_reader r(st);
  bool ok = nonintra_block(r, st, j);
  r.done();
  return ok;
}

// The same member at every level: the coefficient loop is scalar.
const simd_routine_row<mvd_block_fn> kIntraRow = {intra_fast, intra_fast, intra_fast, intra_fast};
const simd_routine_row<mvd_block_fn> kNonIntraRow = {nonintra_fast, nonintra_fast, nonintra_fast,
                                                     nonintra_fast};

}  // namespace

mvd_block_routines mvd_block_slots;

void mvd_select_routines(cpu_level level, mvd_block_routines* out) {
  out->intra_block_fast = kIntraRow.pick(level);
  out->nonintra_block_fast = kNonIntraRow.pick(level);
}

static engine_load_hook g_load([](cpu_level level) {
  mvd_select_routines(level, &mvd_block_slots);
});

bool mvd_intra_block(mvd_state* st, int j) {
  bool ok;
  if (fast_ready(st)) {
    ok = mvd_block_slots.intra_block_fast(st, j);
  } else {
    slow_reader r{st};
    ok = intra_block(r, st, j);
  }
  if (!ok) st->damaged = true;
  return ok;
}

bool mvd_nonintra_block(mvd_state* st, int j) {
  bool ok;
  if (fast_ready(st)) {
    ok = mvd_block_slots.nonintra_block_fast(st, j);
  } else {
    slow_reader r{st};
    ok = nonintra_block(r, st, j);
  }
  if (!ok) st->damaged = true;
  return ok;
}
