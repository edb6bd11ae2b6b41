// Our decoder against ffmpeg's on streams of ffmpeg's own AAC encoder.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstring>
#include <sstream>
#include <thread>

#include "bitstream/tests/crc_reference.h"
#include "decode_driver.h"
#include "decoder/decoder_state.h"
#include "dsp/kernels.h"
#include "hdtk_test/media.h"
#include "plat/cpu.h"

namespace {

struct Layout {
  const char* name;  // ffmpeg's layout name
  int32_t code;
  // ffmpeg channel of each of our planes
  std::vector<int32_t> ffmpegChannel;
};

struct Case {
  const char* label;
  Layout layout;
  int32_t rate;
  const char* bitrate;
  const char* extra;  // more encoder options
  bool pns;
};

const Layout kMono{"mono", 1, {0}};
const Layout kStereo{"stereo", 2, {0, 1}};
// ffmpeg orders FL FR FC LFE BL BR (SL SR); our planes follow the elements.
const Layout k30{"3.0", 3, {2, 0, 1}};
const Layout k40{"4.0", 4, {2, 0, 1, 3}};
const Layout k50{"5.0", 5, {2, 0, 1, 3, 4}};
const Layout k51{"5.1", 6, {2, 0, 1, 4, 5, 3}};
const Layout k71{"7.1", 7, {2, 0, 1, 6, 7, 4, 5, 3}};

std::string sourceFor(const Case& c) {
  // Distinct tones per channel plus a little noise, so that a channel mix-up
  // or a dropped band shows.
  std::string s = "-f lavfi -i \"aevalsrc=";
  const int n = static_cast<int>(c.layout.ffmpegChannel.size());
  for (int ch = 0; ch < n; ++ch) {
    if (ch) s += "|";
    s += "0.3*sin(" + std::to_string(220 * (ch + 1)) + "*2*PI*t)+0.1*sin(" +
         std::to_string(3100 + 700 * ch) + "*2*PI*t)*lt(mod(t\\,0.5)\\,0.25)";
    // Broadband noise gives the encoder bands to substitute.
    if (c.pns) s += "+0.15*(random(" + std::to_string(ch) + ")-0.5)";
  }
  s += ":s=" + std::to_string(c.rate) + ":d=1.5:c=" + c.layout.name + "\"";
  return s;
}

class DecoderOracle : public ::testing::TestWithParam<Case> {};

// In-place radix-2 transform of n = 2^k complex values.
void fft(std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> u = 1;
      for (size_t k = 0; k < len / 2; ++k, u *= w) {
        const auto a = x[i + k], b = x[i + k + len / 2] * u;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
      }
    }
  }
}

// Energy of 2048 samples from `at` (Hann window) in five regions of the
// spectrum, each a run of whole scale factor bands: below 1/16, 1/8, 1/4,
// 1/2 of the band and the top half.
std::array<double, 5> regionEnergies(const std::vector<float>& s, size_t at) {
  std::vector<std::complex<double>> x(2048);
  for (size_t i = 0; i < 2048; ++i)
    x[i] = s[at + i] * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / 2048));
  fft(x);
  std::array<double, 5> e{};
  for (size_t k = 1; k < 1024; ++k) {
    const size_t r = k < 64 ? 0 : k < 128 ? 1 : k < 256 ? 2 : k < 512 ? 3 : 4;
    e[r] += std::norm(x[k]);
  }
  return e;
}

TEST_P(DecoderOracle, MatchesFfmpegShiftedByOneFrame) {
  const Case& c = GetParam();
  const auto file = hdtk_test::ffmpegMedia(
      std::string("aac_dec/") + c.label + ".aac",
      sourceFor(c) + " -c:a aac -b:a " + c.bitrate + " " + c.extra + " -f adts");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  ASSERT_GT(frames.size(), 10u);
  std::vector<std::vector<uint8_t>> blocks;
  for (const auto& f : frames) blocks.push_back(f.payload);
  aac_dec_config cfg{};
  cfg.profile = frames[0].profile;
  cfg.sampling_index = frames[0].samplingIndex;
  cfg.channel_config = frames[0].channelConfig;
  const DecodeRun run = decodeBlocks(cfg, blocks);
  ASSERT_EQ(run.createCode, 0);
  ASSERT_EQ(run.firstFailure, 0);
  ASSERT_EQ(run.code, c.layout.code);
  EXPECT_EQ(run.frames, static_cast<int32_t>(frames.size()) - 1);
  int32_t ffChannels = 0;
  const auto ref = ffmpegDecodeFloat(file, &ffChannels);
  ASSERT_EQ(ffChannels, run.channels);
  const size_t refFrames = ref.size() / ffChannels;
  // Ours is ffmpeg's output one frame later: sample i of ours is sample
  // i + 1024 of ffmpeg's.
  constexpr size_t kShift = 1024;
  double sumSq = 0, peak = 0;
  size_t count = 0;
  for (int32_t p = 0; p < run.channels; ++p) {
    const int32_t ch = c.layout.ffmpegChannel[p];
    const auto& ours = run.planes[p];
    for (size_t i = 0; i < ours.size() && i + kShift < refFrames; ++i) {
      const double d = ours[i] - ref[(i + kShift) * ffChannels + ch];
      sumSq += d * d;
      peak = std::max(peak, std::fabs(d));
      ++count;
    }
  }
  ASSERT_GT(count, 0u);
  const double rms = std::sqrt(sumSq / count);
  RecordProperty("rms", std::to_string(rms));
  RecordProperty("peak", std::to_string(peak));
  if (!c.pns) {
    EXPECT_LE(rms, std::ldexp(1.0, -15) / std::sqrt(12.0)) << c.label;
    EXPECT_LE(peak, std::ldexp(1.0, -14)) << c.label;
  } else {
    // The two decoders' noise differs sample by sample; its energy in each
    // region of scale factor bands must not. One frame of noise is too few
    // values for a steady energy estimate in the narrow regions, so each
    // comparison takes four frames.
    constexpr size_t kSpan = 4;
    double worst = 0;
    for (int32_t p = 0; p < run.channels; ++p) {
      const int32_t ch = c.layout.ffmpegChannel[p];
      std::vector<float> ref1(refFrames > kShift ? refFrames - kShift : 0);
      for (size_t i = 0; i < ref1.size(); ++i) ref1[i] = ref[(i + kShift) * ffChannels + ch];
      const auto& ours = run.planes[p];
      const size_t usable = std::min(ours.size(), ref1.size());
      for (size_t f = 1; (f + kSpan - 1) * 1024 + 1536 <= usable; f += kSpan) {
        std::array<double, 5> eo{}, er{};
        for (size_t k = f; k < f + kSpan; ++k) {
          const auto o = regionEnergies(ours, k * 1024 - 512);
          const auto r = regionEnergies(ref1, k * 1024 - 512);
          for (size_t n = 0; n < eo.size(); ++n) eo[n] += o[n], er[n] += r[n];
        }
        double total = 0;
        for (double e : er) total += e;
        for (size_t r = 0; r < er.size(); ++r) {
          if (er[r] < 1e-3 * total || er[r] < 1e-4) continue;
          const double db = 10 * std::log10(eo[r] / er[r]);
          worst = std::max(worst, std::fabs(db));
          EXPECT_NEAR(db, 0.0, 1.0)
              << c.label << " plane " << p << " frames " << f << "+" << kSpan << " region " << r;
        }
      }
    }
    std::printf("%s: worst region energy difference %.2f dB\n", c.label, worst);
  }
  std::printf("%s: rms %.3g peak %.3g\n", c.label, rms, peak);
}

const Case kCases[] = {
    {"mono48", kMono, 48000, "96k", "-aac_pns 0", false},
    {"stereo44", kStereo, 44100, "128k", "-aac_pns 0", false},
    {"c30", k30, 48000, "192k", "-aac_pns 0", false},
    {"c40", k40, 48000, "256k", "-aac_pns 0", false},
    {"c50", k50, 48000, "320k", "-aac_pns 0", false},
    {"c51", k51, 48000, "384k", "-aac_pns 0", false},
    {"c71", k71, 48000, "512k", "-aac_pns 0", false},
    {"r8low", kStereo, 8000, "16k", "-aac_pns 0", false},
    {"r11high", kStereo, 11025, "64k", "-aac_pns 0", false},
    {"r16low", kMono, 16000, "16k", "-aac_pns 0", false},
    {"r22high", kStereo, 22050, "96k", "-aac_pns 0", false},
    {"r32low", kStereo, 32000, "32k", "-aac_pns 0", false},
    {"r64high", kStereo, 64000, "256k", "-aac_pns 0", false},
    {"r88low", kMono, 88200, "64k", "-aac_pns 0", false},
    {"r96high", kStereo, 96000, "320k", "-aac_pns 0", false},
    {"r44low", kStereo, 44100, "48k", "-aac_pns 0", false},
    {"pnsNoiseStereo44low", kStereo, 44100, "48k", "", true},
    {"pnsNoiseMono32", kMono, 32000, "32k", "", true},
    {"pnsNoise51", k51, 48000, "192k", "", true},
};

INSTANTIATE_TEST_SUITE_P(Streams, DecoderOracle, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

std::filesystem::path stream(const std::string& name, const std::string& args) {
  return hdtk_test::ffmpegMedia("aac_dec/" + name + ".aac", args + " -f adts");
}

std::vector<std::vector<uint8_t>> payloads(const std::vector<AdtsFrame>& frames) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& f : frames) out.push_back(f.payload);
  return out;
}

aac_dec_config configOf(const AdtsFrame& f) {
  aac_dec_config cfg{};
  cfg.profile = f.profile;
  cfg.sampling_index = f.samplingIndex;
  cfg.channel_config = f.channelConfig;
  return cfg;
}

const char* kTone2 =
    "-f lavfi -i "
    "\"aevalsrc=0.4*sin(330*2*PI*t)|0.3*sin(550*2*PI*t)*lt(mod(t\\,0.3)\\,0.1):s=48000:d=1\"";

TEST(AacDecoderStreams, ProgramConfigElementLayouts) {
  struct Row {
    const char* name;
    const char* layout;
    int32_t channels;
    aac_error_code expected;
    int32_t code;
  };
  const Row rows[] = {
      {"pce_mono", "mono", 1, 0, 1},
      {"pce_stereo", "stereo", 2, 0, 2},
      {"pce_30back", "3.0(back)", 3, 0, 8},
      {"pce_quad", "quad", 4, 0, 9},
      {"pce_21", "2.1", 3, AAC_ERR_UNSUPPORTED, 0},
      {"pce_51side", "5.1(side)", 6, AAC_ERR_UNSUPPORTED, 0},
  };
  for (const Row& r : rows) {
    std::string pan = std::string("pan=") + r.layout;
    for (int c = 0; c < r.channels; ++c) pan += "|c" + std::to_string(c) + "=c0";
    const auto file = stream(std::string(r.name) + "_nopns",
                             "-f lavfi -i \"sine=f=500:r=48000:d=0.5\" -af \"" + pan +
                                 "\" -c:a aac -aac_pce 1 -aac_pns 0 -b:a 128k");
    ASSERT_FALSE(file.empty()) << r.name;
    const auto frames = splitAdts(hdtk_test::readFile(file));
    ASSERT_GT(frames.size(), 5u);
    EXPECT_EQ(frames[0].channelConfig, 0) << r.name;
    aac_dec_config cfg{};
    const auto& first = frames[0].payload;
    cfg.skip_bits = 3;  // the element identifier of the PCE
    cfg.element_length = static_cast<int32_t>(first.size());
    cfg.element_bytes = first.data();
    const DecodeRun run = decodeBlocks(cfg, payloads(frames));
    EXPECT_EQ(run.createCode, r.expected) << r.name;
    if (r.expected) continue;
    EXPECT_EQ(run.code, r.code) << r.name;
    EXPECT_EQ(run.firstFailure, 0) << r.name;
    int32_t ffChannels = 0;
    const auto ref = ffmpegDecodeFloat(file, &ffChannels);
    ASSERT_EQ(ffChannels, r.channels);
    double peak = 0;
    for (int32_t p = 0; p < run.channels; ++p)
      for (size_t i = 0; i < run.planes[p].size() && (i + 1024) * ffChannels < ref.size(); ++i)
        peak =
            std::max(peak, double(std::fabs(run.planes[p][i] - ref[(i + 1024) * ffChannels + p])));
    EXPECT_LE(peak, std::ldexp(1.0, -14)) << r.name;
  }
}

// The inverse transforms run through the routine table; a wrapper there sees
// every spectrum of a whole-stream decode just before its transform.
struct SpectrumWatch {
  aac_dec* decoder = nullptr;
  aac_transform_fn long1024 = nullptr, short128 = nullptr;
  int32_t noiseBands = 0;
  double worst = 0;         // largest relative energy error of a noise band
  int32_t shortBlocks = 0;  // channel blocks parsed as eight short windows
  aac_error_code rc = 0;    // last decode failure
};
SpectrumWatch g_watch;

void checkNoiseBands(const float* x) {
  AacDecoder* d = aac_decoder_of(g_watch.decoder);
  AacBlockState* block = aac_block_of(d->current);
  for (int32_t e = 0; e < d->map.elementCount; ++e) {
    AacElementState& el = block->elements[e];
    for (int32_t ch = 0; ch < (d->map.elementKind[e] == kCpe ? 2 : 1); ++ch) {
      if (el.values[ch] != x) continue;
      const AacIcs& ics = el.ics[ch];
      g_watch.shortBlocks += ics.windowSequence == kEightShort;
      if (ics.tnsPresent) return;  // the filter has already reshaped the bands
      const bool isShort = ics.windowSequence == kEightShort;
      const uint16_t* offsets = isShort ? d->bands.shortOffsets : d->bands.longOffsets;
      const int32_t length = isShort ? 128 : 1024;
      for (int32_t g = 0; g < ics.groupCount; ++g)
        for (int32_t band = 0; band < ics.maxSfb; ++band) {
          if (ics.bandCodebook[g][band] != 13) continue;
          for (int32_t w = g ? ics.groupEnd[g - 1] : 0; w < ics.groupEnd[g]; ++w) {
            double sum = 0;
            for (int32_t i = offsets[band]; i < offsets[band + 1]; ++i)
              sum += double(x[w * length + i]) * x[w * length + i];
            const double want = std::pow(2.0, ics.bandValue[g][band] / 2.0);
            g_watch.worst = std::max(g_watch.worst, std::fabs(sum / want - 1));
            ++g_watch.noiseBands;
          }
        }
    }
  }
}

float* watchLong(float* x) {
  checkNoiseBands(x);
  return g_watch.long1024(x);
}
float* watchShort(float* x) {
  // The eight short windows of a block are transformed one after another.
  checkNoiseBands(x);
  return g_watch.short128(x);
}

// Decodes every frame with the watch in the routine table.
SpectrumWatch watchDecode(const std::vector<AdtsFrame>& frames) {
  aac_dec_config cfg = configOf(frames[0]);
  aac_dec* d = nullptr;
  SpectrumWatch out;
  out.rc = aac_dec_create(&d, &cfg);
  if (out.rc) return out;
  for (float& g : d->gains) g = 1.0f;
  const aac_transform_kernels saved = aac_transforms;
  g_watch = SpectrumWatch{d, saved.dct4_1024, saved.dct4_128};
  aac_transforms.dct4_1024 = watchLong;
  aac_transforms.dct4_128 = watchShort;
  for (const auto& f : frames) {
    d->input = f.payload.data();
    d->input_length = static_cast<int32_t>(f.payload.size());
    d->consumed = 0;
    if (const aac_error_code rc = aac_dec_decode(d)) g_watch.rc = rc;
  }
  aac_transforms = saved;
  aac_dec_destroy(d);
  out = g_watch;
  g_watch = SpectrumWatch{};
  return out;
}

TEST(AacDecoderStreams, NoiseBandsCarryTheirCodedEnergy) {
  const auto file = stream(
      "pns_energy", "-f lavfi -i \"anoisesrc=d=1:r=44100:a=0.3:c=pink\" -ac 2 -c:a aac -b:a 48k");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  ASSERT_GT(frames.size(), 10u);
  const SpectrumWatch w = watchDecode(frames);
  EXPECT_EQ(w.rc, 0);
  ASSERT_GT(w.noiseBands, 100);
  std::printf("noise bands %d, worst energy error %.3g\n", w.noiseBands, w.worst);
  EXPECT_LE(w.worst, 1e-5);
}

// Our planes against ffmpeg's interleaved output `shift` samples earlier.
struct Difference {
  double rms = 0, peak = 0;
  size_t count = 0;
};
Difference differenceToFfmpeg(const DecodeRun& run, const std::vector<float>& ref,
                              int32_t ffChannels, const std::vector<int32_t>& ffmpegChannel,
                              size_t shift = 1024) {
  Difference out;
  double sumSq = 0;
  for (int32_t p = 0; p < run.channels; ++p)
    for (size_t i = 0; i < run.planes[p].size() && (i + shift + 1) * ffChannels <= ref.size();
         ++i) {
      const double d = run.planes[p][i] - ref[(i + shift) * ffChannels + ffmpegChannel[p]];
      sumSq += d * d;
      out.peak = std::max(out.peak, std::fabs(d));
      ++out.count;
    }
  if (out.count) out.rms = std::sqrt(sumSq / out.count);
  return out;
}

TEST(AacDecoderStreams, TransientsForceShortWindowsAndMatchFfmpeg) {
  // Clicks and gated bursts out of silence: the encoder must switch to
  // eight short windows around each onset.
  const auto file = stream("transients",
                           "-f lavfi -i "
                           "\"aevalsrc=0.8*sin(2000*2*PI*t)*lt(mod(t\\,0.2)\\,0.004)|"
                           "0.6*sin(900*2*PI*t)*gt(mod(t+0.1\\,0.2)\\,0.15):s=48000:d=1.5\" "
                           "-c:a aac -aac_pns 0 -b:a 128k");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  ASSERT_GT(frames.size(), 10u);
  const SpectrumWatch w = watchDecode(frames);
  EXPECT_EQ(w.rc, 0);
  std::printf("short-window channel blocks %d\n", w.shortBlocks);
  ASSERT_GE(w.shortBlocks, 10);
  const DecodeRun run = decodeBlocks(configOf(frames[0]), payloads(frames));
  ASSERT_EQ(run.firstFailure, 0);
  int32_t ffChannels = 0;
  const auto ref = ffmpegDecodeFloat(file, &ffChannels);
  ASSERT_EQ(ffChannels, 2);
  const Difference diff = differenceToFfmpeg(run, ref, ffChannels, {0, 1});
  ASSERT_GT(diff.count, 0u);
  std::printf("transients: rms %.3g peak %.3g\n", diff.rms, diff.peak);
  EXPECT_LE(diff.rms, std::ldexp(1.0, -15) / std::sqrt(12.0));
  EXPECT_LE(diff.peak, std::ldexp(1.0, -14));
}

TEST(AacDecoderStreams, PlainAndSse2LevelsAgree) {
  const auto file = stream("levels", std::string(kTone2) + " -c:a aac -b:a 128k");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  const aac_transform_kernels savedT = aac_transforms;
  const aac_vector_kernels savedV = aac_vectors;
  aacTransformInitPlain(&aac_transforms);
  aacVectorInitPlain(&aac_vectors);
  const DecodeRun plain = decodeBlocks(configOf(frames[0]), payloads(frames));
  const aac_transform_fn plainDct = aac_transforms.dct4_1024;
  aacTransformInit(plat::detectedCpuLevel(), &aac_transforms);
  aacVectorInit(plat::detectedCpuLevel(), &aac_vectors);
  EXPECT_NE(aac_transforms.dct4_1024, plainDct);
  const DecodeRun simd = decodeBlocks(configOf(frames[0]), payloads(frames));
  aac_transforms = savedT;
  aac_vectors = savedV;
  ASSERT_EQ(plain.planes.size(), simd.planes.size());
  double peak = 0;
  for (size_t p = 0; p < plain.planes.size(); ++p) {
    ASSERT_EQ(plain.planes[p].size(), simd.planes[p].size());
    for (size_t i = 0; i < plain.planes[p].size(); ++i)
      peak = std::max(peak, double(std::fabs(plain.planes[p][i] - simd.planes[p][i])));
  }
  std::printf("plain vs SSE2 peak %.3g\n", peak);
  EXPECT_LE(peak, std::ldexp(1.0, -20));
}

TEST(AacDecoderStreams, GainsScaleSilenceAndShare) {
  const auto file = stream("gains3",
                           "-f lavfi -i \"sine=f=700:r=48000:d=0.5\" -af "
                           "\"pan=3.0|c0=c0|c1=0.5*c0|c2=0.25*c0\" -c:a aac -b:a 128k");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  const float unit[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const float gains[8] = {2.0f, 0.0f, 1.0f, 1, 1, 1, 1, 1};
  const DecodeRun a = decodeBlocks(configOf(frames[0]), payloads(frames), unit);
  const DecodeRun b = decodeBlocks(configOf(frames[0]), payloads(frames), gains);
  ASSERT_EQ(a.channels, 3);
  for (size_t i = 0; i < a.planes[0].size(); ++i) {
    ASSERT_EQ(b.planes[0][i], 2.0f * a.planes[0][i]);
    ASSERT_EQ(b.planes[1][i], 0.0f);
    ASSERT_EQ(b.planes[2][i], a.planes[2][i]);
  }
}

TEST(AacDecoderStreams, TwoThreadsGiveWhatEachGivesAlone) {
  const auto f1 = stream("thread_a", std::string(kTone2) + " -c:a aac -b:a 96k");
  const auto f2 =
      stream("thread_b", "-f lavfi -i \"anoisesrc=d=1:r=44100:a=0.3\" -c:a aac -b:a 64k");
  ASSERT_FALSE(f1.empty());
  ASSERT_FALSE(f2.empty());
  const auto s1 = splitAdts(hdtk_test::readFile(f1));
  const auto s2 = splitAdts(hdtk_test::readFile(f2));
  const DecodeRun alone1 = decodeBlocks(configOf(s1[0]), payloads(s1));
  const DecodeRun alone2 = decodeBlocks(configOf(s2[0]), payloads(s2));
  DecodeRun t1, t2;
  std::thread a([&] { t1 = decodeBlocks(configOf(s1[0]), payloads(s1)); });
  std::thread b([&] { t2 = decodeBlocks(configOf(s2[0]), payloads(s2)); });
  a.join();
  b.join();
  EXPECT_EQ(t1.planes, alone1.planes);
  EXPECT_EQ(t2.planes, alone2.planes);
}

// The raw blocks of an MP4's audio track: `-f data` concatenates them and
// ffprobe gives their sizes.
std::vector<std::vector<uint8_t>> mp4Blocks(const std::filesystem::path& mp4) {
  std::vector<std::vector<uint8_t>> blocks;
  const auto raw = hdtk_test::ffmpegMedia(
      "aac_dec/" + mp4.filename().string() + ".raw",
      "-i " + hdtk_test::shellQuote(mp4.string()) + " -map 0:a -c copy -f data");
  if (raw.empty()) return blocks;
  std::string sizes;
  if (hdtk_test::runCommand(
          "ffprobe -v error -select_streams a:0 -show_entries packet=size -of csv=p=0 " +
              hdtk_test::shellQuote(mp4.string()),
          &sizes) != 0)
    return blocks;
  const auto bytes = hdtk_test::readFile(raw);
  // One size a line; a packet with side data gets a trailing comma and an
  // empty line of its own.
  size_t pos = 0;
  std::istringstream lines(sizes);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    const size_t n = std::stoul(line);
    if (pos + n > bytes.size()) return {};
    blocks.emplace_back(bytes.begin() + pos, bytes.begin() + pos + n);
    pos += n;
  }
  return blocks;
}

// The AudioSpecificConfig of the MP4's audio track, from ffprobe's hex dump
// ("00000000: 1180 04c4 ...  ascii").
std::vector<uint8_t> mp4AudioConfig(const std::filesystem::path& mp4) {
  std::string dump;
  hdtk_test::runCommand("ffprobe -v error -select_streams a:0 -show_streams -show_data " +
                            hdtk_test::shellQuote(mp4.string()),
                        &dump);
  std::vector<uint8_t> out;
  size_t at = dump.find("extradata=\n");
  if (at == std::string::npos) return out;
  at += 11;
  while (at < dump.size() && dump[at] != '\n') {
    const size_t eol = dump.find('\n', at);
    std::string line = dump.substr(at, eol - at);
    at = eol == std::string::npos ? dump.size() : eol + 1;
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) break;
    line = line.substr(colon + 2, line.find("  ", colon + 2) - colon - 2);
    std::string hex;
    for (char ch : line)
      if (ch != ' ') hex += ch;
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
      out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
  }
  return out;
}

TEST(AacDecoderStreams, RawBlocksFromMp4DecodeLikeAdtsPayloads) {
  const auto adts = stream("mp4src", std::string(kTone2) + " -c:a aac -b:a 128k");
  ASSERT_FALSE(adts.empty());
  const auto mp4 = hdtk_test::ffmpegMedia(
      "aac_dec/mp4src.mp4", "-i " + hdtk_test::shellQuote(adts.string()) + " -c copy");
  ASSERT_FALSE(mp4.empty());
  const auto blocks = mp4Blocks(mp4);
  const auto frames = splitAdts(hdtk_test::readFile(adts));
  ASSERT_EQ(blocks.size(), frames.size());
  const DecodeRun fromMp4 = decodeBlocks(configOf(frames[0]), blocks);
  const DecodeRun fromAdts = decodeBlocks(configOf(frames[0]), payloads(frames));
  EXPECT_EQ(fromMp4.firstFailure, 0);
  EXPECT_EQ(fromMp4.planes, fromAdts.planes);
}

// An MP4 made with a program config element carries it in its
// AudioSpecificConfig after 16 bits of object type, rate index, channel
// configuration and flags.
TEST(AacDecoderStreams, Mp4AudioConfigWithProgramConfigElement) {
  struct Row {
    const char* name;
    const char* layout;
    int32_t channels;
    int32_t code;
  };
  const Row rows[] = {
      {"mono", "mono", 1, 1},
      {"stereo", "stereo", 2, 2},
      {"30back", "3.0(back)", 3, 8},
      {"quad", "quad", 4, 9},
  };
  for (const Row& r : rows) {
    std::string pan = std::string("pan=") + r.layout;
    for (int c = 0; c < r.channels; ++c)
      pan += "|c" + std::to_string(c) + "=" + std::to_string(1.0 - 0.2 * c) + "*c0";
    const auto mp4 =
        hdtk_test::ffmpegMedia(std::string("aac_dec/asc_pce_") + r.name + ".mp4",
                               "-f lavfi -i \"sine=f=600:r=44100:d=0.5\" -af \"" + pan +
                                   "\" -c:a aac -aac_pce 1 -aac_pns 0 -b:a 128k");
    ASSERT_FALSE(mp4.empty()) << r.name;
    const auto asc = mp4AudioConfig(mp4);
    ASSERT_GE(asc.size(), 4u) << r.name;
    ASSERT_EQ(asc[1] & 0x78, 0) << r.name << ": channel configuration 0 expected";
    const auto blocks = mp4Blocks(mp4);
    ASSERT_GT(blocks.size(), 5u) << r.name;
    aac_dec_config cfg{};
    cfg.skip_bits = 16;
    cfg.element_length = static_cast<int32_t>(asc.size());
    cfg.element_bytes = asc.data();
    const DecodeRun run = decodeBlocks(cfg, blocks);
    ASSERT_EQ(run.createCode, 0) << r.name;
    EXPECT_EQ(run.code, r.code) << r.name;
    EXPECT_EQ(run.firstFailure, 0) << r.name;
    EXPECT_EQ(run.frames, static_cast<int32_t>(blocks.size()) - 1) << r.name;
    int32_t ffChannels = 0;
    const auto ref = ffmpegDecodeFloat(mp4, &ffChannels);
    ASSERT_EQ(ffChannels, r.channels) << r.name;
    std::vector<int32_t> identity(r.channels);
    for (int32_t c = 0; c < r.channels; ++c) identity[c] = c;
    // The MP4 states the encoder's 1,024 samples of delay and ffmpeg drops
    // them; our dropped first block is the same frame, so no shift here.
    const Difference diff = differenceToFfmpeg(run, ref, ffChannels, identity, 0);
    ASSERT_GT(diff.count, 0u) << r.name;
    EXPECT_LE(diff.peak, std::ldexp(1.0, -14)) << r.name;
  }
}

TEST(AacDecoderStreams, CrcOfTheElementListProtectsAdtsFrames) {
  const auto file = stream("crcsrc", std::string(kTone2) + " -c:a aac -b:a 128k");
  ASSERT_FALSE(file.empty());
  const auto frames = splitAdts(hdtk_test::readFile(file));
  std::vector<AacElementList> lists;
  const DecodeRun run = decodeBlocks(configOf(frames[0]), payloads(frames), nullptr, 0, &lists);
  ASSERT_EQ(run.firstFailure, 0);
  ASSERT_EQ(lists.size(), frames.size());
  // Rewrite every frame with protection_absent 0 and the CRC of its header
  // and of the protected bits of its elements.
  std::vector<uint8_t> out;
  std::vector<std::vector<uint8_t>> protectedPayloads;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> h = frames[i].header;
    ASSERT_EQ(h.size(), 7u);
    h[1] &= 0xFE;
    const size_t length = 9 + frames[i].payload.size();
    h[3] = static_cast<uint8_t>((h[3] & 0xFC) | (length >> 11));
    h[4] = static_cast<uint8_t>(length >> 3);
    h[5] = static_cast<uint8_t>((h[5] & 0x1F) | ((length & 7) << 5));
    uint32_t crc = aac_calc_crc_bytes(0xFFFF, 7, h.data());
    crc_reference::List list;
    list.l = lists[i];
    EXPECT_EQ(aac_calc_crc_syn_elems(crc, &lists[i], frames[i].payload.data()),
              crc_reference::reference(crc, list, frames[i].payload));
    crc = aac_calc_crc_syn_elems(crc, &lists[i], frames[i].payload.data());
    out.insert(out.end(), h.begin(), h.end());
    out.push_back(static_cast<uint8_t>(crc >> 8));
    out.push_back(static_cast<uint8_t>(crc));
    out.insert(out.end(), frames[i].payload.begin(), frames[i].payload.end());
  }
  const auto rewritten = hdtk_test::mediaDir() / "aac_dec" / "crc_rewritten.aac";
  hdtk_test::writeFileAtomic(rewritten, out);
  const auto checked = rewritten.string() + ".f32";
  ASSERT_EQ(hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -y -err_detect "
                                  "crccheck+explode -i " +
                                  hdtk_test::shellQuote(rewritten.string()) + " -f f32le " +
                                  hdtk_test::shellQuote(checked)),
            0);
  int32_t channels = 0;
  const auto plain = ffmpegDecodeFloat(file, &channels);
  const auto crcBytes = hdtk_test::readFile(checked);
  ASSERT_EQ(crcBytes.size(), plain.size() * 4);
  EXPECT_EQ(std::memcmp(crcBytes.data(), plain.data(), crcBytes.size()), 0);
}

// Streams of a second encoder, voaacenc through GStreamer.
TEST(AacDecoderStreams, SecondEncoderStreamsMatchFfmpeg) {
  if (hdtk_test::runCommand("gst-inspect-1.0 voaacenc > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GStreamer's voaacenc is not installed (scripts/setup-deps)";
  for (int channels : {1, 2}) {
    const auto file = hdtk_test::cachedFile(
        hdtk_test::mediaDir() / "aac_dec" / ("voaacenc_" + std::to_string(channels) + ".aac"),
        [&](const std::filesystem::path& tmp) {
          return hdtk_test::runCommand(
                     "gst-launch-1.0 -q audiotestsrc num-buffers=60 wave=sine freq=523 ! "
                     "audio/x-raw,rate=44100,channels=" +
                     std::to_string(channels) +
                     " ! voaacenc bitrate=96000 ! aacparse ! audio/mpeg,stream-format=adts ! "
                     "filesink location=" +
                     hdtk_test::shellQuote(tmp.string())) == 0;
        });
    ASSERT_FALSE(file.empty());
    const auto frames = splitAdts(hdtk_test::readFile(file));
    ASSERT_GT(frames.size(), 10u);
    const DecodeRun run = decodeBlocks(configOf(frames[0]), payloads(frames));
    ASSERT_EQ(run.firstFailure, 0);
    ASSERT_EQ(run.channels, channels);
    int32_t ffChannels = 0;
    const auto ref = ffmpegDecodeFloat(file, &ffChannels);
    ASSERT_EQ(ffChannels, channels);
    double sumSq = 0, peak = 0;
    size_t count = 0;
    for (int32_t p = 0; p < channels; ++p)
      for (size_t i = 0; i < run.planes[p].size() && (i + 1024) * channels < ref.size(); ++i) {
        const double d = run.planes[p][i] - ref[(i + 1024) * channels + p];
        sumSq += d * d;
        peak = std::max(peak, std::fabs(d));
        ++count;
      }
    ASSERT_GT(count, 0u);
    EXPECT_LE(std::sqrt(sumSq / count), std::ldexp(1.0, -15) / std::sqrt(12.0));
    EXPECT_LE(peak, std::ldexp(1.0, -14));
  }
}

}  // namespace
