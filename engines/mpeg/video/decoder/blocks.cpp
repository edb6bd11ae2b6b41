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
// can run past it, so it needs no refill checks. It keeps a 64-bit window
// so that it refills once every few codes, and gives back the whole bytes
// the instance's 32-bit window cannot hold when the block is done.
struct fast_reader {
  mvd_state* st;
  uint64_t window;  // valid bits at the top; below them the bytes that follow (or zeros)
  int bits;
  const uint8_t* pos;
  explicit fast_reader(mvd_state* s)
      : st(s), window(uint64_t(s->window) << 32), bits(s->bits), pos(s->pos) {}
  void fill() {
    uint64_t v;
    std::memcpy(&v, pos, 8);
    v = __builtin_bswap64(v);
    // The bits of a byte only partly taken in stand where the next fill
    // puts them again, so or-ing them in now changes nothing later.
    window |= v >> bits;
    const int k = (63 - bits) >> 3;
    pos += k;
    bits += 8 * k;
  }
  uint32_t peek(int n) {  // n <= 32
    if (bits < n) fill();
    return uint32_t(window >> (64 - n));
  }
  void skip(int n) {
    window <<= n;
    bits -= n;
  }
  uint32_t get(int n) {
    uint32_t v = peek(n);
    skip(n);
    return v;
  }
  void done() {
    if (bits > 32) {
      const int back = (bits - 25) >> 3;  // whole bytes past the 32-bit window
      pos -= back;
      bits -= 8 * back;
    }
    const uint32_t top = uint32_t(window >> 32);
    st->window = bits == 0 ? 0 : top & (~0u << (32 - bits));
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

// MPEG-2 inverse quantisation of a non-intra level: the magnitude product
// is never negative, so it shifts instead of dividing.
// The sign is applied through a mask (all ones for a negative level),
// and a negative value may reach -2048.
inline int nonintra_value(int level, int32_t weight, int qs) {
  const int neg = level >> 31;
  const uint32_t a = uint32_t((level ^ neg) - neg);
  const uint32_t v =
      std::min((2 * a + 1) * uint32_t(weight) * uint32_t(qs) >> 5, uint32_t(2047 - neg));
  return (int(v) ^ neg) - neg;
}

template <class R>
inline bool mpeg2_escape(R& r, int* run, int* level) {
  *run = static_cast<int>(r.get(6));
  int l = static_cast<int>(r.get(12));
  if (l >= 2048) l -= 4096;
  *level = l;
  return l != 0 && l != -2048;
}

template <class R>
bool nonintra_block(R& r, mvd_state* st, int j) {
  int16_t* blk = st->dct_block;
  std::memset(blk, 0, 64 * sizeof(int16_t));
  const int32_t* w = (j < 4 || st->pub.chroma_format == 1) ? st->inter_q : st->chroma_inter_q;
  const uint8_t* scan = st->scan;
  const int qs = st->quantiser_scale;
  int run = 0, level = 0;
  // The first coefficient has a short form "1s"; an end of block first is
  // invalid.
  if (r.peek(2) & 2) {
    level = (r.get(2) & 1) ? -1 : 1;
    run = 0;
  } else {
    if (!dct_code(r, 0, &run, &level) || run == mpv_dct_eob) return false;
    if (run == mpv_dct_escape) {
      if (st->mpeg2) {
        if (!mpeg2_escape(r, &run, &level)) return false;
      } else {
        run = static_cast<int>(r.get(6));
        level = mpeg1_escape_level(r);
      }
    }
  }
  if (!st->mpeg2) {
    for (int i = run;;) {
      if (i > 63) return false;
      const int pos = scan[i];
      const int a = level < 0 ? -level : level;
      blk[pos] = mpeg1_value(level, (2 * a + 1) * w[pos] * qs / 16);
      if (!dct_code(r, 0, &run, &level)) return false;
      if (run == mpv_dct_eob) return true;
      if (run == mpv_dct_escape) {
        run = static_cast<int>(r.get(6));
        level = mpeg1_escape_level(r);
      }
      i += run + 1;
    }
  }
  int sum = 0;
  for (int i = run;;) {
    if (i > 63) return false;
    const int pos = scan[i];
    const int v = nonintra_value(level, w[pos], qs);
    blk[pos] = static_cast<int16_t>(v);
    sum += v;
    if (!dct_code(r, 0, &run, &level)) return false;
    if (run == mpv_dct_eob) break;
    if (run == mpv_dct_escape && !mpeg2_escape(r, &run, &level)) return false;
    i += run + 1;
  }
  if ((sum & 1) == 0) blk[63] ^= 1;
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
