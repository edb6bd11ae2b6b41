// Whole streams from the picture encoders (I_PCM pictures of the tests' own
// slices, or the engine's slice stage and default decision with either
// entropy coder), read back by ffmpeg: the decoded frames equal the source
// (the engine's: its reconstructed pictures) in display order, the picture
// types and field flags are as coded, and the delimiter and timing SEI carry
// the values of the picture control.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "avce_api.h"
#include "hdtk_test/media.h"
#include "lavfi_source.h"
#include "picture_fixture.h"
#include "support/shown_pictures.h"

namespace {

using namespace avce_picture_test;
namespace fs = std::filesystem;

Source ffmpeg_source(const std::string& name, const std::string& lavfi, int frames) {
  return lavfi_source("avce_picture/" + name + ".yuv", lavfi, frames);
}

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

struct Case {
  const char* name;
  const char* lavfi;
  int interlace;
  int anchor;
  int mbaff = 0;  // frame pictures of an interlaced stream, MBAFF
  // The engine's own slice stage and default decision instead of the
  // tests' I_PCM slices, with CAVLC (1) or CABAC (2).
  int engine_slices = 0;
};

// Failures name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PictureDecode : public ::testing::TestWithParam<Case> {};

TEST_P(PictureDecode, DecodesToTheSource) {
  const Case& c = GetParam();
  Source src = ffmpeg_source(c.name, c.lavfi, 10);
  ASSERT_EQ(10u, src.frames.size());
  avce_encoder_param p = source_record(src);
  p.interlace = c.interlace;
  p.field_coding = c.interlace && !c.mbaff ? 1 : c.mbaff ? 0 : -1;
  if (c.mbaff) p.mbaff = 1;
  p.anchor_distance = c.anchor;
  p.gop_length = 6;
  p.sei_flags = 6;
  p.sps_repeat = 2;
  p.pps_repeat = 2;
  std::optional<PcmStage> stage;
  avce_preset preset{};
  avce_test::shown.clear();
  if (c.engine_slices) {
    p.cabac = c.engine_slices == 2;
    // The decision of the default level codes with loss.
    preset.level = 3;
    preset.recon_picture = reinterpret_cast<void*>(&avce_test::collect);
    p.preset = reinterpret_cast<intptr_t>(&preset);
  } else {
    stage.emplace();
  }
  std::vector<Unit> units;
  int64_t fd = 0, dts_offset = 0;
  {
    // The last reconstructed pictures come out as the encoder closes.
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    units = code_single(enc.e);
    fd = enc.e->field_duration;
    dts_offset = enc.e->dts_offset;
  }
  std::vector<uint8_t> stream;
  for (const Unit& u : units) stream.insert(stream.end(), u.bytes.begin(), u.bytes.end());
  fs::path file = hdtk_test::mediaDir() / "avce_picture" / (std::string(c.name) + ".264");
  hdtk_test::writeFileAtomic(file, stream);
  const std::string q = hdtk_test::shellQuote(file.string());

  fs::path yuv = file;
  yuv.replace_extension(".out.yuv");
  std::string out;
  ASSERT_EQ(0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -y -v error -xerror "
                                     "-err_detect +bitstream+buffer+explode -i " +
                                         q + " -f rawvideo -pix_fmt yuv420p " +
                                         hdtk_test::shellQuote(yuv.string()) + " 2>&1",
                                     &out))
      << out;
  std::vector<uint8_t> decoded = hdtk_test::readFile(yuv);
  fs::remove(yuv);
  const std::vector<std::vector<uint8_t>>& want = c.engine_slices ? avce_test::shown : src.frames;
  ASSERT_EQ(src.frames.size(), want.size());
  const size_t n = want[0].size();
  ASSERT_EQ(want.size() * n, decoded.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_TRUE(std::equal(want[i].begin(), want[i].end(), decoded.begin() + long(i * n)))
        << "frame " << i;

  std::string probe;
  ASSERT_EQ(0,
            hdtk_test::runCommand("ffprobe -v error -show_entries frame=pict_type,interlaced_frame,"
                                  "top_field_first -of csv=p=0 " +
                                      q,
                                  &probe));
  std::istringstream lines(probe);
  std::string line, types;
  while (std::getline(lines, line)) {
    // ffprobe lists the entries in its own order: find the type letter.
    std::istringstream f(line);
    std::string a, b, d;
    std::getline(f, a, ',');
    std::getline(f, b, ',');
    std::getline(f, d, ',');
    for (const std::string& s : {a, b, d})
      if (s == "I" || s == "P" || s == "B") types += s;
    if (c.interlace) {
      // interlaced_frame 1, and top_field_first as the field order.
      EXPECT_EQ(c.interlace == 1 ? ",1,1" : ",1,0", line.substr(line.size() - 4)) << line;
    }
  }
  ASSERT_EQ(10u, types.size()) << probe;
  EXPECT_EQ('I', types[0]);
  EXPECT_EQ(c.anchor > 1, types.find('B') != std::string::npos) << types;

  std::string trace;
  ASSERT_EQ(0, hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -i " + q +
                                         " -c copy -bsf:v trace_headers -f null - 2>&1",
                                     &trace));
  std::vector<long long> aud = values_of(trace, "primary_pic_type");
  std::vector<long long> cpb = values_of(trace, "cpb_removal_delay");
  std::vector<long long> dpb = values_of(trace, "dpb_output_delay");
  ASSERT_EQ(units.size(), aud.size());
  ASSERT_EQ(units.size(), cpb.size());
  ASSERT_EQ(units.size(), dpb.size());
  long long last_bp = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const long long coding_count = units[i].dts / fd + dts_offset;
    if (units[i].offsets[0]) last_bp = coding_count;  // an SPS opens a buffering period
    EXPECT_EQ(coding_count - last_bp, cpb[i]) << i;
    EXPECT_EQ(units[i].pts / fd + dts_offset - coding_count, dpb[i]) << i;
  }
  EXPECT_EQ(0, aud[0]);
  if (c.anchor > 1) {
    EXPECT_EQ(2, dpb[0]);
  }
}

const Case kCases[] = {
    {"progressive_b", "testsrc2=size=64x64:rate=30000/1001", 0, 3},
    {"progressive_p", "testsrc2=size=64x64:rate=30000/1001", 0, 1},
    {"fields_top_first_b", "testsrc2=size=64x64:rate=30000/1001", 1, 3},
    {"fields_bottom_first", "testsrc2=size=64x64:rate=30000/1001", 2, 1},
    {"black", "color=black:size=64x64:rate=25", 0, 3},
    {"mbaff_frames_b", "testsrc2=size=64x64:rate=30000/1001", 1, 3, 1},
    {"engine_slices_cavlc_b", "testsrc2=size=64x64:rate=30000/1001", 0, 3, 0, 1},
    {"engine_slices_cabac_b", "testsrc2=size=64x64:rate=30000/1001", 0, 3, 0, 2},
    {"engine_slices_cabac_fields", "testsrc2=size=64x64:rate=30000/1001", 2, 3, 0, 2},
    {"engine_slices_cabac_mbaff_b", "testsrc2=size=64x64:rate=30000/1001", 1, 3, 1, 2},
};

INSTANTIATE_TEST_SUITE_P(Streams, PictureDecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
