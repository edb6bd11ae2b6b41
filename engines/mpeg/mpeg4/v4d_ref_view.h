#pragma once
// The planes of a reference picture as motion compensation reads them,
// worked out once per VOP for each reference.
#include <cstdint>

struct v4c_picture;

// A plane: its origin, stride and size, and the replicated samples around
// it.
struct v4d_plane_view {
  const uint8_t* base;
  int stride, w, h;
  int pad_l, pad_r, pad_t, pad_b;
};

// The positions (in vector units) where a frame block of one size reads
// its plane directly, without clipping: x_lo <= x <= x_hi, y_lo <= y <= y_hi.
struct v4d_direct_range {
  int x_lo, x_hi, y_lo, y_hi;
};

struct v4d_ref_view {
  const v4c_picture* pic;       // the reference described; null: none yet
  bool any;                     // the reference has planes
  v4d_plane_view luma, chroma;  // chroma reads Cb; Cr shares its geometry
  const uint8_t* cr;
  v4d_direct_range luma16[2], luma8[2], chroma8;  // luma: [quarter-sample]
};
