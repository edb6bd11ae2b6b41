// The picture chain between an interlaced 1920x1080 4:2:0 decode and the
// 1440x1080 4:2:0 encoder input: the decoded planes into YUYV, the mapping
// by the plan, then back to 4:2:0. Only the width changes, so every line,
// luma and chroma, must keep its field and its values, and the horizontal
// resampling must keep luma centred and chroma co-sited with the even luma
// samples, in both chroma planes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "probecommon/job_error.h"
#include "settings/picture_plan.h"
#include "video/picture_convert.h"
#include "video/picture_mapping.h"

namespace {

constexpr int32_t kSrcW = 1920, kDstW = 1440, kH = 1080;
constexpr double kScale = double(kSrcW) / kDstW;  // source pixels per target pixel

struct Planes {
  int32_t w, h;
  std::vector<uint8_t> y, cb, cr;
  Planes(int32_t width, int32_t height)
      : w(width),
        h(height),
        y(size_t(width) * height),
        cb(size_t(width / 2) * (height / 2)),
        cr(size_t(width / 2) * (height / 2)) {}
  uint8_t& Y(int32_t x, int32_t r) { return y[size_t(r) * w + x]; }
  uint8_t& Cb(int32_t x, int32_t r) { return cb[size_t(r) * (w / 2) + x]; }
  uint8_t& Cr(int32_t x, int32_t r) { return cr[size_t(r) * (w / 2) + x]; }
};

class HdToHdvChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearJobError();
    SequenceInfo s;
    s.width = s.lumaWidth = kSrcW;
    s.height = s.lumaHeight = kH;
    s.chromaWidth = kSrcW / 2;
    s.chromaHeight = kH / 2;
    s.lumaSize = uint32_t(kSrcW) * kH;
    s.chromaSize = s.lumaSize / 4;
    PublishSequenceInfo(s);
    mp2::SetUpPictureMapping(plan_, kSrcW, kH, kDstW, kH, nullptr, nullptr, 0);
    head_.width = head_.lumaWidth = kDstW;
    head_.height = head_.lumaHeight = kH;
    head_.chromaWidth = kDstW / 2;
    head_.chromaHeight = kH / 2;
  }
  void TearDown() override { ClearSequenceInfo(); }

  Planes Run(Planes& src) {
    std::vector<uint8_t> packed(YuyvPitch(kSrcW) * kH), mapped(YuyvPitch(kDstW) * kH);
    ConvertDecodedTo422(packed.data(), int32_t(YuyvPitch(kSrcW)), src.y.data(), src.cb.data(),
                        src.cr.data());
    EXPECT_EQ(MapFrameBuffers(plan_, mapped.data(), packed.data(), nullptr), 1);
    Planes out(kDstW, kH);
    VideoPicture enc;
    enc.plane[0] = out.y.data();
    enc.plane[1] = out.cb.data();
    enc.plane[2] = out.cr.data();
    ConvertYuyvToPlanar420(head_, enc, mapped.data());
    return out;
  }

  mp2::PicturePlan plan_{};
  EncoderPictureHead head_{};
};

TEST_F(HdToHdvChain, PlanResamplesFieldByFieldWithoutAMatrix) {
  EXPECT_EQ(plan_.mappingDiffBits, 1);  // field by field, width only
  EXPECT_EQ(plan_.matrixRoute, 0);      // both pictures are high definition
}

// Every line flat, each with its own values, different in the three planes:
// a line taken from the other field, a vertical filter, a chroma line of the
// wrong field, swapped chroma planes or a matrix step all change some line.
TEST_F(HdToHdvChain, EveryLineKeepsItsFieldAndItsValues) {
  Planes src(kSrcW, kH);
  auto luma = [](int32_t r) { return uint8_t(16 + (r * 37) % 220); };
  auto cb = [](int32_t r) { return uint8_t(16 + (r * 53 + 11) % 225); };
  auto cr = [](int32_t r) { return uint8_t(240 - (r * 29 + 5) % 225); };
  for (int32_t r = 0; r < kH; ++r)
    for (int32_t x = 0; x < kSrcW; ++x) src.Y(x, r) = luma(r);
  for (int32_t r = 0; r < kH / 2; ++r)
    for (int32_t x = 0; x < kSrcW / 2; ++x) src.Cb(x, r) = cb(r), src.Cr(x, r) = cr(r);
  Planes out = Run(src);
  for (int32_t r = 0; r < kH; ++r)
    for (int32_t x = 0; x < kDstW; ++x)
      ASSERT_EQ(out.Y(x, r), luma(r)) << "line " << r << " x " << x;
  for (int32_t r = 0; r < kH / 2; ++r)
    for (int32_t x = 0; x < kDstW / 2; ++x) {
      ASSERT_EQ(out.Cb(x, r), cb(r)) << "chroma line " << r << " x " << x;
      ASSERT_EQ(out.Cr(x, r), cr(r)) << "chroma line " << r << " x " << x;
    }
}

// Slow waves across the picture, sampled where each sample sits: luma at
// the pixel centres, both chroma planes at the even luma samples (4:2:0 of
// MPEG and H.264). Mapped, each output sample must match the wave at its own
// place in the source. A half-pixel shift, chroma sited between the luma
// pair, or one chroma plane read from the next pair is several levels off.
struct WaveCase {
  const char* plane;
  double period;  // in source luma pixels
  double phase;   // radians, so that the planes differ
};

TEST_F(HdToHdvChain, LumaCentredAndChromaCoSitedInBothPlanes) {
  const WaveCase waves[] = {{"Y", 48, 0}, {"Cb", 56, 1.0}, {"Cr", 40, 2.0}};
  auto wave = [](const WaveCase& w, double x) {
    return 128 + 80 * std::sin(2 * M_PI * x / w.period + w.phase);
  };
  Planes src(kSrcW, kH);
  for (int32_t r = 0; r < kH; ++r)
    for (int32_t x = 0; x < kSrcW; ++x) src.Y(x, r) = uint8_t(std::lround(wave(waves[0], x + 0.5)));
  for (int32_t r = 0; r < kH / 2; ++r)
    for (int32_t k = 0; k < kSrcW / 2; ++k) {
      src.Cb(k, r) = uint8_t(std::lround(wave(waves[1], 2 * k + 0.5)));
      src.Cr(k, r) = uint8_t(std::lround(wave(waves[2], 2 * k + 0.5)));
    }
  Planes out = Run(src);
  // Target sample j of a plane with step s (1 luma, 2 chroma) sits at
  // target luma position s * j + 0.5, in the source at that times kScale.
  struct Check {
    const WaveCase& w;
    std::function<uint8_t(int32_t, int32_t)> at;
    int32_t step, count;
  };
  const Check checks[] = {
      {waves[0], [&](int32_t x, int32_t r) { return out.Y(x, r); }, 1, kDstW},
      {waves[1], [&](int32_t x, int32_t r) { return out.Cb(x, r); }, 2, kDstW / 2},
      {waves[2], [&](int32_t x, int32_t r) { return out.Cr(x, r); }, 2, kDstW / 2},
  };
  for (const Check& c : checks) {
    double worst = 0;
    for (int32_t r : {0, 1, 2, 3, kH / 2 - 2, kH / 2 - 1}) {
      for (int32_t j = 16; j < c.count - 16; ++j) {
        const double want = wave(c.w, (c.step * j + 0.5) * kScale);
        worst = std::max(worst, std::abs(c.at(j, r) - want));
      }
    }
    RecordProperty(std::string(c.w.plane) + "_worst", std::to_string(worst));
    EXPECT_LE(worst, 2.5) << c.w.plane;
  }
}

}  // namespace
