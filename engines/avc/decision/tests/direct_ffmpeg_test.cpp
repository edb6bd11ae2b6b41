// Direct prediction against a decoder: B pictures whose macroblocks are
// B_Skip, B_Direct_16x16 (with and without residual) and B_8x8 with direct
// and list 8x8 blocks wherever the engine's derivation accepts them, the
// rest from the tests' decision stage; ffmpeg's pictures equal the
// reconstruction for spatial and temporal direct, frames, fields and MBAFF,
// 4:2:0 and 4:2:2, CAVLC and CABAC.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "avce_api.h"
#include "decision/direct.h"
#include "decision/neighbours.h"
#include "hdtk_test/media.h"
#include "motion/mc_predict.h"
#include "picture/mb_walk.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture/tests/lavfi_source.h"
#include "picture/tests/picture_fixture.h"
#include "residual/residual_coders.h"
#include "support/avce_routines.h"
#include "support/decision_stage.h"
#include "support/shown_pictures.h"

namespace {

using namespace avce_picture_test;
using avce_test::collect;
using avce_test::shown;
namespace fs = std::filesystem;

// Mixes the picture's coding_count, the macroblock's address and the salt into one repeatable
// number, so a rerun takes the same decisions. One salt gives one value throughout a macroblock,
// so each choice below has its own: 1 to 3 for the macroblock, 40 + b to 80 + b for block b.
uint32_t draw(const avce_picture_encoder* pe, int32_t salt) {
  uint64_t z = uint64_t(uint32_t(pe->coding_count)) * 0xBF58476D1CE4E5B9ull +
               uint64_t(uint32_t(pe->mb_addr)) * 0x94D049BB133111EBull + uint64_t(salt) * 77;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return uint32_t(z ^ (z >> 31));
}

// Totals of one test case, reset before its encoder starts. in_fields and in_frames go by
// field_pic, so the field macroblocks of an MBAFF frame count as in_frames.
struct Counts {
  int32_t skip_or_16x16 = 0, b8x8 = 0, refused = 0;
  int32_t in_fields = 0, in_frames = 0;  // direct macroblocks of field and frame pictures
} counts;

// Writes the macroblock's own 4x4 cells only, so the neighbours' cells loaded just before stay as
// they are for the derivation.
void clear_own(avce_macroblock& mb) {
  mb.cbp = 0;
  mb.skip_flag = 0;
  mb.transform_8x8 = 0;
  mb.intra_chroma_mode = 0;
  for (auto& d : mb.dc_cbf) d = 0;
  for (int l = 0; l < 2; ++l)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        // No reference in either list is the starting state. list_block fills one list only and
        // relies on the other still holding -1 here.
        mb.ref_idx_cache[l][avce_grid(x, y)] = -1;
        mb.mv_cache[l][avce_grid(x, y)][0] = mb.mv_cache[l][avce_grid(x, y)][1] = 0;
        // Mode 2 is DC, the mode the standard assumes for a neighbour that is not coded intra 4x4.
        mb.intra4x4_mode_cache[avce_grid(x, y)] = 2;
      }
}

// An 8x8 block predicted from one list with a drawn vector.
void list_block(avce_picture_encoder* pe, int32_t b) {
  avce_macroblock& mb = pe->mb;
  const int32_t l = int32_t(draw(pe, 50 + b) % 2);
  // Taken modulo the macroblock's own reference count, which must not be zero, so the index stays
  // inside list l.
  const int32_t ref = int32_t(draw(pe, 60 + b) % uint32_t(pe->mb_ref_count[l]));
  // Quarter samples: mx lies in -12..12 and my in -6..6, at most three samples across and one and
  // a half down.
  const int32_t mx = int32_t(draw(pe, 70 + b) % 25) - 12, my = int32_t(draw(pe, 80 + b) % 13) - 6;
  mb.pred_dir[b] = int8_t(l);
  // The list's bit is joined to two fixed ones: 0x15 for list 0, 0x16 for list 1.
  mb.sub_mb_code[b] = uint8_t((1 << l) | 0x04 | 0x10);
  for (int32_t k = 0; k < 4; ++k) {
    // Bit 0 of b is the block's column and bit 1 its row, and k walks its four cells the same way.
    // Block 3 covers (2, 2), (3, 2), (2, 3) and (3, 3).
    const int e = avce_grid(2 * (b & 1) + (k & 1), 2 * (b >> 1) + (k >> 1));
    mb.ref_idx_cache[l][e] = int8_t(ref);
    mb.mv_cache[l][e][0] = int16_t(mx);
    mb.mv_cache[l][e][1] = int16_t(my);
  }
}

// The tests' own whole-sample prediction weighs MBAFF field macroblocks
// implicitly as frames: with such weights B macroblocks are the engine's
// direct ones, or I_PCM.
bool b_engine_only = false;

int32_t b_fallback(avce_picture_encoder* pe) {
  if (!b_engine_only) return avce_test::decision_stage(pe);
  mb_code_pcm(pe);
  return 0;
}

// Stands in for the engine's macroblock decision. Neighbours are loaded and corrected before
// direct_derive, since spatial direct takes its references and vectors from them. Then the motion
// is chosen, predicted and coded, and the reconstruction is written to the picture.
int32_t direct_stage(avce_picture_encoder* pe) {
  // Direct prediction exists in B slices only, and slice_type 1 is B.
  if (pe->slice_type != 1) return avce_test::decision_stage(pe);
  // About a quarter of the B macroblocks go to the tests' stage, so direct ones also meet
  // neighbours with other kinds of motion.
  if (draw(pe, 1) % 4 == 0 && !b_engine_only) return avce_test::decision_stage(pe);
  avce_macroblock& mb = pe->mb;
  mb_set_qp(pe, pe->mb_qp_next);
  md_load_neighbours(pe, 2);
  clear_own(mb);
  md_correct_neighbours_inter(pe);
  direct_derive(pe);
  if (draw(pe, 2) % 3 == 0) {
    // B_8x8: direct blocks where allowed, the others from a list.
    for (int32_t b = 0; b < 4; ++b) {
      // The draw comes first, so direct_load_8x8 runs only for blocks meant to be direct. A
      // refused block takes list motion instead, so this branch needs no fallback for the whole
      // macroblock.
      const bool direct = draw(pe, 40 + b) % 2 && direct_load_8x8(pe, b);
      if (!direct) list_block(pe, b);
    }
    mb.mb_shape = avce_shape_8x8;
    ++counts.b8x8;
  } else {
    // One unusable 8x8 block refuses the whole macroblock. It is then coded afresh by the fallback
    // and returns here, so it reaches neither the direct totals nor the prediction below.
    if (!direct_load_mb(pe)) {
      ++counts.refused;
      return b_fallback(pe);
    }
    ++counts.skip_or_16x16;
  }
  ++(pe->field_pic ? counts.in_fields : counts.in_frames);
  mc_predict_luma(pe);
  if (pe->chroma_format_idc) mc_predict_chroma(pe);
  // Half of the macroblocks carry residual. For the rest cbp stays 0 from clear_own, so the
  // prediction itself is the reconstruction.
  if (draw(pe, 3) % 2) {
    avce_rt().block.diff_blk_16x16(pe->resid_y, pe->src_y, pe->pred_y);
    tq_code_inter_luma(pe);
    tq_code_chroma(pe);
  } else {
    std::memcpy(pe->recon_y, pe->pred_y, 256);
    // Chroma rows lie 16 apart in the working blocks, so 256 bytes hold 16 rows: all of a 4:2:2
    // block, and more than the 8 rows of 4:2:0.
    std::memcpy(pe->recon_cb, pe->pred_cb, 256);
    std::memcpy(pe->recon_cr, pe->pred_cr, 256);
  }
  // The working rows are 16 apart but the picture's are a stride apart, so each plane is copied
  // row by row.
  const avce_mb_planes& at = pe->rec_at_mb;
  for (int32_t r = 0; r < 16; ++r)
    std::memcpy(at.p[0] + r * at.stride[0], pe->recon_y + 16 * r, 16);
  for (int32_t r = 0; r < pe->mb_height_c; ++r) {
    std::memcpy(at.p[1] + r * at.stride[1], pe->recon_cb + 16 * r, size_t(pe->mb_width_c));
    std::memcpy(at.p[2] + r * at.stride[2], pe->recon_cr + 16 * r, size_t(pe->mb_width_c));
  }
  return 0;
}

// Gives the same three values on each call, so the deblocking setting does not vary within a
// stream or between cases.
int32_t deblock_off(avce_encoder*, int32_t v[3]) {
  v[0] = 1;
  v[1] = v[2] = 0;
  return 0;
}

// The name becomes the path of the source's file, so sources that differ in filter or chroma
// format need different names.
Source ffmpeg_source(const std::string& name, const std::string& lavfi, int frames,
                     int chroma = 1) {
  return lavfi_source("avce_direct/" + name + ".yuv", lavfi, frames, 64, 64, chroma);
}

// Combed frames (fields far apart) and smooth moving ones by turns, so
// that frame and field pictures alternate and direct blocks find
// co-located pictures of the other structure.
Source alternating_source(int frames) {
  Source s;
  for (int i = 0; i < frames; ++i) {
    // A 4:2:0 frame: the luma plane, then two quarter-size chroma planes. The loops write luma
    // only, so chroma stays flat at 128.
    std::vector<uint8_t> f(size_t(s.width * s.height * 3 / 2), 128);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        f[size_t(y * s.width + x)] =
            uint8_t(i % 2 == 0 ? (y % 2 ? 200 : 40) + (x * 5 + i) % 11 : 60 + 2 * x + y + 3 * i);
    s.frames.push_back(f);
  }
  return s;
}

// Many rows of kCases fill this by position, so inserting or moving a field changes their meaning.
// Designated rows must also keep the declaration order.
struct Case {
  const char* name;
  int spatial;
  int inference = 1;
  int interlace = 0;     // 0 progressive, 1 top field first, 2 bottom field first
  int field_coding = 0;  // 1 field pictures
  int mbaff = 0;         // 1 every pair a field pair, -1 drawn per pair
  int refs = 2;
  int weighted = 0;          // weighted_bipred_idc
  bool fade = false;         // a fade-in, for explicit weights
  bool alternating = false;  // frames and fields by turns (field_coding -1)
  int chroma = 1;            // chroma_format_idc
  int cabac = 0;
};

class DirectDecode : public ::testing::TestWithParam<Case> {};

// Codes ten frames with direct_stage in place, gathers the encoder's reconstructions in `shown`,
// decodes the stream with ffmpeg and compares byte by byte. The stages, the decision mix, `shown`
// and `counts` are shared globals, so each case sets them before its encoder is made.
TEST_P(DirectDecode, DecoderFramesEqualTheReconstruction) {
  const Case& c = GetParam();
  const int frames = 10;
  Source src = c.alternating ? alternating_source(frames)
               : c.fade
                   ? ffmpeg_source("fade_64", "testsrc2=size=64x64:rate=25,fade=in:0:20", frames)
                   : ffmpeg_source(c.chroma == 2 ? "testsrc2_64_422" : "testsrc2_64",
                                   "testsrc2=size=64x64:rate=25", frames, c.chroma);
  ASSERT_EQ(size_t(frames), src.frames.size());
  avce_encoder_param p = source_record(src);
  p.chroma_format_idc = c.chroma;
  // Profile 122 is High 4:2:2; the 4:2:0 cases keep the profile from source_record.
  if (c.chroma == 2) p.profile_idc = 122;
  p.cabac = c.cabac;
  p.max_num_ref_frames = c.refs;
  p.anchor_distance = 3;
  p.gop_length = 12;
  p.interlace = c.interlace;
  // Progressive and alternating cases both end with -1, whatever the row says. For the alternating
  // ones the checks below expect field and frame pictures alike.
  p.field_coding = c.interlace ? c.field_coding : -1;
  if (c.alternating) p.field_coding = -1;
  p.mbaff = c.mbaff;
  p.direct_spatial_mv_pred = c.spatial;
  p.direct_8x8_inference = c.inference;
  p.weighted_bipred_idc = c.weighted;
  p.deblock_control = deblock_off;
  avce_preset preset{};
  preset.level = c.mbaff < 0 ? 2 : 3;
  preset.recon_picture = reinterpret_cast<void*>(&collect);
  // The parameter record carries only the preset's address, so `preset` has to outlive the encoder
  // made from `p`.
  p.preset = reinterpret_cast<intptr_t>(&preset);
  avce_test::decision_mix = avce_test::DecisionMix{};
  avce_test::decision_mix.transform8x8 = false;
  avce_stages.decide_mb = direct_stage;
  // Holds only for MBAFF with implicit weights (weighted_bipred_idc 2). It is assigned for each
  // case because the flag would otherwise carry over from the one before.
  b_engine_only = c.mbaff && c.weighted == 2;
  avce_stages.rc_mb_qp = avce_test::decision_qp;
  avce_stages.code_slice = slice_encode;
  shown.clear();
  counts = {};
  std::vector<uint8_t> stream;
  int32_t width = 0, height = 0;
  {
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    // Copied out because the encoder is gone after this block, while the comparison still needs
    // the size.
    width = enc.e->width;
    height = enc.e->height;
    for (const Unit& u : code_single(enc.e))
      stream.insert(stream.end(), u.bytes.begin(), u.bytes.end());
  }
  avce_stages = avce_default_stages();
  ASSERT_EQ(size_t(frames), shown.size());
  // Without these a stream with no direct macroblock at all would pass, having tested nothing.
  EXPECT_GT(counts.skip_or_16x16, 0);
  EXPECT_GT(counts.b8x8, 0);
  if (c.alternating) {
    EXPECT_GT(counts.in_fields, 0);
    EXPECT_GT(counts.in_frames, 0);
  }
  RecordProperty("direct_mbs", counts.skip_or_16x16);
  RecordProperty("refused", counts.refused);
  fs::path file = hdtk_test::mediaDir() / "avce_direct" / (std::string(c.name) + ".264");
  hdtk_test::writeFileAtomic(file, stream);
  fs::path yuv = file;
  yuv.replace_extension(".out.yuv");
  std::string out;
  // Passthrough keeps ffmpeg from repeating or dropping frames to fit a rate, which would upset
  // the frame count. With -xerror a decoding error fails the command, and 2>&1 brings its message
  // into `out`.
  ASSERT_EQ(0, hdtk_test::runCommand(
                   "ffmpeg -hide_banner -nostdin -y -v error -xerror -threads 1 -i " +
                       hdtk_test::shellQuote(file.string()) +
                       " -fps_mode passthrough -f rawvideo -pix_fmt " + pix_fmt(c.chroma) + " " +
                       hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                   &out))
      << out;
  std::vector<uint8_t> decoded = hdtk_test::readFile(yuv);
  fs::remove(yuv);
  const size_t luma = size_t(width * height);
  // For 64x64 luma is 4096 bytes, so a frame is 6144 bytes in 4:2:0 and 8192 in 4:2:2.
  const size_t frame = c.chroma == 2 ? 2 * luma : luma * 3 / 2;
  // Must hold before the loop, which reads `decoded` at i * frame without a bounds check of its
  // own.
  ASSERT_EQ(shown.size() * frame, decoded.size());
  int bad = 0;
  for (size_t i = 0; i < shown.size() && bad < 3; ++i)
    if (!std::equal(shown[i].begin(), shown[i].end(), decoded.begin() + long(i * frame))) {
      // The search needs no end test, as std::equal has just found a difference. The row counts
      // luma widths: at width 64, byte 4100 gives row 64, which is past the luma and in the first
      // chroma plane.
      size_t at = 0;
      while (shown[i][at] == decoded[i * frame + at]) ++at;
      ADD_FAILURE() << "frame " << i << " first difference at byte " << at << " (row "
                    << at / size_t(width) << ")";
      ++bad;
    }
}

// Each name is both the test's suffix and the stream's file name, so it must be unique and use
// only letters, digits and underscores. The rows without 8x8 inference are progressive, since the
// standard requires inference wherever field coding is allowed.
const Case kCases[] = {
    {"spatial", 1},
    {"temporal", 0},
    {"spatial_no_inference", 1, 0},
    {"temporal_no_inference", 0, 0},
    {"temporal_three_refs", 0, 1, 0, 0, 0, 3},
    {"spatial_fields_top_first", 1, 1, 1, 1},
    {"temporal_fields_top_first", 0, 1, 1, 1},
    {"temporal_fields_bottom_first", 0, 1, 2, 1},
    {"spatial_fields_bottom_first", 1, 1, 2, 1},
    {"spatial_mbaff", 1, 1, 1, 0, -1},
    {"temporal_mbaff", 0, 1, 1, 0, -1},
    {"temporal_mbaff_bottom_first", 0, 1, 2, 0, -1},
    {"temporal_implicit_weights", 0, 1, 0, 0, 0, 2, 2},
    {"temporal_explicit_weights", 0, 1, 0, 0, 0, 2, 1, true},
    {"spatial_explicit_weights", 1, 1, 0, 0, 0, 2, 1, true},
    {"temporal_explicit_weights_fields", 0, 1, 1, 1, 0, 2, 1, true},
    {"spatial_explicit_weights_mbaff", 1, 1, 1, 0, -1, 2, 1, true},
    {"temporal_implicit_weights_mbaff", 0, 1, 1, 0, -1, 2, 2},
    {"temporal_frames_and_fields", 0, 1, 1, 0, 0, 3, 0, false, true},
    {"spatial_frames_and_fields", 1, 1, 1, 0, 0, 2, 0, false, true},
    {"temporal_frames_and_fields_bottom_first", 0, 1, 2, 0, 0, 3, 0, false, true},
    {"spatial_implicit_weights_mbaff_bottom_first", 1, 1, 2, 0, -1, 2, 2},
    {.name = "spatial_422", .spatial = 1, .chroma = 2},
    {.name = "temporal_422", .spatial = 0, .chroma = 2},
    {.name = "spatial_422_cabac", .spatial = 1, .chroma = 2, .cabac = 1},
    {.name = "temporal_422_cabac", .spatial = 0, .chroma = 2, .cabac = 1},
    {.name = "spatial_422_fields", .spatial = 1, .interlace = 1, .field_coding = 1, .chroma = 2},
    {.name = "temporal_422_fields_bottom_first",
     .spatial = 0,
     .interlace = 2,
     .field_coding = 1,
     .chroma = 2},
    {.name = "spatial_422_fields_cabac",
     .spatial = 1,
     .interlace = 2,
     .field_coding = 1,
     .chroma = 2,
     .cabac = 1},
    {.name = "temporal_422_fields_cabac",
     .spatial = 0,
     .interlace = 1,
     .field_coding = 1,
     .chroma = 2,
     .cabac = 1},
};

INSTANTIATE_TEST_SUITE_P(Streams, DirectDecode, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
