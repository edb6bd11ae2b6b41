#pragma once
// A loop filter for tests, written sample by sample from the standard's
// description: every sample's macroblock is found from the picture's
// geometry, the strength of every line from the two macroblocks that hold
// p0 and q0. It shares nothing with the engine's filter but the records.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "avce_coded_picture.h"

namespace avce_test {

struct DeblockPicture {
  int width_mbs = 0;
  int height_mbs = 0;  // macroblock rows of the frame or field
  int field_picture = 0;
  int mbaff = 0;
  int chroma_format = 1;  // 0, 1, 2
  int slice_type = 0;     // 0 P, else B
  std::vector<uint8_t> plane[3];
  int stride[3] = {};
  std::vector<avce_mb_info> mbs;
  std::vector<int16_t> mv[2];  // pairs
  std::vector<int32_t> ref[2];

  int plane_w(int p) const;
  int plane_h(int p) const;
  uint8_t& at(int p, int x, int y) { return plane[p][size_t(y) * stride[p] + x]; }
  // A coded_picture on these buffers.
  coded_picture record();
};

void reference_deblock(DeblockPicture& pic);

// The filter equations on one line: P[i] = p_i, Q[i] = q_i, changed in
// place. tc0 is the table value for bS 1..3 (unused for 4).
void reference_filter_samples(bool luma, int bs, int alpha, int beta, int tc0, int* P, int* Q);
// The standard's thresholds for index 0..51.
int reference_alpha(int index_a);
int reference_beta(int index_b);
int reference_tc0(int index_a, int bs);

}  // namespace avce_test
