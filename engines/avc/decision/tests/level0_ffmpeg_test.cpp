// Preset level 0 on the engine's own stages against a decoder: over the
// configurations the encoder offers (CAVLC and CABAC, frames, field
// pictures of either order, MBAFF pairs, 4:2:0 and 4:2:2, the 8x8
// transform, one to four references with and without B pictures, explicit
// weights on a fade, spatial and temporal direct, four slices, constrained
// intra prediction, and noise at QP 0 sent partly as I_PCM by the write),
// ffmpeg decodes every stream to exactly the reconstructed pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avce_api.h"
#include "decision/level0.h"
#include "decision/tests/level_streams.h"
#include "hdtk_test/media.h"
#include "picture/stages.h"
#include "picture/tests/lavfi_source.h"

namespace {

using avce_picture_test::Source;
using avce_test::LevelCase;

// Encodes a short 64x64 clip for each configuration, once with CAVLC and once with CABAC, and has
// ffmpeg decode it for comparison with the encoder's own pictures. source_of makes the clip,
// level_param turns the configuration into encoder parameters, and count_choice tallies the inter
// trials the level chose while it encodes. The probe and the stage table are globals, so each test
// sets them before encoding and puts them back straight after. Besides equal pictures, the test
// asks that inter trials were really chosen.
struct Case {
  std::string name;
  LevelCase c;
  enum { kTestsrc, kFade, kSynthetic, kNoise } source = kTestsrc;
};

// GoogleTest finds this by argument lookup and prints the name instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The noise case gets the moving clip too, but the test then replaces its input callback.
Source source_of(const Case& k) {
  const LevelCase& c = k.c;
  const std::string size = "size=64x64:rate=25";
  const std::string format = c.chroma == 2 ? "_422" : "";
  switch (k.source) {
    case Case::kFade:
      // The fade lasts as long as the clip, so the brightness keeps changing and the explicit
      // weights have work to do.
      return avce_picture_test::lavfi_source(
          "avce_level0/fade" + format + ".yuv",
          "testsrc2=" + size + ",fade=in:0:" + std::to_string(c.frames), c.frames, 64, 64,
          c.chroma);
    case Case::kSynthetic:
    case Case::kNoise:
      return avce_test::moving_source(c.frames, 64, 64, c.chroma);
    default:
      return avce_picture_test::lavfi_source("avce_level0/testsrc2_noise" + format + ".yuv",
                                             "testsrc2=" + size + ",noise=alls=6:allf=t", c.frames,
                                             64, 64, c.chroma);
  }
}

// The trials the level chose, over each stream.
int32_t chosen[md_l0_trials];

void count_choice(const avce_picture_encoder*, const int32_t*, int32_t, int32_t trial) {
  // A negative trial means that no inter trial was chosen, and is not counted.
  if (trial >= 0) ++chosen[trial];
}

class Level0Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Level0Decode, DecoderFramesEqualTheReconstruction) {
  const Case& k = GetParam();
  Source src = source_of(k);
  // Stops here if the source did not yield every frame, before anything is encoded.
  ASSERT_EQ(size_t(k.c.frames), src.frames.size());
  avce_preset preset;
  avce_encoder_param p = avce_test::level_param(k.c, &src, &preset);
  // Made only for the noise case; it has to exist before encoding starts and is read after it
  // ends.
  std::unique_ptr<avce_test::RollbackWatch> watch;
  if (k.source == Case::kNoise) {
    p.input_picture = avce_test::noise_frames;
    avce_stages.rc_mb_qp = avce_test::qp0_stage;
    watch = std::make_unique<avce_test::RollbackWatch>();
  }
  for (int32_t& n : chosen) n = 0;
  md_level0_probe = count_choice;
  const avce_test::LevelStream s = avce_test::level_encode(p, &src, 1);
  // The globals are restored before the next assertion, which may return early and would otherwise
  // leave them set for later tests.
  md_level0_probe = nullptr;
  avce_stages = avce_default_stages();
  ASSERT_TRUE(s.ok) << s.result;
  if (watch) {
    EXPECT_TRUE(watch->all_mended());
    // Without this the case could pass with no macroblock sent as I_PCM, and so prove nothing
    // about it.
    EXPECT_GT(watch->tally.pcm, 0);
  }
  // The order must follow the trial indices, since `chosen` is read with the same index.
  static const char* const kTrial[md_l0_trials] = {"direct", "16x16", "p_skip",
                                                   "16x8",   "8x16",  "8x8"};
  int32_t inter = 0;
  for (int i = 0; i < md_l0_trials; ++i) {
    RecordProperty(kTrial[i], chosen[i]);
    inter += chosen[i];
  }
  EXPECT_GT(inter, 0);
  // Direct prediction exists only in B pictures, which an anchor distance of 1 rules out. Noise is
  // excused from having to choose it.
  if (k.c.anchor > 1 && k.source != Case::kNoise) {
    EXPECT_GT(chosen[md_l0_direct], 0);
  }
  // An empty string means that the decoded pictures matched.
  const std::string bad = avce_test::level_decode_mismatch(
      s, k.c.chroma, hdtk_test::mediaDir() / "avce_level0" / (k.name + ".264"));
  EXPECT_EQ("", bad);
}

std::vector<Case> cases() {
  std::vector<Case> v;
  for (int cabac : {0, 1}) {
    // The configuration is taken by value, so setting the entropy coder here does not touch the
    // caller's.
    auto add = [&](const char* n, LevelCase c, decltype(Case::source) src = Case::kTestsrc) {
      c.cabac = cabac;
      v.push_back(Case{std::string(cabac ? "cabac_" : "cavlc_") + n, c, src});
    };
    add("frames", {});
    add("synthetic_pan_cut", {}, Case::kSynthetic);
    add("one_ref_no_b", {.anchor = 1, .refs = 1});
    add("four_refs_no_b", {.anchor = 1, .refs = 4, .ref_limits = {0, 0, 0}});
    add("three_refs", {.refs = 3, .ref_limits = {0, 0, 0}});
    add("two_refs_fields", {.interlace = 1, .field_coding = 1, .ref_limits = {2, 2, 2}});
    add("t8x8", {.t8x8 = 2});
    add("t8x8_only", {.t8x8 = 1});
    add("fields_top_first", {.interlace = 1, .field_coding = 1});
    add("fields_bottom_first", {.interlace = 2, .field_coding = 1, .t8x8 = 2});
    add("mbaff_by_presearch", {.interlace = 1, .mbaff = -1});
    add("mbaff_field_pairs_bottom_first", {.interlace = 2, .mbaff = 1, .t8x8 = 2});
    add("chroma422", {.chroma = 2});
    add("chroma422_mbaff", {.interlace = 1, .mbaff = -1, .chroma = 2, .t8x8 = 2});
    add("explicit_weights_fade", {.weighted = 1}, Case::kFade);
    add("explicit_weights_fade_fields", {.interlace = 1, .field_coding = 1, .weighted = 1},
        Case::kFade);
    add("temporal_direct", {.spatial = 0});
    add("temporal_direct_mbaff", {.interlace = 1, .mbaff = -1, .spatial = 0});
    // A 64x64 frame has 16 macroblocks: three slices of 4 leave 4 for the last. A field has 8,
    // hence slices of 2 in the next case.
    add("four_slices", {.slice_sizes = {4, 4, 4}});
    add("four_slices_fields", {.interlace = 1, .field_coding = 1, .slice_sizes = {2, 2, 2}});
    add("constrained_intra", {.constrained_intra = 1});
    add("noise_qp0", {.t8x8 = 2, .frames = 4, .bit_rate = 50000000}, Case::kNoise);
  }
  return v;
}

// Names must be unique and hold only letters, digits and underscores; the cavlc_ and cabac_
// prefixes keep the two runs of a configuration apart.
INSTANTIATE_TEST_SUITE_P(Streams, Level0Decode, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
