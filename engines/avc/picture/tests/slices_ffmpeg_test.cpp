// The backbone check of the coding core: streams whose macroblocks come
// from the tests' decision stage (I_PCM, intra 16x16, 4x4 and 8x8, P_Skip,
// inter macroblocks of every partition shape with whole- or sub-sample
// vectors, residuals at varying QPs), cut into slices by the engine's slice
// layer, decode in ffmpeg to exactly the pictures of the
// reconstructed-picture callback, in the same order and number.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "avce_api.h"
#include "hdtk_test/media.h"
#include "lavfi_source.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/decision_stage.h"
#include "support/motion_decision_stage.h"
#include "support/shown_pictures.h"
#include "support/test_event.h"
#include "threaded_coding.h"

namespace {

using namespace avce_picture_test;
using avce_test::collect;
using avce_test::shown;
namespace fs = std::filesystem;

std::vector<long long> values_of(const std::string& trace, const std::string& field) {
  std::vector<long long> v;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find(" " + field + " ");
    size_t eq = line.rfind(" = ");
    if (at == std::string::npos || eq == std::string::npos) continue;
    v.push_back(std::stoll(line.substr(eq + 3)));
  }
  return v;
}

int32_t deblock_on(avce_encoder*, int32_t v[3]) {
  v[0] = 0;
  v[1] = 2;
  v[2] = -2;
  return 0;
}

int32_t deblock_off(avce_encoder*, int32_t v[3]) {
  v[0] = 1;
  v[1] = v[2] = 0;
  return 0;
}

Source ffmpeg_source(const std::string& name, const std::string& lavfi, int frames, int width,
                     int height, int chroma) {
  return lavfi_source("avce_slices/" + name + ".yuv", lavfi, frames, width, height, chroma);
}

struct Case {
  const char* name;
  int frames = 8;
  int anchor = 3;
  int refs = 2;
  int interlace = 0;     // 0 progressive, 1 top field first, 2 bottom field first
  int field_coding = 0;  // 1 field pictures
  int mbaff = 0;         // 1 every pair a field pair, -1 decided per pair
  int chroma = 1;
  int t8x8 = 0;
  int deblock = 0;
  int chroma_offset = 0;
  int weighted = 0;
  std::vector<int32_t> slices = {};
  int bit_limits = 0;
  int width = 64, height = 64;
  const char* lavfi = "testsrc2=size=64x64:rate=25";
  int qp_low = 18, qp_high = 36;
  int preset_level = 3;
  int expect_slices = 0;  // per picture, when checked
  int gop = 8;
  int cabac = 0;
  bool intra_only = false;  // I_PCM and intra 16x16 macroblocks in every picture
  int idr = 0;              // IDR interval (-1: every I picture)
  int workers = 1;
  // Inter macroblocks from the engine's motion estimation.
  int motion = 0;
  bool nxn = false;  // intra 4x4 and 8x8 macroblocks
  // 1: inter predictions by the engine with quarter-sample vectors; 2: and
  // every partition shape; 3: and vectors far outside the picture.
  int mc = 0;
  int constrained_intra = 0;
  int bipred = -1;  // weighted_bipred_idc when it differs from `weighted`
};

// Failures name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SliceDecode : public ::testing::TestWithParam<Case> {};

TEST_P(SliceDecode, DecoderFramesEqualTheReconstruction) {
  const Case& c = GetParam();
  Source src = ffmpeg_source(c.name, c.lavfi, c.frames, c.width, c.height, c.chroma);
  ASSERT_EQ(size_t(c.frames), src.frames.size());
  avce_encoder_param p = source_record(src);
  p.width = c.width;
  p.height = c.height;
  p.level_idc = c.width > 720 ? 40 : 30;
  p.max_num_ref_frames = c.refs;
  p.anchor_distance = c.anchor;
  p.gop_length = c.gop;
  p.idr_interval = c.idr;
  avce_test::set_coding_tools(&p,
                              {c.cabac, c.interlace, c.field_coding, c.mbaff, c.chroma, c.t8x8});
  p.constrained_intra_pred = c.constrained_intra;
  p.chroma_qp_offset = c.chroma_offset;
  p.second_chroma_qp_offset = -c.chroma_offset;
  p.weighted_pred = c.weighted;
  p.weighted_bipred_idc = c.bipred >= 0 ? c.bipred : c.weighted;
  p.deblock_control = c.deblock ? deblock_on : deblock_off;
  p.slice_count = int32_t(c.slices.size());
  p.slice_sizes = c.slices.empty() ? nullptr : c.slices.data();
  avce_preset preset{};
  preset.level = c.preset_level;
  preset.recon_picture = reinterpret_cast<void*>(&collect);
  p.preset = reinterpret_cast<intptr_t>(&preset);

  avce_test::decision_mix = avce_test::DecisionMix{};
  avce_test::decision_mix.qp_low = c.qp_low;
  avce_test::decision_mix.qp_high = c.qp_high;
  avce_test::largest_mb_bits = 0;
  avce_stages.decide_mb = avce_test::decision_stage;
  avce_stages.rc_mb_qp = avce_test::decision_qp;
  avce_test::decision_mix.inter = !c.intra_only;
  avce_test::decision_mix.intra_nxn = c.nxn;
  avce_test::decision_mix.engine_mc = c.mc >= 1;
  avce_test::decision_mix.partitions = c.mc >= 2;
  avce_test::decision_mix.far_vectors = c.mc >= 3;
  if (c.motion) {
    avce_stages.decide_mb = avce_test::motion_decision_stage;
    avce_test::motion_mix = avce_test::MotionMix{};
    avce_test::motion_tally.clear();
  }
  shown.clear();
  std::vector<uint8_t> stream;
  int32_t width = 0, height = 0;
  {
    avce_encoder_param q = p;
    if (c.workers > 1) q.events = avce_test::test_events();
    Encoder enc(q, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    width = enc.e->width;
    height = enc.e->height;
    if (c.workers > 1) {
      // Every worker's stream equals the single worker's byte for byte.
      std::vector<uint8_t> single;
      {
        Encoder one(p, &src);
        ASSERT_TRUE(one.e);
        for (const Unit& u : code_single(one.e))
          single.insert(single.end(), u.bytes.begin(), u.bytes.end());
      }
      shown.clear();
      Watchdog dog(60);
      for (const Unit& u : code_threaded(enc.e, c.workers))
        stream.insert(stream.end(), u.bytes.begin(), u.bytes.end());
      EXPECT_TRUE(single == stream) << "workers " << c.workers;
    } else {
      avce_picture_encoder* pe = avce_init_picture_encoder(enc.e);
      ASSERT_TRUE(pe);
      pe->slice_bit_limits = c.bit_limits;
      for (int guard = 0; guard < 1000; ++guard) {
        avce_encode_picture(pe);
        if (enc.e->output.size == 0) break;
        stream.insert(stream.end(), enc.e->output.bitstream,
                      enc.e->output.bitstream + enc.e->output.size);
      }
      avce_deinit_picture_encoder(pe);
    }
  }
  avce_stages = avce_default_stages();
  ASSERT_EQ(size_t(c.frames), shown.size());
  fs::path file = hdtk_test::mediaDir() / "avce_slices" / (std::string(c.name) + ".264");
  hdtk_test::writeFileAtomic(file, stream);
  const std::string q = hdtk_test::shellQuote(file.string());
  fs::path yuv = file;
  yuv.replace_extension(".out.yuv");
  std::string out;
  // ffmpeg gives a monochrome stream grey chroma planes: its luma is
  // compared.
  const int decoded_chroma = c.chroma ? c.chroma : 1;
  ASSERT_EQ(0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -y -v error -xerror "
                                     "-err_detect +bitstream+buffer+explode -i " +
                                         q + " -f rawvideo -pix_fmt " + pix_fmt(decoded_chroma) +
                                         " " + hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                                     &out))
      << out;
  std::vector<uint8_t> decoded = hdtk_test::readFile(yuv);
  fs::remove(yuv);
  const size_t n = shown[0].size();
  const size_t luma = size_t(width) * size_t(height);
  const size_t frame = c.chroma ? n : luma * 3 / 2;
  ASSERT_EQ(shown.size() * frame, decoded.size());
  int bad = 0;
  for (size_t i = 0; i < shown.size() && bad < 3; ++i)
    if (!std::equal(shown[i].begin(), shown[i].end(), decoded.begin() + long(i * frame))) {
      size_t at = 0;
      while (shown[i][at] == decoded[i * frame + at]) ++at;
      ADD_FAILURE() << "frame " << i << " first difference at byte " << at << " (row "
                    << at / size_t(width) << ")";
      ++bad;
    }
  RecordProperty("largest_mb_bits", avce_test::largest_mb_bits.load());
  if (c.motion) {
    // The searches' predictions are the macroblocks' predictions, and the
    // streams carry every shape, sub-sample vectors and more than one
    // reference.
    const avce_test::MotionTally& t = avce_test::motion_tally;
    EXPECT_EQ(0, t.mismatches.load());
    EXPECT_GT(t.p16x16.load(), 0);
    EXPECT_GT(t.p16x8.load(), 0);
    EXPECT_GT(t.p8x16.load(), 0);
    EXPECT_GT(t.p8x8.load(), 0);
    for (const auto& n : t.sub_shape) EXPECT_GT(n.load(), 0);
    EXPECT_GT(t.fractional.load(), 0);
    EXPECT_GT(t.ref_above_0.load(), 0);
    if (c.anchor > 1) {
      for (const auto& n : t.dir) EXPECT_GT(n.load(), 0);
    }
  }

  std::string trace;
  ASSERT_EQ(0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -i " + q +
                                         " -c copy -bsf:v trace_headers -f null - 2>&1",
                                     &trace));
  const std::vector<long long> firsts = values_of(trace, "first_mb_in_slice");
  const std::vector<long long> types = values_of(trace, "slice_type");
  const std::vector<long long> qp_deltas = values_of(trace, "slice_qp_delta");
  ASSERT_FALSE(firsts.empty());
  const int pictures = c.interlace && c.field_coding ? 2 * c.frames : c.frames;
  if (c.expect_slices) {
    EXPECT_EQ(size_t(c.expect_slices * pictures), firsts.size());
  }
  const long long mbs = (c.width / 16) * ((c.height + 15) / 16);
  for (long long f : firsts) {
    EXPECT_LT(f, c.mbaff ? mbs / 2 : mbs);
  }
  for (long long t : types) {
    EXPECT_TRUE(t >= 5 && t <= 7) << t;
  }
  for (long long d : qp_deltas) {
    EXPECT_GE(d, c.qp_low - 26);
    EXPECT_LE(d, c.qp_high - 26);
  }
  // IDR pictures in a row alternate their identifiers; every IDR's order
  // count starts again at 0.
  const std::vector<long long> idr_ids = values_of(trace, "idr_pic_id");
  for (size_t i = 0; c.idr == -1 && i < idr_ids.size(); ++i) EXPECT_EQ(long(i % 2), idr_ids[i]);
  if (c.idr == -1) {
    EXPECT_EQ(size_t(c.frames), idr_ids.size());
    for (long long v : values_of(trace, "pic_order_cnt_lsb")) EXPECT_EQ(0, v);
  }
  const std::vector<long long> bottom = values_of(trace, "delta_pic_order_cnt_bottom");
  for (long long v : bottom) EXPECT_EQ(c.interlace == 0 ? 0 : c.interlace == 1 ? 1 : -1, v);
  if (c.interlace && !c.field_coding) {
    EXPECT_EQ(firsts.size(), bottom.size());
  }
  if (c.weighted) {
    EXPECT_FALSE(values_of(trace, "luma_log2_weight_denom").empty());
  }
  if (c.deblock) {
    for (long long v : values_of(trace, "slice_alpha_c0_offset_div2")) {
      EXPECT_EQ(1, v);
    }
    for (long long v : values_of(trace, "slice_beta_offset_div2")) {
      EXPECT_EQ(-1, v);
    }
  }
}

Case make(const char* name) {
  Case c;
  c.name = name;
  return c;
}

std::vector<Case> cases() {
  std::vector<Case> v;
  v.push_back(make("progressive"));
  {
    Case c = make("progressive_p_only");
    c.anchor = 1;
    c.refs = 3;
    v.push_back(c);
  }
  for (int il : {1, 2}) {
    Case c = make(il == 1 ? "fields_top_first" : "fields_bottom_first");
    c.interlace = il;
    c.field_coding = 1;
    v.push_back(c);
  }
  {
    Case c = make("mbaff_field_pairs");
    c.interlace = 1;
    c.mbaff = 1;
    v.push_back(c);
  }
  {
    Case c = make("mbaff_pairs_by_source");
    c.interlace = 2;
    c.mbaff = -1;
    c.preset_level = 0;
    c.anchor = 1;
    v.push_back(c);
  }
  {
    Case c = make("mbaff_pairs_by_draw");
    c.interlace = 1;
    c.mbaff = -1;
    c.preset_level = 2;
    v.push_back(c);
  }
  {
    Case c = make("mbaff_pairs_by_trial");
    c.interlace = 1;
    c.mbaff = -1;
    c.preset_level = 1;
    c.slices = {10};
    v.push_back(c);
  }
  {
    Case c = make("chroma_422");
    c.chroma = 2;
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("monochrome");
    c.chroma = 0;
    v.push_back(c);
  }
  {
    Case c = make("transform_8x8");
    c.t8x8 = 2;
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("deblocked_fields");
    c.interlace = 1;
    c.field_coding = 1;
    c.deblock = 1;
    v.push_back(c);
  }
  for (int off : {6, -6}) {
    Case c = make(off > 0 ? "chroma_offset_plus6" : "chroma_offset_minus6");
    c.chroma_offset = off;
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("explicit_weights_fade");
    c.weighted = 1;
    c.lavfi = "testsrc2=size=64x64:rate=25,fade=in:0:8";
    v.push_back(c);
  }
  {
    Case c = make("slice_table");
    c.slices = {5, 3, 7};
    c.expect_slices = 4;  // 5, 3, 7 and the last one
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("one_macroblock_slices_160");
    c.slices = {1};
    c.frames = 3;
    c.width = 256;
    c.height = 160;  // 160 macroblocks: the 150th slice takes the rest
    c.lavfi = "testsrc2=size=256x160:rate=25";
    c.expect_slices = 150;
    v.push_back(c);
  }
  {
    Case c = make("bit_limited_slices");
    c.slices = {3000};
    c.bit_limits = 1;
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("low_qp_noise");
    c.lavfi = "'nullsrc=size=64x64:rate=25,geq=random(1)*255:random(2)*255:random(3)*255'";
    c.qp_low = 0;
    c.qp_high = 10;
    v.push_back(c);
  }
  {
    // Bit-limited slices of noise in MBAFF pairs, whose buffers grow (room
    // for two macroblocks) between a restore point and the roll-back of the
    // pair that passed the limit.
    Case c = make("noise_bit_limited_pairs");
    c.interlace = 1;
    c.mbaff = 1;
    c.lavfi = "'nullsrc=size=64x64:rate=25,geq=random(1)*255:random(2)*255:random(3)*255'";
    c.qp_low = 0;
    c.qp_high = 10;
    c.frames = 4;
    c.slices = {20000};
    c.bit_limits = 1;
    v.push_back(c);
  }
  {
    // The AVCHD table of a 1080-line frame: four slices of 17 macroblock
    // rows.
    Case c = make("avchd_table_1080");
    c.frames = 2;
    c.anchor = 1;
    c.width = 1920;
    c.height = 1080;
    c.lavfi = "testsrc2=size=1920x1080:rate=25";
    c.slices = {2040, 2040, 2040, 2040};
    c.expect_slices = 4;
    v.push_back(c);
  }
  {
    Case c = make("cabac_progressive");
    c.cabac = 1;
    c.intra_only = true;
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("cabac_fields");
    c.cabac = 1;
    c.intra_only = true;
    c.interlace = 2;
    c.field_coding = 1;
    c.slices = {6};
    v.push_back(c);
  }
  {
    Case c = make("cabac_mbaff_pairs_by_trial");
    c.cabac = 1;
    c.intra_only = true;
    c.interlace = 1;
    c.mbaff = -1;
    c.preset_level = 1;
    v.push_back(c);
  }
  {
    Case c = make("cabac_bit_limited_slices");
    c.cabac = 1;
    c.intra_only = true;
    c.slices = {3000};
    c.bit_limits = 1;
    v.push_back(c);
  }
  {
    Case c = make("cabac_8x8_422");
    c.cabac = 1;
    c.intra_only = true;
    c.chroma = 2;
    c.t8x8 = 2;
    v.push_back(c);
  }
  {
    Case c = make("intra_idr_run");
    c.anchor = 1;
    c.gop = 1;
    c.idr = -1;
    c.interlace = 1;
    v.push_back(c);
  }
  {
    Case c = make("intra_nxn");
    c.nxn = true;
    c.t8x8 = 2;
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("intra_4x4_fields");
    c.nxn = true;
    c.intra_only = true;
    c.interlace = 2;
    c.field_coding = 1;
    v.push_back(c);
  }
  {
    Case c = make("intra_nxn_mbaff");
    c.nxn = true;
    c.t8x8 = 2;
    c.interlace = 1;
    c.mbaff = -1;
    c.preset_level = 2;
    v.push_back(c);
  }
  {
    Case c = make("subsample_16x16");
    c.mc = 1;
    v.push_back(c);
  }
  {
    // One reference: every P_8x8 goes out as P_8x8ref0.
    Case c = make("partitions_one_reference");
    c.mc = 2;
    c.anchor = 1;
    c.refs = 1;
    v.push_back(c);
  }
  {
    Case c = make("partitions_p_three_references");
    c.mc = 2;
    c.anchor = 1;
    c.refs = 3;
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("partitions_b");
    c.mc = 2;
    c.nxn = true;
    c.t8x8 = 2;
    v.push_back(c);
  }
  {
    Case c = make("partitions_fields");
    c.mc = 2;
    c.interlace = 1;
    c.field_coding = 1;
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("partitions_mbaff_drawn_pairs");
    c.mc = 2;
    c.interlace = 1;
    c.mbaff = -1;
    c.preset_level = 2;
    v.push_back(c);
  }
  {
    Case c = make("partitions_mbaff_trial_pairs");
    c.mc = 2;
    c.interlace = 2;
    c.mbaff = -1;
    c.preset_level = 1;
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("partitions_422");
    c.mc = 2;
    c.nxn = true;
    c.chroma = 2;
    c.t8x8 = 2;
    c.deblock = 1;
    v.push_back(c);
  }
  for (int mbaff : {0, 1}) {
    // Intra macroblocks among inter ones predict from intra samples only.
    // In MBAFF frames without intra 8x8: beside a pair of the other kind
    // ffmpeg judges the above-left sample of the lower-left 8x8 block by the
    // pair's lower macroblock (a field macroblock beside frames) or by both
    // (a frame macroblock beside fields), not by the macroblock that holds
    // the sample as the engine does; only the 8x8 edge filter reads that
    // sample when the left column is not available.
    Case c = make(mbaff ? "constrained_intra_mbaff" : "constrained_intra");
    c.mc = 2;
    c.nxn = true;
    c.t8x8 = mbaff ? 0 : 2;
    c.constrained_intra = 1;
    c.interlace = mbaff;
    c.mbaff = mbaff ? -1 : 0;
    c.preset_level = 2;
    v.push_back(c);
  }
  {
    // Slices that start inside a row: neighbours of another slice are not
    // available to the vector and mode predictions.
    Case c = make("partitions_slice_table");
    c.mc = 2;
    c.nxn = true;
    c.slices = {5, 3, 7};
    c.deblock = 1;
    v.push_back(c);
  }
  {
    Case c = make("partitions_mbaff_slices");
    c.mc = 2;
    c.nxn = true;
    c.interlace = 1;
    c.mbaff = -1;
    c.preset_level = 2;
    c.slices = {6};
    v.push_back(c);
  }
  {
    Case c = make("partitions_bit_limited_slices");
    c.mc = 3;
    c.slices = {3000};
    c.bit_limits = 1;
    v.push_back(c);
  }
  {
    Case c = make("partitions_monochrome");
    c.mc = 2;
    c.nxn = true;
    c.chroma = 0;
    v.push_back(c);
  }
  {
    Case c = make("partitions_low_qp_noise");
    c.mc = 3;
    c.nxn = true;
    c.lavfi = "'nullsrc=size=64x64:rate=25,geq=random(1)*255:random(2)*255:random(3)*255'";
    c.qp_low = 0;
    c.qp_high = 10;
    v.push_back(c);
  }
  {
    Case c = make("partitions_weights_fade");
    c.mc = 2;
    c.weighted = 1;
    c.lavfi = "testsrc2=size=64x64:rate=25,fade=in:0:8";
    v.push_back(c);
  }
  {
    Case c = make("partitions_weights_mbaff");
    c.mc = 2;
    c.weighted = 1;
    c.interlace = 1;
    c.mbaff = -1;
    c.preset_level = 2;
    c.lavfi = "testsrc2=size=64x64:rate=25,fade=in:0:8";
    v.push_back(c);
  }
  {
    Case c = make("partitions_weights_fields");
    c.mc = 2;
    c.weighted = 1;
    c.interlace = 2;
    c.field_coding = 1;
    c.lavfi = "testsrc2=size=64x64:rate=25,fade=in:0:8";
    v.push_back(c);
  }
  for (int il : {0, 1, 2}) {
    static const char* names[] = {"implicit_weights", "implicit_weights_fields",
                                  "implicit_weights_mbaff"};
    Case c = make(names[il]);
    c.mc = 2;
    c.bipred = 2;
    c.interlace = il ? 1 : 0;
    c.field_coding = il == 1;
    c.mbaff = il == 2 ? -1 : 0;
    c.preset_level = 2;
    v.push_back(c);
  }
  for (int il : {0, 1}) {
    Case c = make(il ? "far_vectors_fields" : "far_vectors");
    c.mc = 3;
    c.interlace = il;
    c.field_coding = il;
    v.push_back(c);
  }
  {
    Case c = make("far_vectors_mbaff");
    c.mc = 3;
    c.interlace = 2;
    c.mbaff = 1;
    v.push_back(c);
  }
  {
    // Sub-sample predictions read half-sample planes that the workers make
    // on first use.
    Case c = make("workers_4_partitions");
    c.workers = 4;
    c.frames = 12;
    c.mc = 3;
    c.nxn = true;
    c.slices = {7};
    v.push_back(c);
  }
  for (int w : {2, 4, 8}) {
    static const char* names[] = {"", "", "workers_2", "", "workers_4", "", "", "", "workers_8"};
    Case c = make(names[w]);
    c.workers = w;
    c.frames = 12;
    c.slices = {7};
    v.push_back(c);
  }
  // Inter macroblocks from the motion estimation, on a picture that turns
  // by about 0.8 samples per picture at its edges: vectors off whole
  // samples everywhere.
  const char* kTurning = "testsrc2=size=64x64:rate=25,rotate=0.6*t";
  {
    Case c = make("motion_p_only");
    c.anchor = 1;
    c.refs = 3;
    c.motion = 1;
    c.lavfi = kTurning;
    v.push_back(c);
  }
  for (int il : {0, 1, 2}) {
    static const char* names[] = {"motion_b", "motion_fields_top_first_128",
                                  "motion_fields_bottom_first_128"};
    Case c = make(names[il]);
    c.interlace = il;
    c.field_coding = 1;
    c.motion = 1;
    c.deblock = 1;
    // Fields of four macroblock rows, room for the search to follow the
    // turn.
    c.lavfi = il ? "testsrc2=size=128x128:rate=25,rotate=0.6*t" : kTurning;
    c.width = c.height = il ? 128 : 64;
    v.push_back(c);
  }
  {
    Case c = make("motion_mbaff_pairs_by_trial");
    c.interlace = 1;
    c.mbaff = -1;
    c.preset_level = 1;
    c.motion = 1;
    c.lavfi = kTurning;
    v.push_back(c);
  }
  {
    Case c = make("motion_422_8x8");
    c.chroma = 2;
    c.t8x8 = 2;
    c.motion = 1;
    c.lavfi = kTurning;
    v.push_back(c);
  }
  {
    Case c = make("motion_explicit_weights_fade");
    c.weighted = 1;
    c.motion = 1;
    c.lavfi = "testsrc2=size=64x64:rate=25,rotate=0.6*t,fade=in:0:8";
    v.push_back(c);
  }
  {
    Case c = make("motion_implicit_weights");
    c.bipred = 2;
    c.motion = 1;
    c.refs = 3;
    c.anchor = 4;
    c.lavfi = kTurning;
    v.push_back(c);
  }
  {
    Case c = make("motion_mbaff_explicit_weights");
    c.interlace = 1;
    c.mbaff = 1;
    c.weighted = 1;
    c.motion = 1;
    c.lavfi = "testsrc2=size=64x64:rate=25,rotate=0.6*t,fade=in:0:8";
    v.push_back(c);
  }
  {
    Case c = make("motion_fields_explicit_weights_128");
    c.interlace = 1;
    c.field_coding = 1;
    c.weighted = 1;
    c.motion = 1;
    c.width = c.height = 128;
    c.lavfi = "testsrc2=size=128x128:rate=25,rotate=0.6*t,fade=in:0:8";
    v.push_back(c);
  }
  {
    Case c = make("motion_mbaff_implicit_weights");
    c.interlace = 1;
    c.mbaff = 1;
    c.bipred = 2;
    c.motion = 1;
    c.lavfi = kTurning;
    v.push_back(c);
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Streams, SliceDecode, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

// Every stream of the table again with arithmetic coding, inter
// macroblocks with nonzero vector differences and reference indices
// included.
std::vector<Case> arithmetic_cases() {
  static std::deque<std::string> names;
  std::vector<Case> v;
  for (Case c : cases()) {
    if (c.cabac) continue;
    names.push_back(std::string("cabac_all_") + c.name);
    c.name = names.back().c_str();
    c.cabac = 1;
    v.push_back(c);
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Arithmetic, SliceDecode, ::testing::ValuesIn(arithmetic_cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
