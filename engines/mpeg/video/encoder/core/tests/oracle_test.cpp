// Our streams read by ffmpeg and ffprobe: strict decode, the stream facts
// asked for, ffmpeg's pictures beside our decoder's, picture types, pulldown.
#include <gtest/gtest.h>

#include <filesystem>

#include "oracle_util.h"
#include "stream_parse.h"

namespace {

using namespace mvetest;

// One row of the tables below, filled in by position, so a new field belongs at the end with a
// default, or every row must change. Rows may stop before structure_mode and flags.
struct Case {
  // Also becomes part of the name of the written stream file, so it must not contain a slash.
  const char* name;
  int w, h, cf;
  bool mpeg2, progressive;
  int profile, level, frc, aspect, field_order;
  uint32_t rate;
  int N, M, frames;
  const char* rate_text;  // ffprobe r_frame_rate
  // This text, level_value and field_text are compared only when mpeg2 is set; in MPEG-1 rows they
  // are placeholders.
  const char* profile_text;
  int level_value;
  const char* aspect_text;
  const char* field_text;
  int structure_mode = 0;
  uint32_t flags = 0;
};

// Encodes one row's clip and checks the stream twice: its headers through ffprobe, then its
// pictures through two independent decoders. It has to return void, because a failed ASSERT leaves
// it with a plain return; the caller's loop then goes on to the next row.
void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  const std::string rate = c.rate_text;
  // The clip is cached under this name, so the name has to carry whatever changes its content. The
  // three 8-frame 720x480 rows share mve_720x480_1_8_4.yuv, while the 12-frame row gets a file of
  // its own.
  Source src = ffmpeg_source(std::string("mve_") + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                 "_" + std::to_string(c.cf) + "_" + std::to_string(c.frames) + "_" +
                                 std::to_string(c.frc) + ".yuv",
                             c.w, c.h, c.cf, rate, c.frames);
  mve_params p = base_params(c.w, c.h, c.rate, c.frc, c.N, c.M);
  p.aspect_ratio_code = c.aspect;
  p.flags = c.flags;
  mve_mpeg2_ext m2 = mpeg2_node(c.profile, c.level, c.progressive, c.cf);
  m2.field_order = c.field_order;
  m2.structure_mode = c.structure_mode;
  // The parameters keep a pointer to the local m2, which therefore has to live until encode
  // returns. MPEG-1 rows leave it unlinked, so their profile and level of 0 go nowhere.
  if (c.mpeg2) p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src);
  ASSERT_EQ(run.error, 0);
  // With field pictures each frame is delivered as two coded pictures: 8 frames give 16.
  ASSERT_EQ(run.pictures.size(), size_t(c.frames * (c.structure_mode == 1 ? 2 : 1)));
  EXPECT_EQ(strict_errors(c.name, run.stream), "");
  EXPECT_TRUE(parse_stream(run.stream).ends_with_sequence_end);
  const std::string path = write_stream(c.name, run.stream);
  // A key that ffprobe did not print reads as an empty string, so it shows up as a failed
  // comparison below and not as a crash.
  auto kv = ffprobe_stream(path);
  EXPECT_EQ(kv["codec_name"], c.mpeg2 ? "mpeg2video" : "mpeg1video");
  EXPECT_EQ(kv["width"], std::to_string(c.w));
  EXPECT_EQ(kv["height"], std::to_string(c.h));
  EXPECT_EQ(kv["r_frame_rate"], c.rate_text);
  // ffprobe gives the reduced ratio of the displayed picture. For the 352x288 MPEG-1 row this is
  // 352:288 divided by 32, or 11:9, as square samples give.
  EXPECT_EQ(kv["display_aspect_ratio"], c.aspect_text);
  if (c.mpeg2) {
    EXPECT_EQ(kv["profile"], c.profile_text);
    EXPECT_EQ(kv["level"], std::to_string(c.level_value));
    if (c.structure_mode == 1) {
      // Field pictures carry top_field_first 0; ffprobe's stream-level
      // field order follows that flag, its frames follow the field order.
      for (const std::string& t : ffprobe_frames(path, "top_field_first"))
        EXPECT_EQ(t, std::string(c.field_text) == "tt" ? "1" : "0");
    } else {
      EXPECT_EQ(kv["field_order"], c.field_text);
    }
  }
  // ffmpeg's pictures beside our decoder's.
  std::vector<uint8_t> theirs = ffmpeg_decode(path, c.cf);
  mvdtest::decoded ours = mvdtest::decode(run.stream);
  // Counted in whole frames even for field pictures, unlike run.pictures above. The check also
  // guards the access to pictures[0] that follows.
  ASSERT_EQ(ours.pictures.size(), size_t(c.frames));
  // Bytes of one picture with its planes packed, 518400 for 720x480 in 4:2:0 (345600 luma and
  // twice 86400 chroma). It is also the step through ffmpeg's output, so the size check must come
  // before the loop.
  const size_t frame = ours.pictures[0].size();
  ASSERT_EQ(theirs.size(), frame * size_t(c.frames));
  // MPEG decoders may round the inverse transform differently, so the pictures need not be
  // identical. With a peak of 255, 48 dB is a mean squared error of about 1.03, roughly one level
  // per sample.
  for (int i = 0; i < c.frames; ++i)
    EXPECT_GE(
        mvdtest::psnr(ours.pictures[size_t(i)].data(), theirs.data() + size_t(i) * frame, frame),
        48.0)
        << "picture " << i;
  // Reached only if no ASSERT failed; otherwise the stream stays in the output folder.
  std::filesystem::remove(path);
}

#ifndef MVE_HD_CASES
TEST(MveOracle, StandardDefinitionAndMpeg1) {
  const Case cases[] = {
      {"720x480i", 720,     480, 1, true, false,        4,      8, 4,     2,
       1,          8000000, 15,  3, 8,    "30000/1001", "Main", 8, "4:3", "tt"},
      {"720x576i bff", 720, 576, 1, true,   false,  4, 8,      3,   3, 0,
       8000000,        12,  3,   8, "25/1", "Main", 8, "16:9", "bb"},
      // clang-format off
      {"720x480i field pictures", 720, 480, 1, true, false, 4, 8, 4, 2, 1, 8000000, 15, 3, 8,
       "30000/1001", "Main", 8, "4:3", "tt", 1},
      {"720x576i bff field pictures", 720, 576, 1, true, false, 4, 8, 3, 3, 0, 8000000, 12, 3, 8,
       "25/1", "Main", 8, "16:9", "bb", 1},
      {"720x480i converter flags", 720, 480, 1, true, false, 4, 8, 4, 2, 1, 8000000, 15, 3, 8,
       "30000/1001", "Main", 8, "4:3", "tt", 0, 352},
      // Closed groups whose leading B pictures are predicted backward only.
      {"720x480i converter flags 368", 720, 480, 1, true, false, 4, 8, 4, 2, 1, 8000000, 6, 3, 12,
       "30000/1001", "Main", 8, "4:3", "tt", 0, 368},
      // clang-format on
      {"720x576i 4:2:2", 720, 576, 2, true,   false,   6, 8,     3,   2, 1,
       25000000,         12,  3,   6, "25/1", "4:2:2", 5, "4:3", "tt"},
      {"352x288 MPEG-1", 352, 288, 1, false,  true, 0, 0,      3, 1, 1,
       1150000,          15,  3,   8, "25/1", "",   0, "11:9", ""},
  };
  for (const Case& c : cases) run_case(c);
}

#else
// A build with MVE_HD_CASES defined contains this test alone, and one without it contains the
// others, so running both sets takes two builds.
TEST(MveOracleHd, HighDefinition) {
  const Case cases[] = {
      {"1280x720p", 1280,     720, 1, true, true,         4,      4, 7,      3,
       1,           18000000, 12,  3, 4,    "60000/1001", "Main", 4, "16:9", "progressive"},
      {"1440x1080i", 1440, 1080, 1, true,   false,  4, 6,      3,   3, 1,
       25000000,     12,   3,    4, "25/1", "Main", 6, "16:9", "tt"},
      {"1920x1080i", 1920, 1080, 1, true,         false,  4, 4,      4,   3, 1,
       25000000,     15,   3,    4, "30000/1001", "Main", 4, "16:9", "tt"},
      // clang-format off
      {"1920x1080i field pictures", 1920, 1080, 1, true, false, 4, 4, 4, 3, 1, 25000000, 15, 3, 4,
       "30000/1001", "Main", 4, "16:9", "tt", 1},
      {"1440x1080i 4:2:2 High", 1440, 1080, 2, true, false, 1, 6, 3, 3, 1, 50000000, 12, 3, 4,
       "25/1", "High", 6, "16:9", "tt"},
      // clang-format on
  };
  for (const Case& c : cases) run_case(c);
}
#endif

#ifndef MVE_HD_CASES
TEST(MveOracle, PictureTypesFollowTheGroupPlan) {
  // The name is written by hand in the pattern run_case uses (size, chroma format, frames, rate
  // code). Change it together with the arguments, or a cached clip of the old kind may be read.
  Source src = ffmpeg_source("mve_352x240_1_26_4.yuv", 352, 240, 1, "30000/1001", 26);
  mve_params p = base_params(352, 240, 3000000, 4, 12, 3);
  p.flags = mve_no_scene_cut;
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src);
  ASSERT_EQ(run.error, 0);
  const std::string path = write_stream("plan", run.stream);
  std::string types;
  for (const std::string& t : ffprobe_frames(path, "pict_type")) types += t;
  EXPECT_EQ(types, "IBBPBBPBBPBPBBIBBPPBBIBBPP");
  std::filesystem::remove(path);
}

// Field prediction in frame pictures and field pictures on a source whose
// fields are moments of their own.
TEST(MveOracle, FieldMotion) {
  // M = 3 (field prediction, 16x8) and M = 1 (also dual prime).
  for (int run_index = 0; run_index < 4; ++run_index) {
    // Runs 0 to 3 are frame then field pictures with m = 3, then the same pair with m = 1.
    const int structure = run_index & 1, m = run_index < 2 ? 3 : 1;
    SCOPED_TRACE(run_index);
    Source src;
    src.next = [](int n, Picture* p) {
      if (n >= 8) return false;
      interlaced_synthetic(720, 576, 1, n, p);
      return true;
    };
    mve_params p = base_params(720, 576, 6000000, 3, 12, m);
    p.preset = 9;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
    m2.structure_mode = structure;
    mve_coding_ext coding{mve_tag_coding, nullptr, 0, -1, -1, -1, nullptr, nullptr};
    // The extensions form a chain from p.ext through m2 to coding, all locals that must outlive
    // the encode call.
    m2.next = reinterpret_cast<ext_node*>(&coding);
    p.ext = reinterpret_cast<ext_node*>(&m2);
    RunResult run = encode(p, src);
    // Here a failed ASSERT ends the whole test, so the remaining runs are skipped.
    ASSERT_EQ(run.error, 0);
    EXPECT_EQ(strict_errors("fieldmotion", run.stream), "");
    const std::string path = write_stream("fieldmotion", run.stream);
    std::vector<uint8_t> theirs = ffmpeg_decode(path, 1);
    mvdtest::decoded ours = mvdtest::decode(run.stream);
    ASSERT_EQ(ours.pictures.size(), 8u);
    const size_t frame = ours.pictures[0].size();
    ASSERT_EQ(theirs.size(), frame * 8);
    for (size_t i = 0; i < 8; ++i)
      EXPECT_GE(mvdtest::psnr(ours.pictures[i].data(), theirs.data() + i * frame, frame), 48.0)
          << i;
    std::filesystem::remove(path);
  }
}

TEST(MveOracle, PulldownFlags) {
  // 24 pictures a second coded at 29.97: two and three fields in turn.
  Source src = ffmpeg_source("mve_720x480_1_12_24.yuv", 720, 480, 1, "24000/1001", 12);
  mve_params p = base_params(720, 480, 8000000, 4, 15, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  // The source period in 27 MHz ticks: 27000000 * 1001 / 24000 = 1126125.
  mve_pulldown_ext pd{mve_tag_pulldown, nullptr, 1126125};
  m2.next = reinterpret_cast<ext_node*>(&pd);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src);
  ASSERT_EQ(run.error, 0);
  ASSERT_EQ(run.pictures.size(), 12u);
  EXPECT_EQ(ffmpeg_errors("pulldown", run.stream), "");
  const std::string path = write_stream("pulldown", run.stream);
  std::string repeat, tff;
  for (const std::string& r : ffprobe_frames(path, "repeat_pict")) repeat += r;
  for (const std::string& t : ffprobe_frames(path, "top_field_first")) tff += t;
  // A 1 marks a picture shown for three fields, a 0 one shown for two. Starting on a top field,
  // two fields leave the next picture on top, three more move it to bottom, two keep it there and
  // three bring it back, so the top-first flags run 1100 and repeat after ten fields.
  EXPECT_EQ(repeat, "010101010101");
  // The field order of each picture follows the fields shown before it.
  EXPECT_EQ(tff, "110011001100");
  std::filesystem::remove(path);
}
#endif

}  // namespace
