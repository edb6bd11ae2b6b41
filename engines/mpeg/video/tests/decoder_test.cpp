// The decoder's step call, display order, header handling and bad input,
// on small streams kept beside the fuzz target (made by ffmpeg, 48x32).
#include <gtest/gtest.h>

#include <random>

#include "stream_util.h"
#include "support/resume_stack.h"
#include "synth_stream.h"

namespace {

std::vector<uint8_t> seed(const char* name) {
  return mvdtest::read_file(std::string(HDTK_SOURCE_DIR) +
                            "/engines/mpeg/video/tests/fuzz_corpus/" + name);
}

// Offset of the n-th start code 00 00 01 `code` (or -1).
long find_code(const std::vector<uint8_t>& b, uint8_t code, int n = 0) {
  for (size_t i = 0; i + 3 < b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code && n-- == 0) return long(i);
  return -1;
}

mvdtest::decoded decode_no_end(const std::vector<uint8_t>& bytes) {
  mvdtest::decoded out;
  mvdtest::g_target = &out;
  mvd_params params{};
  params.picture_out = mvdtest::on_picture;
  mvd_instance* inst = mvd_initialize(&params);
  inst->head.data = bytes.data();
  inst->head.length = int32_t(bytes.size());
  mvd_decode(inst);
  inst->head.length = 0;
  mvd_decode(inst);
  out.flags = inst->head.flags;
  mvd_deinitialize(inst);
  mvdtest::g_target = nullptr;
  return out;
}

TEST(Decoder, DisplayOrderAndTheLastReferenceAfterSequenceEnd) {
  auto bytes = seed("seed_m2.m2v");  // I B B I I in display order
  mvdtest::decoded d = mvdtest::decode(bytes, 0, 0);
  ASSERT_EQ(d.pictures.size(), 5u);
  EXPECT_EQ(d.types.front(), 1);
  for (size_t i = 0; i < d.times.size(); ++i) EXPECT_EQ(d.times[i], int64_t(i) * 1080000);
  for (int f : d.fields) EXPECT_EQ(f, 2);
  // Without a sequence end code the input ends inside the last picture,
  // which is then not completed: the reference before it stays inside too.
  EXPECT_EQ(decode_no_end(bytes).pictures.size(), 3u);
}

TEST(Decoder, GarbageBeforeTheFirstSequenceHeaderIsSkipped) {
  auto bytes = seed("seed_m1.m2v");
  std::vector<uint8_t> dirty = {0, 0, 1, 0,    0x12, 0x34, 0, 0, 1, 0xB8,
                                1, 2, 3, 0xFF, 0,    0,    1, 1, 9};
  dirty.insert(dirty.end(), bytes.begin(), bytes.end());
  mvdtest::decoded a = mvdtest::decode(bytes), b = mvdtest::decode(dirty);
  ASSERT_EQ(a.pictures.size(), b.pictures.size());
  for (size_t i = 0; i < a.pictures.size(); ++i) EXPECT_EQ(a.pictures[i], b.pictures[i]);
}

TEST(Decoder, EmptyStepEndsInputAndLaterStepsTakeEverything) {
  mvd_params params{};
  mvd_instance* inst = mvd_initialize(&params);
  inst->head.data = nullptr;
  inst->head.length = 0;
  EXPECT_EQ(mvd_decode(inst), 0);
  EXPECT_TRUE(inst->head.flags & io_end);
  auto bytes = seed("seed_m1.m2v");
  inst->head.data = bytes.data();
  inst->head.length = int32_t(bytes.size());
  EXPECT_EQ(mvd_decode(inst), int32_t(bytes.size()));
  EXPECT_EQ(inst->head.length, 0);
  EXPECT_EQ(inst->head.data, bytes.data() + bytes.size());
  EXPECT_EQ(inst->pictures_out, 0);
  mvd_deinitialize(inst);
  mvd_deinitialize(nullptr);
}

TEST(Decoder, InputCallbackGivesTheSamePictures) {
  static std::vector<uint8_t> bytes;
  static size_t at;
  bytes = seed("seed_il.m2v");
  bytes.insert(bytes.end(), {0, 0, 1, 0xB7});
  at = 0;
  mvdtest::decoded viaCallback;
  mvdtest::g_target = &viaCallback;
  mvd_params params{};
  params.picture_out = mvdtest::on_picture;
  params.input = [](void* p) {
    auto* inst = static_cast<mvd_instance*>(p);
    size_t n = std::min<size_t>(37, bytes.size() - at);
    inst->head.data = bytes.data() + at;
    inst->head.length = int32_t(n);
    at += n;
  };
  mvd_instance* inst = mvd_initialize(&params);
  inst->head.data = bytes.data();
  inst->head.length = 10;
  at = 10;
  mvd_decode(inst);
  EXPECT_TRUE(inst->head.flags & io_end);
  mvd_deinitialize(inst);
  mvdtest::decoded whole = mvdtest::decode(seed("seed_il.m2v"));
  ASSERT_EQ(viaCallback.pictures.size(), whole.pictures.size());
  for (size_t i = 0; i < whole.pictures.size(); ++i)
    EXPECT_EQ(viaCallback.pictures[i], whole.pictures[i]);
}

TEST(Decoder, DeinitializeOrResyncWhileSuspended) {
  auto bytes = seed("seed_422.m2v");
  for (int resync = 0; resync < 2; ++resync) {
    mvdtest::decoded out;
    mvdtest::g_target = &out;
    mvd_params params{};
    params.picture_out = mvdtest::on_picture;
    mvd_instance* inst = mvd_initialize(&params);
    inst->head.data = bytes.data();
    inst->head.length = int32_t(bytes.size() / 2);  // stops inside a picture
    mvd_decode(inst);
    if (resync) {
      inst->head.flags |= io_time_given;
      mvd_resync(inst);
      EXPECT_EQ(inst->head.flags & 0x43u, 0u);
      // Decoding restarts at the next sequence header: the whole stream again.
      inst->head.data = bytes.data();
      inst->head.length = int32_t(bytes.size());
      mvd_decode(inst);
      static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
      inst->head.data = kEnd;
      inst->head.length = 4;
      mvd_decode(inst);
      EXPECT_GE(out.pictures.size(), 5u);
    }
    mvd_deinitialize(inst);  // frees the suspended stack (checked under asan)
    mvdtest::g_target = nullptr;
  }
}

// Patches a 4-bit field of the sequence header: frame_rate_code.
std::vector<uint8_t> with_frame_rate_code(std::vector<uint8_t> b, int code) {
  long s = find_code(b, 0xB3);
  b[size_t(s) + 7] = uint8_t((b[size_t(s) + 7] & 0xF0) | code);
  return b;
}

TEST(Decoder, FramePeriodByFrameRateCode) {
  struct rate_case {
    int code;
    int32_t period;
  };
  for (rate_case c : {rate_case{1, 1126125}, rate_case{3, 1080000}, rate_case{4, 900900},
                      rate_case{8, 450000}, rate_case{12, 27000000}}) {
    mvdtest::decoded d = mvdtest::decode(with_frame_rate_code(seed("seed_m1.m2v"), c.code));
    ASSERT_FALSE(d.pictures.empty());
    EXPECT_EQ(d.pub.frame_period, c.period) << c.code;
  }
}

TEST(Decoder, FrameRateCodeZeroIsRefused) {
  mvdtest::decoded d = mvdtest::decode(with_frame_rate_code(seed("seed_m2.m2v"), 0));
  EXPECT_TRUE(d.pictures.empty());
  EXPECT_EQ(d.error, mvd_error_frame_rate);
  EXPECT_TRUE(d.flags & io_end);
}

TEST(Decoder, ProfileAndLevelFromTheSequenceExtension) {
  struct pl_case {
    int indication, profile, level;
  };
  for (pl_case c : {pl_case{72, 4, 8}, pl_case{130, 6, 4}, pl_case{0, 0, 0}, pl_case{88, 5, 8}}) {
    auto b = seed("seed_m2.m2v");
    // Every sequence header of the stream carries a sequence extension.
    for (int n = 0; find_code(b, 0xB3, n) >= 0; ++n) {
      size_t e = 0;
      long sh = find_code(b, 0xB3, n);
      for (size_t i = size_t(sh); i + 4 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB5) {
          e = i + 4;
          break;
        }
      b[e] = uint8_t((b[e] & 0xF0) | (c.indication >> 4));
      b[e + 1] = uint8_t((b[e + 1] & 0x0F) | ((c.indication & 15) << 4));
    }
    mvdtest::decoded d = mvdtest::decode(b);
    ASSERT_FALSE(d.pictures.empty());
    EXPECT_EQ(d.pub.profile, c.profile) << c.indication;
    EXPECT_EQ(d.pub.level, c.level) << c.indication;
    EXPECT_EQ(d.pub.mpeg_version, 2);
  }
  mvdtest::decoded m1 = mvdtest::decode(seed("seed_m1.m2v"));
  EXPECT_EQ(m1.pub.mpeg_version, 1);
}

// A second sequence (header repeated at the end) that grows the picture or
// changes the chroma format ends the stream with its own error code, after
// the pictures of the first geometry.
TEST(Decoder, LaterSequenceHeaderMayNotGrowTheFrameStores) {
  auto base = seed("seed_m2.m2v");
  size_t first_gop = size_t(find_code(base, 0xB8));
  std::vector<uint8_t> header(base.begin(), base.begin() + long(first_gop));
  struct change {
    const char* what;
    int width, height, chroma;
  };
  for (change c :
       {change{"wider", 64, 32, 1}, change{"taller", 48, 64, 1}, change{"422", 48, 32, 2}}) {
    std::vector<uint8_t> h2 = header;
    h2[4] = uint8_t(c.width >> 4);
    h2[5] = uint8_t(((c.width & 15) << 4) | (c.height >> 8));
    h2[6] = uint8_t(c.height & 0xFF);
    size_t e = size_t(find_code(h2, 0xB5)) + 4;
    h2[e + 1] = uint8_t((h2[e + 1] & ~0x06) | (c.chroma << 1));
    std::vector<uint8_t> s = base;
    s.insert(s.end(), h2.begin(), h2.end());
    s.insert(s.end(), base.begin() + long(first_gop), base.end());
    mvdtest::decoded d = mvdtest::decode(s);
    EXPECT_EQ(d.error, mvd_error_geometry_changed) << c.what;
    EXPECT_TRUE(d.flags & io_end);
    EXPECT_EQ(d.pictures.size(), 4u) << c.what;  // the last reference needs a sequence end
  }
  // The same geometry again is fine.
  std::vector<uint8_t> s = base;
  s.insert(s.end(), header.begin(), header.end());
  s.insert(s.end(), base.begin() + long(first_gop), base.end());
  mvdtest::decoded d = mvdtest::decode(s);
  EXPECT_EQ(d.error, 0);
  EXPECT_EQ(d.pictures.size(), 10u);
}

TEST(Decoder, UserDataReachesTheHookCutTo4096) {
  static std::vector<int> lengths;
  lengths.clear();
  auto base = seed("seed_m2.m2v");
  size_t gop = size_t(find_code(base, 0xB8));
  std::vector<uint8_t> s(base.begin(), base.begin() + long(gop));
  s.insert(s.end(), {0, 0, 1, 0xB2});
  for (int i = 0; i < 5000; ++i) s.push_back(uint8_t('a' + i % 26));
  s.insert(s.end(), base.begin() + long(gop), base.end());
  mvd_user_data_hooks hooks{100, nullptr,
                            [](mvd_instance* inst) { lengths.push_back(inst->head.length); },
                            nullptr, nullptr};
  mvdtest::decoded out;
  mvdtest::g_target = &out;
  mvd_params params{};
  params.ext = reinterpret_cast<ext_node*>(&hooks);
  params.picture_out = mvdtest::on_picture;
  mvd_instance* inst = mvd_initialize(&params);
  inst->head.data = s.data();
  inst->head.length = int32_t(s.size());
  mvd_decode(inst);
  mvd_deinitialize(inst);
  mvdtest::g_target = nullptr;
  EXPECT_EQ(lengths, (std::vector<int>{4096}));
  // Without a hook the user data is skipped and the pictures are the same.
  mvdtest::decoded plain = mvdtest::decode(base), skipped = mvdtest::decode(s);
  ASSERT_EQ(plain.pictures.size(), skipped.pictures.size());
  EXPECT_EQ(plain.pictures.back(), skipped.pictures.back());
}

// Damaged input: every case ends cleanly, delivers what it can and never
// reads or writes outside its buffers (the asan preset runs these).
TEST(Decoder, BadInputTable) {
  auto base = seed("seed_m2.m2v");
  std::mt19937 rng(7);
  struct bad_case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t min_pictures;
  };
  std::vector<bad_case> cases;
  for (size_t cut : {size_t(3), size_t(12), base.size() / 3, base.size() / 2, base.size() - 5})
    cases.push_back({"truncated", std::vector<uint8_t>(base.begin(), base.begin() + long(cut)), 0});
  {
    auto b = base;
    long slice = find_code(b, 0x02, 0);  // second slice row of the first picture
    std::vector<uint8_t> junk(40);
    for (auto& v : junk) v = uint8_t(rng() | 1);
    b.insert(b.begin() + slice, junk.begin(), junk.end());
    cases.push_back({"garbage between slices", b, 5});
  }
  {
    auto b = base;
    long pic = find_code(b, 0x00, 1);
    long slice = find_code(b, 0x01, 1);
    (void)pic;
    for (long i = slice + 6; i < slice + 14; ++i) b[size_t(i)] = 0xFF;  // a broken macroblock
    cases.push_back({"broken macroblock", b, 5});
  }
  cases.push_back({"zero bytes", std::vector<uint8_t>(5000, 0), 0});
  {
    std::vector<uint8_t> b(6000);
    for (auto& v : b) v = uint8_t(rng());
    cases.push_back({"random", b, 0});
    std::vector<uint8_t> h(base.begin(), base.begin() + find_code(base, 0x01));
    h.insert(h.end(), b.begin(), b.end());
    cases.push_back({"headers then random", h, 0});
  }
  {
    auto b = base;
    for (int i = 0; i < 60; ++i) b[40 + rng() % (b.size() - 40)] ^= uint8_t(1u << (rng() % 8));
    cases.push_back({"bit flips", b, 0});
  }
  for (const auto& c : cases) {
    for (size_t chunk : {size_t(0), size_t(1), size_t(13)}) {
      mvdtest::decoded d = mvdtest::decode(c.bytes, chunk);
      EXPECT_GE(d.pictures.size(), c.min_pictures) << c.name;
      EXPECT_TRUE(d.flags & io_end) << c.name;
    }
  }
}

// MPEG-1 D pictures: DC only, each macroblock ended by its marker bit;
// every sample is its block's DC (the decoder's biased predictor and the
// store's 128 cancel out).
TEST(Decoder, DPicturesAreDcOnly) {
  synth::bit_writer w;
  w.start(0xB3);
  w.put(32, 12);
  w.put(16, 12);
  w.put(1, 4);
  w.put(3, 4);
  w.put(1000, 18);
  w.put(1, 1);
  w.put(20, 10);
  w.put(0, 3);
  std::mt19937 rng(9);
  std::vector<int> dcs;
  for (int pic = 0; pic < 2; ++pic) {
    w.start(0x00);
    w.put(pic, 10);
    w.put(4, 3);
    w.put(0xFFFF, 16);
    w.put(0, 1);
    w.start(0x01);
    w.put(10, 5);
    w.put(0, 1);
    int pred[3] = {128, 128, 128};
    for (int mb = 0; mb < 2; ++mb) {
      w.put(1, 1);  // address increment 1
      w.put(1, 1);  // macroblock_type: intra
      for (int j = 0; j < 6; ++j) {
        int cc = j < 4 ? 0 : j - 3;
        int v = int(rng() % 220) + 16;
        if (pic == 1) dcs.push_back(v);
        int diff = v - pred[cc];
        pred[cc] = v;
        int a = std::abs(diff), size = 0;
        while (a >> size) ++size;
        const auto& e = synth::code_of(cc ? mpv_dc_chroma_codes : mpv_dc_luma_codes, size);
        w.put(e.code, e.length);
        if (size) w.put(diff > 0 ? diff : diff + (1 << size) - 1, size);
      }
      w.put(1, 1);  // end_of_macroblock
    }
  }
  w.start(0xB7);
  mvdtest::decoded d = mvdtest::decode(w.out);
  ASSERT_EQ(d.pictures.size(), 2u);
  EXPECT_EQ(d.types[1], 4);
  const auto& p = d.pictures[1];  // 32x16 luma, then 16x8 Cb and Cr
  for (int mb = 0; mb < 2; ++mb)
    for (int j = 0; j < 4; ++j) {
      int x0 = mb * 16 + (j & 1) * 8, y0 = (j >> 1) * 8;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          ASSERT_EQ(p[(y0 + y) * 32 + x0 + x], dcs[mb * 6 + j]) << mb << j;
      for (int c = 0; c < 2; ++c)
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            ASSERT_EQ(p[512 + c * 128 + y * 16 + mb * 8 + x], dcs[mb * 6 + 4 + c]);
    }
}

TEST(Decoder, CheckLimitsWarnsAboutFCodesAboveTheLevel) {
  synth::options o;
  o.f_code_v = 5;  // main level allows 4 in field pictures
  std::vector<uint8_t> bytes = synth::generator(o).stream();
  for (bool check : {false, true}) {
    mvd_params params{};
    mvd_instance* inst = mvd_initialize(&params);
    if (check) inst->head.flags |= io_check_limits;
    inst->head.data = bytes.data();
    inst->head.length = int32_t(bytes.size());
    testing::internal::CaptureStderr();
    mvd_decode(inst);
    std::string err = testing::internal::GetCapturedStderr();
    mvd_deinitialize(inst);
    bool warned = err.find("exceed forward max f code 2,5 max(8,4)") != std::string::npos;
    EXPECT_EQ(warned, check) << err;
    EXPECT_EQ(err.find("exceed backward max f code 2,5 max(8,4)") != std::string::npos, check);
  }
}

TEST(Decoder, PictureStartHookMayStopTheStream) {
  static int starts;
  starts = 0;
  auto bytes = seed("seed_m2.m2v");
  mvdtest::decoded out;
  mvdtest::g_target = &out;
  mvd_params params{};
  params.picture_out = mvdtest::on_picture;
  mvd_instance* inst = mvd_initialize(&params);
  inst->picture_start = [](mvd_instance* i) {
    if (++starts == 4) i->head.flags |= io_end;
  };
  inst->head.data = bytes.data();
  inst->head.length = int32_t(bytes.size());
  EXPECT_EQ(mvd_decode(inst), int32_t(bytes.size()));
  EXPECT_TRUE(inst->head.flags & io_end);
  EXPECT_EQ(starts, 4);
  EXPECT_EQ(inst->pictures_out, 2);  // I, and the B completed before the stop
  mvd_deinitialize(inst);
  mvdtest::g_target = nullptr;
}

// Vectors pointing far outside the reference are clamped into it: an MPEG-1
// P picture whose macroblocks point 100 pixels left and right of a 48x16
// picture (and one skipped macroblock) reproduces the I picture exactly.
TEST(Decoder, VectorsOutsideThePictureAreClampedIntoIt) {
  synth::bit_writer w;
  w.start(0xB3);
  w.put(48, 12);
  w.put(16, 12);
  w.put(1, 4);
  w.put(3, 4);
  w.put(1000, 18);
  w.put(1, 1);
  w.put(20, 10);
  w.put(0, 3);
  // I picture: DC-only blocks of varied values.
  w.start(0x00);
  w.put(0, 10);
  w.put(1, 3);
  w.put(0xFFFF, 16);
  w.put(0, 1);
  w.start(0x01);
  w.put(10, 5);
  w.put(0, 1);
  std::mt19937 rng(5);
  int pred[3] = {128, 128, 128};
  for (int mb = 0; mb < 3; ++mb) {
    w.put(1, 1);  // address increment
    w.put(1, 1);  // intra
    for (int j = 0; j < 6; ++j) {
      int cc = j < 4 ? 0 : j - 3;
      int v = int(rng() % 220) + 16, diff = v - pred[cc];
      pred[cc] = v;
      int a = std::abs(diff), size = 0;
      while (a >> size) ++size;
      const auto& e = synth::code_of(cc ? mpv_dc_chroma_codes : mpv_dc_luma_codes, size);
      w.put(e.code, e.length);
      if (size) w.put(diff > 0 ? diff : diff + (1 << size) - 1, size);
      w.put(2, 2);  // end of block
    }
  }
  // P picture, forward_f_code 7: vectors of +-200 half samples.
  auto vector = [&](int delta) {
    int a = std::abs(delta), code = ((a - 1) >> 6) + 1, residual = (a - 1) & 63;
    const auto& e = synth::code_of(mpv_motion_codes, delta < 0 ? -code : code);
    w.put(e.code, e.length);
    w.put(residual, 6);
    w.put(1, 1);  // vertical: motion code 0
  };
  w.start(0x00);
  w.put(1, 10);
  w.put(2, 3);
  w.put(0xFFFF, 16);
  w.put(0, 1);
  w.put(7, 3);
  w.put(0, 1);
  w.start(0x01);
  w.put(10, 5);
  w.put(0, 1);
  w.put(1, 1);  // macroblock 0
  w.put(1, 3);  // forward motion, not coded
  vector(-200);
  w.put(2, 3);  // increment 2: macroblock 1 skipped
  w.put(1, 3);
  vector(200);  // the skip reset the predictor
  w.start(0xB7);
  mvdtest::decoded d = mvdtest::decode(w.out);
  ASSERT_EQ(d.pictures.size(), 2u);
  EXPECT_EQ(d.types, (std::vector<int>{1, 2}));
  EXPECT_EQ(d.pictures[1], d.pictures[0]);
}

}  // namespace
