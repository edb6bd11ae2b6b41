// CamProbe on written clips: the vendor records, the stereo configuration and
// damaged boxes. Each call loads and unloads the library as its callers do.
#include "camprobe/cam_probe.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>

#include "cam_library.h"
#include "clip_writer.h"
#include "media_tools.h"

namespace {

// Returns the path so that a call can be nested directly in ProbeClip.
std::string Write(const std::string& name, const Bytes& b) {
  std::string path = TestDataDir() + "/" + name;
  WriteAll(path, b);
  return path;
}

// format is compared with out[3] and extra with out[4]. name becomes part of both the file name
// and the gtest name, so it must be unique and hold only letters, digits and underscores.
struct VendorCase {
  const char* name;
  VendorSpec vendor;
  bool mvcc;
  int32_t format, extra;
};

VendorSpec V(uint8_t attribute, uint16_t left, uint16_t right) {
  VendorSpec v;
  v.attribute = attribute;
  v.left = left;
  v.right = right;
  return v;
}

// Read in hex, the expected formats split in two. The low digit is B without an mvcC and C with
// one. The high digit is 1 for no parts, 2 for left only, 3 for right only and 4 for both, plus 8
// when the attribute is 1: left only with the attribute gives 0xAB. No case sets extra, so 0x1234
// relies on the default in VendorSpec.
std::vector<VendorCase> VendorCases() {
  VendorSpec no_stereo;
  no_stereo.stereo = 0;
  VendorSpec bad_pifo;
  // A wrong kind inside pifo must have the same effect as no pifo at all: sifo and satt are then
  // ignored as well, leaving 11 and 0.
  bad_pifo.pifo_kind = 0x1105;
  VendorSpec no_pifo;
  no_pifo.pifo_type = "xxxx";
  VendorSpec no_sifo;
  // Without sifo, the satt that follows must not change the format either.
  no_sifo.sifo = false;
  return {
      {"left_only_attribute", V(1, 5, 0), false, 0xAB, 0x1234},
      {"no_parts", V(0, 0, 0), false, 0x1B, 0x1234},
      {"right_only", V(0, 0, 7), false, 0x3B, 0x1234},
      {"both_parts_mvc", V(1, 3, 4), true, 0xCC, 0x1234},
      {"stereo_flag_clear", no_stereo, false, 11, 0x1234},
      {"pifo_kind_wrong", bad_pifo, false, 11, 0},
      {"sifo_without_pifo", no_pifo, false, 11, 0},
      {"satt_without_sifo", no_sifo, false, 11, 0},
  };
}

class CamProbeVendor : public ::testing::TestWithParam<VendorCase> {};

TEST_P(CamProbeVendor, FormatCodeAndExtra) {
  const VendorCase& c = GetParam();
  ClipRecipe layout;
  layout.mvcc = c.mvcc;
  CamResult r = ProbeClip(
      Write(std::string("cam_") + c.name + ".mp4", WithVendorBoxes(MinimalClip(layout), c.vendor)));
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(r.out[0], 1920);
  EXPECT_EQ(r.out[1], 1080);
  EXPECT_EQ(r.out[2], 0);
  EXPECT_EQ(r.out[3], c.format);
  EXPECT_EQ(r.out[4], c.extra);
}

INSTANTIATE_TEST_SUITE_P(Table, CamProbeVendor, ::testing::ValuesIn(VendorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The mvcC box alone turns 11 into 12, with no vendor records present. Width 1440 differs from the
// recipe's usual 1920, which shows that the value is read from the clip.
TEST(CamProbe, PlainClipsWithAndWithoutStereo) {
  for (bool mvcc : {false, true}) {
    ClipRecipe layout;
    layout.mvcc = mvcc;
    layout.width = 1440;
    CamResult r = ProbeClip(Write("cam_plain.mp4", MinimalClip(layout)));
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(r.out[0], 1440);
    EXPECT_EQ(r.out[3], mvcc ? 12 : 11);
    EXPECT_EQ(r.out[4], 0);
  }
}

// Damaged lengths inside an 'esds' drop only the audio entry.
TEST(CamProbe, DamagedAudioDescriptorKeepsTheVideo) {
  ClipRecipe layout;
  // The descriptor's true length is 21, so 100 claims bytes far past the end of the box.
  layout.esds_length = 100;
  EXPECT_EQ(ProbeClip(Write("cam_esds.mp4", MinimalClip(layout))).rc, 1);
}

// CamProbe clears its own word: a failure does not stick to the next call.
TEST(CamProbe, EachCallStartsClean) {
  std::string lib = std::string(HDTK_BINARY_DIR) + "/bin/CamProbe.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  auto fn = reinterpret_cast<CamProbeFn>(dlsym(h, "CamProbe"));
  int32_t o[5];
  std::string good = Write("cam_good.mp4", MinimalClip({}));
  EXPECT_EQ(fn(reinterpret_cast<const SourceFileGroup*>("/nonexistent.mp4"), nullptr, &o[0], &o[1],
               &o[2], &o[3], &o[4]),
            -3);
  EXPECT_EQ(fn(reinterpret_cast<const SourceFileGroup*>(good.c_str()), nullptr, &o[0], &o[1], &o[2],
               &o[3], &o[4]),
            1);
  dlclose(h);
}

struct BadClip {
  const char* name;
  Bytes bytes;
  int32_t rc;
};

// Each clip is damaged in one place, mostly by patching a copy of a good one, so a wrong result
// points at a single check.
std::vector<BadClip> BadClips() {
  ClipRecipe mp4v;
  mp4v.video_entry = "mp4v";
  ClipRecipe huge_stsz;
  // Track still writes only three sizes, so the stated count runs far past the stsz box.
  huge_stsz.stsz_count = 0x7FFFFFFF;
  Bytes good = MinimalClip({});
  Bytes nonprintable = good;
  nonprintable[4] = 0x01;
  // The cut falls inside the closing mdat, whose stated size then reaches 10 bytes past the end of
  // the file.
  Bytes truncated(good.begin(), good.end() - 10);
  Bytes box_past_end = good;
  box_past_end[3] += 1;  // ftyp one byte longer than it is: the walk loses step
  Bytes huge_box = good;
  // Raises the top byte of the ftyp size, making it 0x7F000018, about 2 GB.
  huge_box[0] = 0x7F;
  Bytes large_size = good;  // 64-bit size beyond the file
  // In the garbage case the type reads as printable 'AAAA', so it is the size, 0x41414141 in a
  // file of 5000 bytes, that cannot hold.
  return {
      {"empty", {}, -8},
      {"garbage", Bytes(5000, 0x41), -8},
      {"mp4v_video", MinimalClip(mp4v), -8},
      {"no_video",
       [] {
         Bytes ftyp = BoxOf("ftyp", Cat({Bytes{'i', 's', 'o', 'm'}, Be32(0)}));
         return Cat({ftyp, BoxOf("moov", BoxOf("mvhd", Bytes(100, 0)))});
       }(),
       -8},
      {"nonprintable_first_type", nonprintable, -8},
      {"truncated", truncated, -8},
      {"box_past_end", box_past_end, -8},
      {"box_larger_than_file", huge_box, -8},
      {"stsz_count_beyond_box", MinimalClip(huge_stsz), -8},
      {"short_header", Bytes{0, 0, 0}, -8},
  };
}

class CamProbeBadInput : public ::testing::TestWithParam<BadClip> {};

TEST_P(CamProbeBadInput, GivesItsResultCode) {
  const BadClip& c = GetParam();
  CamResult r = ProbeClip(Write(std::string("cam_bad_") + c.name, c.bytes));
  EXPECT_EQ(r.rc, c.rc);
  // ProbeClip fills the values with -1 before the call, so zeros here prove that CamProbe itself
  // clears them on failure.
  for (int32_t v : r.out) EXPECT_EQ(v, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, CamProbeBadInput, ::testing::ValuesIn(BadClips()),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that cannot be opened gives -3, distinct from the -8 for damaged content.
TEST(CamProbeBadInput, MissingFile) {
  EXPECT_EQ(ProbeClip(TestDataDir() + "/no_such_clip.mp4").rc, -3);
}

}  // namespace
