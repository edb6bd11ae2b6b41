/*
 * Turns code lists, each ended by a zero length, into arrays indexed by the value to code, and
 * builds the transposed scans. The signed AC words are derived from the plain AC table, so that
 * must be filled first. The scans are separate: one static object, built on first use, serves both
 * accessors.
 */
#include "mve_vlc.h"

#include "video/common/vlc_tables.h"

namespace mve {
VlcTables build_vlc_tables() {
  // Zeroing matters: entries no list fills keep length 0, meaning no code.
  VlcTables t{};
  for (const mpv_vlc_code* c = mpv_mb_address_codes; c->length; ++c)
    if (c->value >= 1 && c->value <= 33) t.mb_addr[c->value] = {c->code, c->length};
  const mpv_vlc_code* types[4] = {nullptr, mpv_mb_type_i_codes, mpv_mb_type_p_codes,
                                  mpv_mb_type_b_codes};
  for (int p = 1; p <= 3; ++p)
    for (const mpv_vlc_code* c = types[p]; c->length; ++c)
      t.mb_type[p][c->value & 31] = {c->code, c->length};
  for (const mpv_vlc_code* c = mpv_cbp_codes; c->length; ++c)
    t.cbp[c->value & 63] = {c->code, c->length};
  for (const mpv_vlc_code* c = mpv_motion_codes; c->length; ++c)
    t.motion[c->value + 16] = {c->code, c->length};
  for (const mpv_vlc_code* c = mpv_dc_luma_codes; c->length; ++c)
    t.dc_luma[c->value] = {c->code, c->length};
  for (const mpv_vlc_code* c = mpv_dc_chroma_codes; c->length; ++c)
    t.dc_chroma[c->value] = {c->code, c->length};
  const mpv_dct_code* dct[2] = {mpv_dct_table0, mpv_dct_table1};
  for (int k = 0; k < 2; ++k)
    for (const mpv_dct_code* c = dct[k]; c->length; ++c)
      if (c->run < 32 && c->level >= 1 && c->level <= 40)
        t.dct[k][c->run][c->level] = {c->code, c->length};
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 32; ++r)
      for (int l = -40; l <= 40; ++l) {  // zero beyond 40: escapes
        const Code c = t.dct[k][r][l < 0 ? -l : l];
        // Level 0 stops here too, since the loop above stores levels from 1.
        if (!c.length) continue;
        // Code 3 of length 2 gives 3 << 9 | 3 = 1539; level's minus sign adds 256, making 1795.
        const uint32_t w = uint32_t(c.code) << 9 | uint32_t(c.length + 1);
        t.dct_signed[k][l + 64][r] = l < 0 ? w | 1u << 8 : w;
      }
  return t;
}

namespace {

struct Scans {
  uint8_t s[2][64];
  mve_scan_order order[2];
  Scans() {
    for (int i = 0; i < 64; ++i) {
      int z = mpv_zigzag_scan[i], a = mpv_alternate_scan[i];
      // Swaps row and column: position 10 (row 1, column 2) becomes 17.
      s[0][i] = uint8_t((z % 8) * 8 + z / 8);
      s[1][i] = uint8_t((a % 8) * 8 + a / 8);
    }
    // Runs last, when both scans are complete.
    for (int t = 0; t < 2; ++t) mve_make_scan_order(s[t], &order[t]);
  }
};

const Scans& scans() {
  static const Scans t;
  return t;
}

}  // namespace

const uint8_t* scan_t(int alternate) { return scans().s[alternate ? 1 : 0]; }

const mve_scan_order& scan_t_order(int alternate) { return scans().order[alternate ? 1 : 0]; }

}  // namespace mve
