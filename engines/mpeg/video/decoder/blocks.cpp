// Coefficient decoding with inverse quantisation, into the transposed block
// order that the inverse DCT takes.
#include <algorithm>
#include <cstring>

#include "video/common/vlc_tables.h"
#include "video/decoder/blocks.h"

namespace {

inline int sat(int v) { return std::clamp(v, -2048, 2047); }

// One coefficient code: run and signed level; false on an invalid code.
// Escape codes are left to the caller (run mpv_dct_escape).
inline bool dct_code(mvd_state* st, int table, int* run, int* level) {
  uint32_t peek = mvd_peek(st, 16);
  const mpv_dct_entry& e = peek >= 0x400 ? mpv_vlc.dct_short[table][peek >> 8]
                                         : mpv_vlc.dct_long[table][peek & 0x3FF];
  if (!e.length) return false;
  mvd_skip(st, e.length);
  *run = e.run;
  if (e.run >= mpv_dct_eob) return true;
  *level = mvd_get_bits(st, 1) ? -e.level : e.level;
  return true;
}

inline int intra_dc(mvd_state* st, int cc) {
  int size;
  if (cc == 0) {
    const mpv_vlc_entry& e = mpv_vlc.dc_luma[mvd_peek(st, 9)];
    mvd_skip(st, e.length);
    size = e.value;
  } else {
    const mpv_vlc_entry& e = mpv_vlc.dc_chroma[mvd_peek(st, 10)];
    mvd_skip(st, e.length);
    size = e.value;
  }
  int diff = 0;
  if (size) {
    diff = static_cast<int>(mvd_get_bits(st, size));
    if (diff < (1 << (size - 1))) diff -= (1 << size) - 1;
  }
  st->dc_pred[cc] += diff;
  return st->dc_pred[cc];
}

}  // namespace

bool mvd_intra_block(mvd_state* st, int j) {
  int16_t* blk = st->dct_block;
  std::memset(blk, 0, 64 * sizeof(int16_t));
  const int comp = j < 4 ? 0 : ((j & 1) ? 2 : 1);  // Cb on even j, Cr on odd
  const int32_t* w = (j < 4 || st->pub.chroma_format == 1) ? st->intra_q : st->chroma_intra_q;
  const uint8_t* scan = st->scan;
  const int qs = st->quantiser_scale;
  if (!st->mpeg2) {
    int dc = intra_dc(st, comp) * 8;
    blk[0] = static_cast<int16_t>(dc);
    if (st->pub.picture_type == 4) return true;
    for (int i = 1;; ++i) {
      int run, level;
      if (!dct_code(st, 0, &run, &level)) return st->damaged = true, false;
      if (run == mpv_dct_eob) break;
      if (run == mpv_dct_escape) {
        run = static_cast<int>(mvd_get_bits(st, 6));
        level = static_cast<int>(mvd_get_bits(st, 8));
        if (level == 0)
          level = static_cast<int>(mvd_get_bits(st, 8));
        else if (level == 128)
          level = static_cast<int>(mvd_get_bits(st, 8)) - 256;
        else if (level > 128)
          level -= 256;
      }
      i += run;
      if (i > 63) return st->damaged = true, false;
      int pos = scan[i];
      int v = (level < 0 ? -level : level) * w[pos] * qs / 8;
      if (v) v = (v - 1) | 1;
      blk[pos] = static_cast<int16_t>(level < 0 ? (v > 2048 ? -2048 : -v) : std::min(v, 2047));
    }
    return true;
  }
  int dc = intra_dc(st, comp) << (3 - st->intra_dc_precision);
  blk[0] = static_cast<int16_t>(dc);
  int sum = dc;
  const int table = st->intra_vlc_format;
  for (int i = 1;; ++i) {
    int run, level;
    if (!dct_code(st, table, &run, &level)) return st->damaged = true, false;
    if (run == mpv_dct_eob) break;
    if (run == mpv_dct_escape) {
      run = static_cast<int>(mvd_get_bits(st, 6));
      level = static_cast<int>(mvd_get_bits(st, 12));
      if (level >= 2048) level -= 4096;
      if (level == 0 || level == -2048) return st->damaged = true, false;
    }
    i += run;
    if (i > 63) return st->damaged = true, false;
    int pos = scan[i];
    int v = sat(level * w[pos] * qs / 16);
    blk[pos] = static_cast<int16_t>(v);
    sum += v;
  }
  if ((sum & 1) == 0) blk[63] ^= 1;
  return true;
}

bool mvd_nonintra_block(mvd_state* st, int j) {
  int16_t* blk = st->dct_block;
  std::memset(blk, 0, 64 * sizeof(int16_t));
  const int32_t* w = (j < 4 || st->pub.chroma_format == 1) ? st->inter_q : st->chroma_inter_q;
  const uint8_t* scan = st->scan;
  const int qs = st->quantiser_scale;
  int sum = 0;
  for (int i = 0;; ++i) {
    int run, level;
    if (i == 0 && mvd_peek(st, 1)) {  // the first coefficient's short form
      mvd_skip(st, 1);
      run = 0;
      level = mvd_get_bits(st, 1) ? -1 : 1;
    } else {
      if (!dct_code(st, 0, &run, &level)) return st->damaged = true, false;
      if (run == mpv_dct_eob) {
        if (i == 0) return st->damaged = true, false;
        break;
      }
      if (run == mpv_dct_escape) {
        run = static_cast<int>(mvd_get_bits(st, 6));
        if (st->mpeg2) {
          level = static_cast<int>(mvd_get_bits(st, 12));
          if (level >= 2048) level -= 4096;
          if (level == 0 || level == -2048) return st->damaged = true, false;
        } else {
          level = static_cast<int>(mvd_get_bits(st, 8));
          if (level == 0)
            level = static_cast<int>(mvd_get_bits(st, 8));
          else if (level == 128)
            level = static_cast<int>(mvd_get_bits(st, 8)) - 256;
          else if (level > 128)
            level -= 256;
        }
      }
    }
    i += run;
    if (i > 63) return st->damaged = true, false;
    int pos = scan[i];
    int a = level < 0 ? -level : level;
    if (st->mpeg2) {
      int v = (2 * a + 1) * w[pos] * qs / 32;
      v = sat(level < 0 ? -v : v);
      blk[pos] = static_cast<int16_t>(v);
      sum += v;
    } else {
      int v = (2 * a + 1) * w[pos] * qs / 16;
      if (v) v = (v - 1) | 1;
      blk[pos] = static_cast<int16_t>(level < 0 ? (v > 2048 ? -2048 : -v) : std::min(v, 2047));
    }
  }
  if (st->mpeg2 && (sum & 1) == 0) blk[63] ^= 1;
  return true;
}
