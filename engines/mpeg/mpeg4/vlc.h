#pragma once
// Lookup tables built once from the code lists, and the reads through them.
#include <cstdint>

#include "mpeg4/data/v4d_tables.h"
#include "mpeg4/v4d_state.h"

// One lookup entry: len 0 marks an invalid code.
struct v4d_lookup {
  int8_t value;
  uint8_t len;
};
struct v4d_tcoef_lookup {
  uint8_t len;               // 0: invalid
  uint8_t last, run, level;  // level 0: escape
};

// A table code with its sign, by 13 bits: the bits it takes (0: an escape
// or no code), whether it is the block's last event, the run and the
// signed level.
struct v4d_tcoef_event {
  uint8_t bits, last;
  uint8_t run;
  int8_t level;
};

struct v4d_vlc_set {
  v4d_tcoef_lookup tcoef[2][4096];  // [intra][12 bits]
  v4d_tcoef_event events[2][8192];  // [intra][13 bits]
  uint8_t lmax[2][2][64];           // [intra][last][run]
  uint8_t rmax[2][2][64];           // [intra][last][level]
  v4d_lookup dc_luma[4096], dc_chroma[4096];
  v4d_lookup mcbpc_intra[512], mcbpc_inter[512];
  v4d_lookup cbpy[64];
  v4d_tcoef_lookup rvlc[2][1 << 15];  // [intra][15 bits]
  v4d_lookup motion[4096];            // magnitude, by 12 bits
  v4d_lookup b_mb_type[16];
};
const v4d_vlc_set& v4d_vlc();

// The code's value (-1 stuffing), or -2 for an invalid code (error bit
// 0x01 set); consumes the code.
inline int v4d_read_code(v4d_state* st, const v4d_lookup* table, int bits) {
  const v4d_lookup& e = table[v4d_peek(st, bits)];
  if (!e.len) {
    st->packet_err |= v4d_err_vlc;
    return -2;
  }
  v4d_skip(st, e.len);
  return e.value;
}
