#pragma once
// Ready-made codes for the encoder's variable-length coding, built once
// from the standard tables the decoder reads with.
#include <cstdint>

#include "mve_routines.h"

namespace mve {

struct Code {
  uint16_t code;
  uint8_t length;  // 0: no code (escape)
};

struct VlcTables {
  Code mb_addr[34];     // increment 1..33
  Code mb_type[4][32];  // picture type 1..3, type flags 0..31
  Code cbp[64];
  Code motion[33];   // motion_code + 16
  Code dc_luma[12];  // size 0..11
  Code dc_chroma[12];
  Code dct[2][32][41];  // table, run 0..31, level 1..40, sign not included
  // An AC pair's code and length with its sign in one word, as the coder
  // keeps it with each coefficient: (code << 1 | sign) << 8 | (length + 1),
  // the length counting the sign bit (0: the pair escapes). By level + 64
  // for levels -64 to 63 (those beyond 40 escapes) and by run 0..63 (those
  // from 32 on escapes): every run a block can have indexes it, so that one
  // test of the level alone bounds the index. Level first: the index is
  // then made from the tested level and the run with no copy of either.
  uint32_t dct_signed[2][128][64];
};

// The tables, made on first use. Inline: the slice loop asks for them at
// every macroblock and motion vector, where a call would cost more than the
// look-up it serves.
VlcTables build_vlc_tables();
inline const VlcTables& vlc() {
  static const VlcTables t = build_vlc_tables();
  return t;
}

// Transposed-layout scans: entry i is the block index (8 * column + row) of
// the i-th coefficient.
const uint8_t* scan_t(int alternate);
// The scans in the forms the quantisers put their nonzero bits in scan
// order with.
const mve_scan_order& scan_t_order(int alternate);

}  // namespace mve
