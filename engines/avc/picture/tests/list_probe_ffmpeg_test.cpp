// Streams whose macroblocks predict from the pictures our reference lists
// name, read back by ffmpeg: its frames equal the reconstructed pictures
// the engine's callback sees, in the same order and number, so the marking,
// the initial lists, the field ties and the weights agree with a decoder's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "avce_api.h"
#include "hdtk_test/media.h"
#include "lavfi_source.h"
#include "picture_fixture.h"
#include "support/list_probe_stage.h"
#include "support/shown_pictures.h"

namespace {

using namespace avce_picture_test;
using avce_test::collect;
using avce_test::shown;
namespace fs = std::filesystem;

// Frames the callback saw, each the visible picture in planar order.
int32_t no_filter(avce_encoder*, int32_t v[3]) {
  v[0] = 1;  // disable_deblocking_filter_idc
  v[1] = v[2] = 0;
  return 0;
}

int32_t mono_input(avce_encoder* e, uint8_t* planes[3], int32_t index) {
  auto* s = static_cast<Source*>(e->user);
  if (index >= int32_t(s->frames.size())) return 0;
  const uint8_t* f = s->frames[size_t(index)].data();
  for (int32_t y = 0; y < s->height; ++y)
    std::memcpy(planes[0] + y * e->luma_pitch, f + y * s->width, size_t(s->width));
  return 1;
}

struct ProbeStage {
  ProbeStage() { avce_stages.code_slice = avce_test::list_probe_stage; }
  ~ProbeStage() { avce_stages = avce_default_stages(); }
};

Source ffmpeg_source(const std::string& name, const std::string& lavfi, int frames) {
  return lavfi_source("avce_probe/" + name + ".yuv", lavfi, frames);
}

// Combed frames (the fields far apart) and smooth ones by turns, so that
// the frame/field decision alternates.
Source alternating_source(int frames, int height) {
  Source s;
  s.height = height;
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> f(size_t(s.width * s.height * 3 / 2), 128);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        f[size_t(y * s.width + x)] =
            uint8_t(i % 2 == 0 ? (y % 2 ? 200 : 40) + x % 7 : 60 + 2 * x + y + 3 * i);
    s.frames.push_back(f);
  }
  return s;
}

struct Case {
  const char* name;
  const char* lavfi;  // null: the alternating source
  int frames;
  int refs;
  int anchor;
  int interlace = 0;     // 0 progressive, 1 top field first, 2 bottom field first
  int field_coding = 0;  // 1 fields, 0 frames, -1 by content
  int mbaff = 0;
  int weighted = 0;  // weighted_pred_flag
  int bipred = 0;    // weighted_bipred_idc
  int idr = 0;       // IDR interval in batches
  int gop = 8;
  bool mono = false;
  int height = 64;  // of the alternating source; below 64 the callback's pictures are cropped
  int offset = 0;   // left and top crop (ffmpeg applies it exactly with -flags unaligned)
};

class ListProbe : public ::testing::TestWithParam<Case> {};

TEST_P(ListProbe, DecoderFramesEqualTheCallbacksPictures) {
  const Case& c = GetParam();
  Source src =
      c.lavfi ? ffmpeg_source(c.name, c.lavfi, c.frames) : alternating_source(c.frames, c.height);
  ASSERT_EQ(size_t(c.frames), src.frames.size());
  if (c.mono)
    for (auto& f : src.frames) f.resize(size_t(src.width * src.height));
  avce_encoder_param p = source_record(src);
  p.max_num_ref_frames = c.refs;
  p.anchor_distance = c.anchor;
  p.gop_length = c.gop;
  p.idr_interval = c.idr;
  p.interlace = c.interlace;
  p.field_coding = c.interlace ? c.field_coding : -1;
  p.mbaff = c.mbaff;
  p.weighted_pred = c.weighted;
  p.weighted_bipred_idc = c.bipred;
  p.deblock_control = no_filter;
  p.offset_x = p.offset_y = c.offset;
  if (c.mono) {
    p.profile_idc = 100;
    p.chroma_format_idc = 0;
    p.input_picture = mono_input;
  }
  avce_preset preset{};
  preset.level = 3;
  preset.word1_4[0] = preset.word1_4[1] = preset.word1_4[2] = 1;
  preset.word6_24[1] = preset.word6_24[2] = 1;
  preset.recon_picture = reinterpret_cast<void*>(&collect);
  p.preset = reinterpret_cast<intptr_t>(&preset);
  ProbeStage stage;
  shown.clear();
  std::vector<uint8_t> stream;
  int32_t width = 0, height = 0;
  {
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    width = enc.e->width;
    height = enc.e->height;
    for (const Unit& u : code_single(enc.e))
      stream.insert(stream.end(), u.bytes.begin(), u.bytes.end());
  }  // the rest of the pictures leave at destruction
  ASSERT_EQ(size_t(c.frames), shown.size());
  fs::path file = hdtk_test::mediaDir() / "avce_probe" / (std::string(c.name) + ".264");
  hdtk_test::writeFileAtomic(file, stream);
  fs::path yuv = file;
  yuv.replace_extension(".out.yuv");
  std::string out;
  ASSERT_EQ(0, hdtk_test::runCommand(
                   "ffmpeg -hide_banner -nostdin -y -v error -xerror -flags unaligned -i " +
                       hdtk_test::shellQuote(file.string()) + " -f rawvideo -pix_fmt yuv420p " +
                       hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                   &out))
      << out;
  std::vector<uint8_t> decoded = hdtk_test::readFile(yuv);
  fs::remove(yuv);
  // ffmpeg gives a monochrome stream grey chroma planes: the luma is compared.
  const size_t n = shown[0].size();
  const size_t frame_bytes = size_t(width * height) * 3 / 2;
  ASSERT_EQ(c.mono ? size_t(width * height) : frame_bytes, n);
  ASSERT_EQ(shown.size() * frame_bytes, decoded.size());
  int bad = 0;
  for (size_t i = 0; i < shown.size() && bad < 3; ++i)
    if (!std::equal(shown[i].begin(), shown[i].end(), decoded.begin() + long(i * frame_bytes))) {
      ADD_FAILURE() << "frame " << i;
      ++bad;
    }
}

const char* kTestsrc = "testsrc2=size=64x64:rate=25";
const char* kFade = "testsrc2=size=64x64:rate=25,fade=in:0:20";

const Case kCases[] = {
    {"p_refs1", kTestsrc, 10, 1, 1},
    {"p_refs2", kTestsrc, 10, 2, 1},
    {"p_refs3", kTestsrc, 10, 3, 1},
    {"p_refs4", kTestsrc, 12, 4, 1},
    {"b_refs2", kTestsrc, 13, 2, 3},
    {"b_refs4", kTestsrc, 13, 4, 3, 0, 0, 0, 0, 0, 0, 16},
    {"frame_num_wrap", kTestsrc, 40, 3, 2, 0, 0, 0, 0, 0, 0, 24},
    {"idr_every_two_batches", kTestsrc, 20, 2, 2, 0, 0, 0, 0, 0, 2, 4},
    {"fields_top_first_b", kTestsrc, 13, 2, 3, 1, 1},
    {"fields_bottom_first_p", kTestsrc, 10, 3, 1, 2, 1},
    {"fields_bottom_first_b", kTestsrc, 13, 2, 3, 2, 1},
    {"frames_and_fields", nullptr, 14, 2, 2, 1, -1},
    {"frames_and_fields_bottom_first", nullptr, 14, 3, 1, 2, -1},
    {"cropped_b", nullptr, 10, 2, 2, 0, 0, 0, 0, 0, 0, 8, false, 40, 8},
    {"mbaff", kTestsrc, 13, 2, 3, 1, 0, 1},
    {"mbaff_bottom_first_p", kTestsrc, 10, 3, 1, 2, 0, 1},
    {"explicit_weights_fade", kFade, 16, 3, 3, 0, 0, 0, 1, 1},
    {"explicit_weights_fields", kFade, 13, 2, 3, 1, 1, 0, 1, 1},
    {"explicit_weights_mbaff", kFade, 13, 2, 2, 1, 0, 1, 1, 1},
    {"implicit_weights", kTestsrc, 13, 2, 3, 0, 0, 0, 0, 2},
    {"implicit_weights_fields", kTestsrc, 13, 2, 3, 1, 1, 0, 0, 2},
    {"monochrome_weights", kFade, 13, 2, 3, 0, 0, 0, 1, 1, 0, 8, true},
};

INSTANTIATE_TEST_SUITE_P(Streams, ListProbe, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
