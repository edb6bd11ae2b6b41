#pragma once
// Small H.264 streams written macroblock by macroblock for tests: I_PCM
// texture, I_16x16 prediction without residual, 16x16 inter macroblocks with whole-sample vectors,
// and residual blocks that hold one +-1 DC coefficient, so that the tests can compute the decoder's
// unfiltered reconstruction exactly and set the engine's loop filter beside an outside decoder's.
// Only CAVLC is written.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "avce_coded_picture.h"
#include "avce_param_sets.h"

namespace avce_test {

struct MbPlan {
  enum Kind : uint8_t { kPcm, kP16, kBL0, kBL1, kBBi, kI16 };
  Kind kind = kPcm;
  // kI16 (frame and field pictures): luma 0 vertical, 1 horizontal, 2 DC;
  // chroma 0 DC, 1 horizontal, 2 vertical. No residual; qp_delta is written.
  uint8_t luma_pred = 2;
  uint8_t chroma_pred = 0;
  int8_t ref[2] = {0, 0};
  int16_t mv[2][2] = {};  // quarter samples, multiples of 8 (whole chroma samples)
  uint16_t coded = 0;     // luma 4x4 blocks (bit 4 row + column) with a DC coefficient
  uint16_t negative = 0;  // those of them that are -1
  bool t8x8 = false;      // with the 8x8 transform: coded holds whole 8x8 blocks
  int qp_delta = 0;       // written when the macroblock has residual
  bool field = false;     // MBAFF: the pair is a field pair
};

struct SlicePlan {
  int first_mb = 0;
  int idc = 0;  // disable_deblocking_filter_idc
  int alpha_div2 = 0;
  int beta_div2 = 0;
  int qp = 26;
};

struct PicturePlan {
  int type = 2;       // 0 P, 1 B, 2 I
  int structure = 0;  // 0 frame, 1 top field, 2 bottom field
  bool idr = false;
  bool reference = true;
  int display = 0;  // display index of the frame
  std::vector<SlicePlan> slices;
  std::vector<MbPlan> mbs;
  std::vector<std::vector<uint8_t>> pcm;  // per macroblock: luma, Cb, Cr samples
};

// A decoded frame: three planes of the frame's size.
struct Frame {
  std::array<std::vector<uint8_t>, 3> plane;
};

struct StreamPlan {
  int width_mbs = 2;
  int height_mbs = 2;  // frame macroblock rows
  int chroma_format = 1;
  bool mbaff = false;
  bool fields = false;  // field pictures
  bool transform_8x8 = false;
  int cb_offset = 0;
  int cr_offset = 0;
  bool keep_filter_inputs = false;    // fill StreamResult::filter_inputs
  std::vector<PicturePlan> pictures;  // in decoding order
};

// What the loop filter was given for one picture, kept for benchmarks.
struct FilterInput {
  avce_sps sps{};
  int slice_type = 0;
  int field = 0;  // 0 frame, 1 top field, 2 bottom field
  Frame picture;  // the frame holding the picture, before the filter
  std::vector<avce_mb_info> mbs;
  std::vector<int16_t> mv[2];
  std::vector<int32_t> ref[2];
};

struct StreamResult {
  std::vector<uint8_t> bytes;              // Annex B
  std::vector<Frame> unfiltered;           // display order, references left unfiltered
  std::vector<Frame> filtered;             // display order, each picture through deblock_picture
  std::string error;                       // a plan the writer cannot write
  std::vector<FilterInput> filter_inputs;  // decoding order, when asked for
};

StreamResult build_stream(const StreamPlan& plan);

// The chroma QP of a luma QP and an offset.
int chroma_qp(int qp_y, int offset);

}  // namespace avce_test
