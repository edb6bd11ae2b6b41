/*
 * Expands the code lists into arrays indexed by the next bits of the stream, so that one read
 * gives both a code's value and its length. The first call of v4d_vlc runs build, which fills a
 * single static set that later calls share. Slots no code reaches keep the zero length they start
 * with, which marks them invalid.
 */
#include "mpeg4/vlc.h"

namespace {

// A code shorter than the index owns every slot that starts with it: with bits 4, the two-bit code
// 01 fills slots 4 to 7. No len may exceed bits, or the shift would be negative.
void fill(v4d_lookup* t, int bits, const v4d_code* codes, int n) {
  for (int i = 0; i < n; ++i) {
    int shift = bits - codes[i].len;
    for (int k = 0; k < (1 << shift); ++k) {
      v4d_lookup& e = t[(codes[i].code << shift) | k];
      e.value = codes[i].value;
      e.len = codes[i].len;
    }
  }
}

void fill_tcoef(v4d_vlc_set& s, int intra, const v4d_tcoef_code* codes) {
  // The extra last pass enters the escape code, whose level stays 0.
  for (int i = 0; i <= v4d_tcoef_count; ++i) {
    uint16_t code = i < v4d_tcoef_count ? codes[i].code : v4d_tcoef_escape;
    uint8_t len = i < v4d_tcoef_count ? codes[i].len : v4d_tcoef_escape_len;
    v4d_tcoef_lookup e{len, 0, 0, 0};
    if (i < v4d_tcoef_count) {
      e.last = codes[i].last, e.run = codes[i].run, e.level = codes[i].level;
      uint8_t& lm = s.lmax[intra][e.last][e.run];
      if (e.level > lm) lm = e.level;
      uint8_t& rm = s.rmax[intra][e.last][e.level];
      if (e.run > rm) rm = e.run;
    }
    int shift = 12 - len;
    for (int k = 0; k < (1 << shift); ++k) s.tcoef[intra][(code << shift) | k] = e;
  }
  // Needs the finished tcoef table. The sign follows the code: after a 3-bit code it is bit 9 of
  // the 13, and the event takes 4 bits.
  for (int look = 0; look < 8192; ++look) {
    const v4d_tcoef_lookup& e = s.tcoef[intra][look >> 1];
    v4d_tcoef_event& v = s.events[intra][look];
    if (!e.len || !e.level) continue;  // escapes and invalid codes: bits 0
    const bool negative = (look >> (12 - e.len)) & 1;
    v = {uint8_t(e.len + 1), e.last, e.run, int8_t(negative ? -int(e.level) : int(e.level))};
  }
}

void fill_rvlc(v4d_vlc_set& s, int intra, const v4d_tcoef_code* codes) {
  for (int i = 0; i <= v4d_rvlc_count; ++i) {
    uint16_t code = i < v4d_rvlc_count ? codes[i].code : v4d_rvlc_escape;
    uint8_t len = i < v4d_rvlc_count ? codes[i].len : v4d_rvlc_escape_len;
    v4d_tcoef_lookup e{len, 0, 0, 0};
    if (i < v4d_rvlc_count) e.last = codes[i].last, e.run = codes[i].run, e.level = codes[i].level;
    int shift = 15 - len;
    for (int k = 0; k < (1 << shift); ++k) s.rvlc[intra][(code << shift) | k] = e;
  }
}

v4d_vlc_set* build() {
  static v4d_vlc_set s{};
  fill_tcoef(s, 1, v4d_tcoef_intra);
  fill_tcoef(s, 0, v4d_tcoef_inter);
  fill(s.dc_luma, 12, v4d_dc_size_luma, 13);
  fill(s.dc_chroma, 12, v4d_dc_size_chroma, 13);
  fill(s.mcbpc_intra, 9, v4d_mcbpc_intra, 9);
  fill(s.mcbpc_inter, 9, v4d_mcbpc_inter, 21);
  fill(s.cbpy, 6, v4d_cbpy, 16);
  fill_rvlc(s, 1, v4d_rvlc_intra);
  fill_rvlc(s, 0, v4d_rvlc_inter);
  fill(s.motion, 12, v4d_motion_code, 33);
  fill(s.b_mb_type, 4, v4d_b_mb_type, 4);
  return &s;
}

}  // namespace

const v4d_vlc_set& v4d_vlc() {
  static const v4d_vlc_set* s = build();
  return *s;
}
