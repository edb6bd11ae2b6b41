#pragma once
// Variable-length code tables of MPEG-1/2 video (ISO/IEC 13818-2 Annex B)
// as data, and the look-up tables built from them at load.
#include <cstdint>

struct mpv_vlc_code {
  uint8_t length;  // bits
  uint16_t code;
  int16_t value;
};

struct mpv_dct_code {
  uint8_t length;  // bits, sign not included
  uint16_t code;
  uint8_t run;  // mpv_dct_eob / mpv_dct_escape for the two special codes
  uint8_t level;
};

constexpr uint8_t mpv_dct_eob = 64;
constexpr uint8_t mpv_dct_escape = 65;
constexpr int16_t mpv_mba_stuffing = 34;
constexpr int16_t mpv_mba_escape = 35;

extern const mpv_vlc_code mpv_mb_address_codes[];  // B-1
extern const mpv_vlc_code mpv_mb_type_i_codes[];   // B-2
extern const mpv_vlc_code mpv_mb_type_p_codes[];   // B-3
extern const mpv_vlc_code mpv_mb_type_b_codes[];   // B-4
extern const mpv_vlc_code mpv_cbp_codes[];         // B-9
extern const mpv_vlc_code mpv_motion_codes[];      // B-10, sign included
extern const mpv_vlc_code mpv_dc_luma_codes[];     // B-12
extern const mpv_vlc_code mpv_dc_chroma_codes[];   // B-13
extern const mpv_dct_code mpv_dct_table0[];        // B-14 (EOB "10", (0,1) as "11")
extern const mpv_dct_code mpv_dct_table1[];        // B-15
// Each list ends with a zero length.

// Look-up entry: value and length (length 0: invalid code).
struct mpv_vlc_entry {
  int16_t value;
  uint8_t length;
};
struct mpv_dct_entry {
  uint8_t run;
  uint8_t level;
  uint8_t length;  // without sign; 0 invalid
};

struct mpv_vlc_lookups {
  mpv_vlc_entry mb_address[2048];  // 11 bits
  mpv_vlc_entry mb_type[5][64];    // 6 bits, by picture type 1..3 (0 and 4 unused)
  mpv_vlc_entry cbp[512];          // 9 bits
  mpv_vlc_entry motion[2048];      // 11 bits
  mpv_vlc_entry dc_luma[512];      // 9 bits
  mpv_vlc_entry dc_chroma[1024];   // 10 bits
  // DCT: codes whose first 6 bits are not all zero are at most 8 bits long
  // (index: next 8 bits); the rest fit in 16 bits (index: bits 7..16).
  mpv_dct_entry dct_short[2][256];
  mpv_dct_entry dct_long[2][1024];
};

extern const mpv_vlc_lookups& mpv_vlc;

// Standard scans and the default intra matrix, in the raster order of the
// standard's 8x8 array (row * 8 + column).
extern const uint8_t mpv_zigzag_scan[64];
extern const uint8_t mpv_alternate_scan[64];
extern const uint8_t mpv_default_intra_matrix[64];
extern const uint8_t mpv_non_linear_qscale[32];
