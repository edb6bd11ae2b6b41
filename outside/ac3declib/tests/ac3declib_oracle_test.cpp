// ac3declib against ffmpeg's own decode of ffmpeg-made AC-3: the stream
// words, the full-layout decode in each sample form, the narrowings, and
// what a damaged, interrupted or cut stream gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "ac3declib/ac3dec_records.h"
#include "hdtk_test/media.h"
#include "plat/module.h"

namespace {

using hdtk_test::ffmpegMedia;
using hdtk_test::shellQuote;

struct Layer {
  plat::Module module;
  Ac3GetStreamInfoFn info = nullptr;
  Ac3DecodeFn decode = nullptr;
  Ac3UpdateDecoderFn update = nullptr;
};

Layer& Lib() {
  static Layer l = [] {
    Layer x;
    if (x.module.load("ac3declib.dll")) {
      x.info = x.module.entry<Ac3GetStreamInfoFn>("xGetStreamInfo");
      x.decode = x.module.entry<Ac3DecodeFn>("xDecode");
      x.update = x.module.entry<Ac3UpdateDecoderFn>("xUpdateDecoder");
    }
    return x;
  }();
  return l;
}

// One tone per speaker: L 300, R 500, C 700, LFE 60, Ls 1100, Rs 1300 Hz.
const std::string kTones =
    "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|"
    "0.3*sin(2*PI*60*t)|0.3*sin(2*PI*1100*t)|0.3*sin(2*PI*1300*t):c=5.1:s=%d:d=1\" ";

std::filesystem::path Ac3Source(const std::string& name, int rate, const std::string& extra) {
  char tones[512];
  snprintf(tones, sizeof tones, kTones.c_str(), rate);
  auto p = ffmpegMedia("ac3dec/" + name, std::string(tones) + extra + " -f ac3");
  EXPECT_FALSE(p.empty()) << name;
  return p;
}

// Both decodes draw their dither from each frame's bits.
std::vector<float> FfmpegFloat(const std::filesystem::path& src) {
  auto out =
      ffmpegMedia("ac3dec/" + src.filename().string() + ".f32",
                  "-cons_noisegen 1 -i " + shellQuote(src.string()) + " -c:a pcm_f32le -f f32le");
  std::vector<uint8_t> b = hdtk_test::readFile(out);
  std::vector<float> f(b.size() / 4);
  memcpy(f.data(), b.data(), f.size() * 4);
  return f;
}

std::vector<int16_t> FfmpegS16(const std::filesystem::path& src) {
  auto out =
      ffmpegMedia("ac3dec/" + src.filename().string() + ".s16",
                  "-cons_noisegen 1 -i " + shellQuote(src.string()) + " -c:a pcm_s16le -f s16le");
  std::vector<uint8_t> b = hdtk_test::readFile(out);
  std::vector<int16_t> s(b.size() / 2);
  memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Slots of a layout code in the record's pointer order L, C, R, Ls, Rs, LFE.
uint32_t Slots(int32_t layout, bool lfe) {
  static const uint32_t kSlots[8] = {0b00101, 0b00010, 0b00101, 0b00111,
                                     0b01101, 0b01111, 0b11101, 0b11111};
  return kSlots[layout] | (lfe ? 0b100000u : 0u);
}

struct DecodeRun {
  std::vector<uint8_t> pcm;  // interleaved L R C LFE Ls Rs, those present
  int32_t channels = 0;
  int32_t calls = 0;
  int32_t maxFrames = 0;
  bool ended = false;
  int32_t decoded = 0;
  int32_t concealed = 0;
};

// Feeds the bytes in random pieces of 1 to 1,792 bytes, drains the layer
// after each piece as the framework does, then ends the input.
DecodeRun Decode(const std::vector<uint8_t>& bytes, int32_t layout, bool lfe, int32_t bits,
                 uint32_t seed = 1) {
  DecodeRun r;
  Layer& l = Lib();
  const uint32_t slots = Slots(layout, lfe);
  // Delivered order L R C LFE Ls Rs, as record slots.
  const int order[6] = {0, 2, 1, 5, 3, 4};
  int position[6] = {-1, -1, -1, -1, -1, -1};
  for (int k : order) {
    if ((slots >> k) & 1u) position[k] = r.channels++;
  }
  const int32_t b = bits / 8;
  std::vector<uint8_t> out(size_t(1536) * r.channels * b);
  Ac3DecodeConfig c;
  c.first = 0;
  c.mode = 0;
  c.bytesPerSample = b;
  c.floatOutput = bits > 24 ? 1 : 0;
  c.outputLayout = layout;
  c.lfeOutput = lfe ? 1 : 0;
  for (int k = 0; k < 6; ++k) {
    c.stride[k] = uint16_t(r.channels);
    c.channel[k] = position[k] >= 0 ? out.data() + position[k] * b : nullptr;
  }
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> piece(1, 1792);
  size_t at = 0;
  auto drain = [&](int32_t n) {
    while (n > 0) {
      r.maxFrames = std::max(r.maxFrames, n);
      r.pcm.insert(r.pcm.end(), out.begin(), out.begin() + size_t(n) * r.channels * b);
      EXPECT_EQ(l.update(&c), 0);
      ++r.calls;
      n = c.outputFrames;
    }
    return n;
  };
  while (at < bytes.size()) {
    size_t n = std::min(piece(rng), bytes.size() - at);
    c.input = bytes.data() + at;
    c.inputBytes = int32_t(n);
    at += n;
    EXPECT_EQ(l.decode(&c), 0);
    ++r.calls;
    drain(c.outputFrames);
  }
  for (int guard = 0; guard < 100; ++guard) {
    c.input = nullptr;
    c.inputBytes = 0;
    EXPECT_EQ(l.decode(&c), 0);
    if (drain(c.outputFrames) < 0) {
      r.ended = true;
      break;
    }
  }
  r.decoded = c.decodedFrames;
  r.concealed = c.concealedFrames;
  return r;
}

std::vector<float> AsFloat(const DecodeRun& r, int32_t bits) {
  std::vector<float> f;
  const int32_t b = bits / 8;
  for (size_t i = 0; i + b <= r.pcm.size(); i += b) {
    if (bits == 32) {
      float v;
      memcpy(&v, &r.pcm[i], 4);
      f.push_back(v);
    } else if (bits == 24) {
      int32_t v = r.pcm[i] | (r.pcm[i + 1] << 8) | (int8_t(r.pcm[i + 2]) * 65536);
      f.push_back(float(v) / 8388608.0f);
    } else {
      int16_t v;
      memcpy(&v, &r.pcm[i], 2);
      f.push_back(float(v) / 32768.0f);
    }
  }
  return f;
}

double SnrDb(const std::vector<float>& ours, const std::vector<float>& ref) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < ref.size() && i < ours.size(); ++i) {
    sig += double(ref[i]) * ref[i];
    err += (double(ours[i]) - ref[i]) * (double(ours[i]) - ref[i]);
  }
  return err == 0 ? 200.0 : 10 * std::log10(sig / err);
}

std::vector<uint8_t> Bytes(const std::filesystem::path& p) { return hdtk_test::readFile(p); }

size_t FrameBytesAt(const std::vector<uint8_t>& d, size_t at) {
  Ac3StreamInfo info;
  EXPECT_EQ(Lib().info(d.data() + at, int32_t(d.size() - at), &info), 0);
  return size_t(info.frameBytes);
}

struct Source {
  const char* name;
  int rate;
  const char* args;
  int32_t rateCode, bitRateCode, lfe, mode;
};

const Source kSources[] = {
    {"s48_20.ac3", 48000, "-ac 2 -c:a ac3 -b:a 192k", 0, 10, 0, 2},
    {"s48_51.ac3", 48000, "-c:a ac3 -b:a 448k", 0, 15, 1, 7},
    {"s44_20.ac3", 44100, "-ac 2 -c:a ac3 -b:a 192k", 1, 10, 0, 2},
    {"s32_20.ac3", 32000, "-ac 2 -c:a ac3 -b:a 96k", 2, 6, 0, 2},
    {"s48_10.ac3", 48000, "-ac 1 -c:a ac3 -b:a 96k", 0, 6, 0, 1},
    {"s48_30.ac3", 48000, "-channel_layout 3.0 -c:a ac3 -b:a 256k", 0, 12, 0, 3},
    {"s48_21.ac3", 48000, "-channel_layout '3.0(back)' -c:a ac3 -b:a 256k", 0, 12, 0, 4},
    {"s48_31.ac3", 48000, "-channel_layout 4.0 -c:a ac3 -b:a 320k", 0, 13, 0, 5},
    {"s48_22.ac3", 48000, "-channel_layout quad -c:a ac3 -b:a 320k", 0, 13, 0, 6},
};

TEST(Ac3DecLib, ExportsTheThreeEntries) {
  ASSERT_TRUE(Lib().module.loaded()) << Lib().module.error();
  EXPECT_NE(Lib().info, nullptr);
  EXPECT_NE(Lib().decode, nullptr);
  EXPECT_NE(Lib().update, nullptr);
}

TEST(Ac3DecLib, StreamInfoWordsMatchTheEncodedStream) {
  ASSERT_NE(Lib().info, nullptr);
  for (const Source& s : kSources) {
    auto p = Ac3Source(s.name, s.rate, s.args);
    std::vector<uint8_t> d = Bytes(p);
    ASSERT_GT(d.size(), 100u) << s.name;
    Ac3StreamInfo info;
    ASSERT_EQ(Lib().info(d.data(), int32_t(d.size()), &info), 0) << s.name;
    EXPECT_EQ(info.sampleRateCode, s.rateCode) << s.name;
    EXPECT_EQ(info.bitRateCode, s.bitRateCode) << s.name;
    EXPECT_EQ(info.lfe, s.lfe) << s.name;
    EXPECT_EQ(info.codingMode, s.mode) << s.name;
  }
}

TEST(Ac3DecLib, StreamInfoRefusesWhatIsNotAnAc3Frame) {
  ASSERT_NE(Lib().info, nullptr);
  auto eac3 = ffmpegMedia("ac3dec/e.eac3",
                          "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 "
                          "-c:a eac3 -b:a 192k -f eac3");
  ASSERT_FALSE(eac3.empty());
  std::vector<uint8_t> e = Bytes(eac3);
  Ac3StreamInfo info;
  EXPECT_NE(Lib().info(e.data(), int32_t(e.size()), &info), 0);
  std::vector<uint8_t> garbage(4000);
  std::mt19937 rng(5);
  for (uint8_t& b : garbage) b = uint8_t(rng());
  garbage[100] = 0x0B;
  garbage[101] = 0x77;
  garbage[104] = 0xC0;  // rate code 3: no frame
  for (size_t i = 0; i + 1 < garbage.size(); ++i) {
    if (i != 100 && garbage[i] == 0x0B && garbage[i + 1] == 0x77) garbage[i + 1] = 0;
  }
  EXPECT_NE(Lib().info(garbage.data(), int32_t(garbage.size()), &info), 0);
  EXPECT_NE(Lib().info(garbage.data(), 0, &info), 0);
  EXPECT_NE(Lib().info(nullptr, 10, &info), 0);
}

// The full layout is libavcodec's own decode: the float form equals
// ffmpeg's, the 16-bit form ffmpeg's s16, the 24-bit form the float one
// rounded.
TEST(Ac3DecLib, FullLayoutEqualsFfmpegInEveryForm) {
  ASSERT_NE(Lib().decode, nullptr);
  for (const Source& s : kSources) {
    auto p = Ac3Source(s.name, s.rate, s.args);
    std::vector<uint8_t> d = Bytes(p);
    std::vector<float> ref = FfmpegFloat(p);
    std::vector<int16_t> ref16 = FfmpegS16(p);
    for (int32_t bits : {16, 24, 32}) {
      DecodeRun r = Decode(d, s.mode == 0 ? 2 : s.mode, s.lfe != 0, bits, uint32_t(bits));
      EXPECT_TRUE(r.ended) << s.name;
      EXPECT_LE(r.maxFrames, 1536) << s.name;
      EXPECT_EQ(r.concealed, 0) << s.name;
      std::vector<float> ours = AsFloat(r, bits);
      ASSERT_EQ(ours.size(), ref.size()) << s.name << " " << bits;
      // 16 bits are held to ffmpeg's 16-bit form below.
      if (bits != 16) {
        EXPECT_GE(SnrDb(ours, ref), 90.0) << s.name << " " << bits;
      }
      if (bits == 16) {
        std::vector<int16_t> o(r.pcm.size() / 2);
        memcpy(o.data(), r.pcm.data(), r.pcm.size());
        EXPECT_TRUE(o == ref16) << s.name;
      }
      if (bits == 32) {
        EXPECT_EQ(memcmp(ours.data(), ref.data(), ref.size() * 4), 0) << s.name;
      }
    }
  }
}

// The narrowings the layer makes itself, against the A/52 equations applied
// to ffmpeg's full decode of the 3/2+LFE source (centre mix code 1, surround
// mix code 1 as ffmpeg writes them), and libavcodec's stereo and mono.
TEST(Ac3DecLib, NarrowingsFollowTheDownmixEquations) {
  ASSERT_NE(Lib().decode, nullptr);
  auto p = Ac3Source("s48_51.ac3", 48000, "-c:a ac3 -b:a 448k");
  std::vector<uint8_t> d = Bytes(p);
  std::vector<float> full = FfmpegFloat(p);  // L R C LFE Ls Rs
  const double clev = 0.5946035575013605, slev = 0.5, m3 = std::sqrt(0.5);
  struct Narrow {
    int32_t layout;
    bool lfe;
    std::vector<std::vector<double>> rows;  // per output, gains of L R C LFE Ls Rs
    double floorDb;
  } cases[] = {
      {7,
       false,
       {{1, 0, 0, 0, 0, 0},
        {0, 1, 0, 0, 0, 0},
        {0, 0, 1, 0, 0, 0},
        {0, 0, 0, 0, 1, 0},
        {0, 0, 0, 0, 0, 1}},
       120},
      {6,
       false,
       {{1, 0, clev, 0, 0, 0}, {0, 1, clev, 0, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}},
       80},
      {6,
       true,
       {{1, 0, clev, 0, 0, 0},
        {0, 1, clev, 0, 0, 0},
        {0, 0, 0, 1, 0, 0},
        {0, 0, 0, 0, 1, 0},
        {0, 0, 0, 0, 0, 1}},
       80},
      {3, false, {{1, 0, 0, 0, slev, 0}, {0, 1, 0, 0, 0, slev}, {0, 0, 1, 0, 0, 0}}, 80},
      {5,
       false,
       {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, m3, m3}},
       80},
      {2, false, {{1, 0, clev, 0, slev, 0}, {0, 1, clev, 0, 0, slev}}, 50},
  };
  for (const Narrow& n : cases) {
    double peak = 0;
    for (auto& row : n.rows) {
      double sum = 0;
      for (double g : row) sum += std::fabs(g);
      peak = std::max(peak, sum);
    }
    const double scale = peak > 1 ? 1 / peak : 1;
    std::vector<float> expect;
    for (size_t f = 0; f + 6 <= full.size(); f += 6) {
      for (auto& row : n.rows) {
        double v = 0;
        for (int i = 0; i < 6; ++i) v += row[i] * full[f + i];
        expect.push_back(float(v * scale));
      }
    }
    DecodeRun r = Decode(d, n.layout, n.lfe, 32);
    std::vector<float> ours = AsFloat(r, 32);
    ASSERT_EQ(ours.size(), expect.size()) << n.layout;
    EXPECT_GE(SnrDb(ours, expect), n.floorDb) << n.layout << " lfe " << n.lfe;
    float top = 0;
    for (float v : ours) top = std::max(top, std::fabs(v));
    EXPECT_LE(top, 1.0f);
  }
}

std::vector<int16_t> As16(const DecodeRun& r) {
  std::vector<int16_t> o(r.pcm.size() / 2);
  memcpy(o.data(), r.pcm.data(), o.size() * 2);
  return o;
}

// Bytes flipped inside one frame (its length unchanged): that frame is one
// frame of silence, the next one differs only by the overlap, and from the
// second frame after it the decode is the clean one.
TEST(Ac3DecLib, DamagedFrameBecomesSilenceAndTheRestStaysInPlace) {
  ASSERT_NE(Lib().decode, nullptr);
  auto p = Ac3Source("s48_51.ac3", 48000, "-c:a ac3 -b:a 448k");
  std::vector<uint8_t> d = Bytes(p);
  const size_t frame = FrameBytesAt(d, 0);
  std::vector<uint8_t> bad = d;
  for (size_t i = 0; i < 40; ++i) bad[10 * frame + frame / 2 + i] ^= 0x5A;
  DecodeRun clean = Decode(d, 2, false, 16);
  DecodeRun hurt = Decode(bad, 2, false, 16, 7);
  std::vector<int16_t> a = As16(clean), b = As16(hurt);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(hurt.concealed, 1);
  const size_t per = 1536 * 2;
  for (size_t i = 10 * per; i < 11 * per; ++i) ASSERT_EQ(b[i], 0) << i;
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 10 * per, b.begin()));
  EXPECT_TRUE(std::equal(a.begin() + 12 * per, a.end(), b.begin() + 12 * per));
}

// Garbage between two frames (with sync words in it) is skipped whole.
TEST(Ac3DecLib, GarbageBetweenFramesIsSkipped) {
  ASSERT_NE(Lib().decode, nullptr);
  auto p = Ac3Source("s48_20.ac3", 48000, "-ac 2 -c:a ac3 -b:a 192k");
  std::vector<uint8_t> d = Bytes(p);
  const size_t frame = FrameBytesAt(d, 0);
  std::vector<uint8_t> junk(700);
  std::mt19937 rng(3);
  for (uint8_t& b : junk) b = uint8_t(rng());
  // A sync word with a header that reads as a frame, and a plain one.
  memcpy(junk.data() + 50, d.data(), 8);
  junk[300] = 0x0B;
  junk[301] = 0x77;
  std::vector<uint8_t> g(d.begin(), d.begin() + 5 * frame);
  g.insert(g.end(), junk.begin(), junk.end());
  g.insert(g.end(), d.begin() + 5 * frame, d.end());
  DecodeRun clean = Decode(d, 2, false, 16);
  DecodeRun r = Decode(g, 2, false, 16, 9);
  EXPECT_EQ(r.concealed, 0);
  EXPECT_TRUE(As16(clean) == As16(r));
}

// A last frame cut short gives nothing; every whole frame before it is
// decoded and the end is reported.
TEST(Ac3DecLib, TruncatedLastFrameEndsTheStream) {
  ASSERT_NE(Lib().decode, nullptr);
  auto p = Ac3Source("s48_20.ac3", 48000, "-ac 2 -c:a ac3 -b:a 192k");
  std::vector<uint8_t> d = Bytes(p);
  const size_t frame = FrameBytesAt(d, 0);
  const size_t whole = d.size() / frame;
  std::vector<uint8_t> cut(d.begin(), d.end() - frame / 2);
  DecodeRun r = Decode(cut, 2, false, 16);
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.pcm.size(), (whole - 1) * 1536 * 4);
  EXPECT_EQ(r.decoded, int32_t(whole - 1));
  // Nothing but garbage: no frame at all, and the end.
  std::vector<uint8_t> junk(5000, 0x55);
  DecodeRun none = Decode(junk, 2, false, 16);
  EXPECT_TRUE(none.ended);
  EXPECT_TRUE(none.pcm.empty());
  EXPECT_EQ(none.decoded, 0);
}

}  // namespace
