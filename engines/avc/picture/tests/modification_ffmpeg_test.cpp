// List modification commands in the stream: where the active lists leave
// out references of the decoder's initial lists (the group restriction in
// field pictures, count limits), ffmpeg's header trace shows exactly the
// commands the pictures recorded, and its pictures equal the
// reconstruction, so its lists are the ones the macroblocks used.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "avce_api.h"
#include "hdtk_test/media.h"
#include "motion/presearch.h"
#include "picture/picture_encoder.h"
#include "picture/stages.h"
#include "picture_fixture.h"
#include "support/decision_stage.h"

namespace {

using namespace avce_picture_test;
namespace fs = std::filesystem;

// Globals, because the callbacks and stages that fill them are plain function pointers with no
// test object. They outlive a case, so each case clears them before encoding.
std::vector<std::vector<uint8_t>> shown;
// Per picture in coding order: idc and written value of every command.
std::vector<long long> want_idc, want_value;
// Counted over both lists. The test requires it to be above zero, since otherwise two empty
// command sequences would compare equal and prove nothing.
int32_t commands = 0;

// Copies row by row because a plane's pitch may differ from its visible width. The result is
// packed luma followed by the two chroma planes, the layout of ffmpeg's raw yuv420p output, so the
// test can compare bytes directly.
void collect(avce_encoder* e, uint8_t* planes[3]) {
  std::vector<uint8_t> f;
  for (int32_t y = 0; y < e->height; ++y)
    f.insert(f.end(), planes[0] + y * e->luma_pitch, planes[0] + y * e->luma_pitch + e->width);
  for (int c = 1; c < 3; ++c)
    for (int32_t y = 0; y < e->chroma_height; ++y)
      f.insert(f.end(), planes[c] + y * e->chroma_pitch,
               planes[c] + y * e->chroma_pitch + e->chroma_width);
  shown.push_back(std::move(f));
}

// Stands in for the presearch stage: it runs the real presearch first, then notes the picture's
// commands, list 0 before list 1, the order in which the slice header carries them.
void record(avce_picture_encoder* pe) {
  me_presearch_picture(pe);
  for (int l = 0; l < (pe->slice_type == 1 ? 2 : 1); ++l)
    for (int32_t i = 0; i < pe->mod_count[l]; ++i) {
      want_idc.push_back(pe->mod_idc[l][i]);
      // For idc 0 and 1 the stream carries the difference minus one, so a recorded value of 1 is
      // expected as 0; other commands are written unchanged.
      want_value.push_back(pe->mod_idc[l][i] < 2 ? pe->mod_value[l][i] - 1 : pe->mod_value[l][i]);
      ++commands;
    }
}

int32_t deblock_off(avce_encoder*, int32_t v[3]) {
  v[0] = 1;
  v[1] = v[2] = 0;
  return 0;
}

// ffmpeg's trace of one field, in stream order, without the terminating 3s.
std::vector<long long> traced(const std::string& trace, const std::string& field) {
  std::vector<long long> v;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    // The leading space makes the name match only where a word starts in the trace line.
    if (line.find(" " + field) == std::string::npos) continue;
    // The value follows the last " = " of the line, so a line ending in " = 2" yields 2.
    const size_t eq = line.rfind(" = ");
    if (eq == std::string::npos) continue;
    const long long x = std::stoll(line.substr(eq + 3));
    if (field == "modification_of_pic_nums_idc" && x == 3) continue;
    v.push_back(x);
  }
  return v;
}

Source testsrc(const std::string& name, int frames) {
  Source s;
  fs::path f = hdtk_test::ffmpegMedia("avce_modification/" + name + ".yuv",
                                      "-f lavfi -i testsrc2=size=64x64:rate=25 -frames:v " +
                                          std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo");
  std::vector<uint8_t> bytes = hdtk_test::readFile(f);
  // Source's default size must agree with the 64x64 graph: a 4:2:0 frame is then 64 * 64 * 3 / 2 =
  // 6144 bytes. An incomplete last frame is dropped.
  const size_t n = size_t(s.width * s.height * 3 / 2);
  for (size_t off = 0; off + n <= bytes.size(); off += n)
    s.frames.emplace_back(bytes.begin() + long(off), bytes.begin() + long(off + n));
  return s;
}

// field_coding counts only when interlace is nonzero; a progressive case passes -1 to the encoder
// instead.
struct Case {
  const char* name;
  int anchor, refs, interlace, field_coding, gop;
  bool group_only;
  int word1;  // preset word 1: list-0 references of P pictures
};

class Modification : public ::testing::TestWithParam<Case> {};

// Encodes with the recording stage installed, then runs ffmpeg twice on the same file: once to
// trace the headers and compare commands, once to decode and compare pictures.
TEST_P(Modification, TraceShowsTheCommandsAndPicturesDecode) {
  const Case& c = GetParam();
  Source src = testsrc("testsrc2_64", 12);
  ASSERT_EQ(12u, src.frames.size());
  avce_encoder_param p = source_record(src);
  p.max_num_ref_frames = c.refs;
  p.anchor_distance = c.anchor;
  p.gop_length = c.gop;
  p.interlace = c.interlace;
  p.field_coding = c.interlace ? c.field_coding : -1;
  if (c.group_only) p.picture_flags |= 2;
  p.deblock_control = deblock_off;
  avce_preset preset{};
  preset.level = 3;
  preset.word1_4[0] = c.word1;
  preset.recon_picture = reinterpret_cast<void*>(&collect);
  // The parameter holds only the address, so preset must outlive the encoder.
  p.preset = reinterpret_cast<intptr_t>(&preset);
  avce_test::decision_mix = avce_test::DecisionMix{};
  avce_stages.decide_mb = avce_test::decision_stage;
  avce_stages.rc_mb_qp = avce_test::decision_qp;
  avce_stages.code_slice = slice_encode;
  avce_stages.presearch = record;
  shown.clear();
  want_idc.clear();
  want_value.clear();
  commands = 0;
  std::vector<uint8_t> stream;
  {
    // The encoder lives in its own scope because pictures still waiting reach the callback at its
    // destruction; shown is complete only afterwards.
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    for (const Unit& u : code_single(enc.e))
      stream.insert(stream.end(), u.bytes.begin(), u.bytes.end());
  }
  // The stage table is global, so the defaults are put back for later tests, after the encoder
  // that used the replacements is gone.
  avce_stages = avce_default_stages();
  ASSERT_EQ(12u, shown.size());
  EXPECT_GT(commands, 0);
  fs::path file = hdtk_test::mediaDir() / "avce_modification" / (std::string(c.name) + ".264");
  hdtk_test::writeFileAtomic(file, stream);
  const std::string q = hdtk_test::shellQuote(file.string());
  std::string trace;
  // Stream copy passes the headers through the trace filter without decoding. The trace is log
  // output on stderr, hence the redirection into the captured text.
  ASSERT_EQ(0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -i " + q +
                                         " -c copy -bsf:v trace_headers -f null - 2>&1",
                                     &trace));
  const std::vector<long long> idc = traced(trace, "modification_of_pic_nums_idc");
  std::vector<long long> value = traced(trace, "abs_diff_pic_num_minus1");
  const std::vector<long long> lt = traced(trace, "long_term_pic_num");
  value.insert(value.end(), lt.begin(), lt.end());  // no long-term references are made
  EXPECT_EQ(want_idc, idc);
  EXPECT_EQ(want_value, value);
  fs::path yuv = file;
  yuv.replace_extension(".out.yuv");
  std::string out;
  ASSERT_EQ(0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -y -v error -xerror -i " + q +
                                         " -f rawvideo -pix_fmt yuv420p " +
                                         hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                                     &out))
      << out;
  std::vector<uint8_t> decoded = hdtk_test::readFile(yuv);
  fs::remove(yuv);
  const size_t frame = shown[0].size();
  // Checked before the loop, which reads decoded at i * frame without a bounds check of its own.
  ASSERT_EQ(shown.size() * frame, decoded.size());
  for (size_t i = 0; i < shown.size(); ++i)
    EXPECT_TRUE(std::equal(shown[i].begin(), shown[i].end(), decoded.begin() + long(i * frame)))
        << "frame " << i;
}

const Case kCases[] = {
    {"group_fields_p", 1, 3, 1, 1, 4, true, 0},
    {"group_fields_b", 3, 3, 1, 1, 6, true, 0},
    {"group_fields_bottom_first", 1, 3, 2, 1, 4, true, 0},
    {"group_frames_b", 2, 3, 0, 0, 4, true, 0},
};

// The name serves as both test name and stream file name, so it must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, Modification, ::testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

}  // namespace
