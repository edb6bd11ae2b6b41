// Whole encodes of ffmpeg-made sources, wrapped in ADTS (with and without
// the CRC) and checked by ffmpeg and ffprobe, and against our own decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/tests/decode_driver.h"
#include "encoder/tests/encode_driver.h"
#include "hdtk_test/media.h"

namespace {

namespace fs = std::filesystem;

// Indexed by Case::samplingIndex, so index 3 gives 48000 and index 4 gives 44100. The same rate
// shapes the source and is later compared with what ffprobe reports.
const int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                            24000, 22050, 16000, 12000, 11025, 8000};

// One expression per channel, each a little different.
std::string perChannel(const std::string& kind, int32_t channels) {
  std::string out;
  for (int32_t c = 0; c < channels; ++c) {
    // The channel number is spliced into the expression as text. For sine, channel 0 gets 440 Hz
    // and channel 1 gets 550 Hz, so a decoded channel can be told from its neighbours. The clicks
    // recur after 0.25 s, last 0.0004 s (about 19 samples at 48 kHz) and start 0.03 s apart from
    // channel to channel. Their commas are escaped because a bare comma separates filters in an
    // ffmpeg filter graph.
    const std::string k = std::to_string(c);
    std::string e;
    if (kind == "sine")
      e = "0.3*sin(2*PI*(440+110*" + k + ")*t)";
    else if (kind == "sweep")
      e = "0.3*sin(2*PI*(50+3000*t)*t+" + k + ")";
    else if (kind == "clicks")
      e = "0.05*sin(2*PI*300*t)+if(lt(mod(t+0.03*" + k + "\\,0.25)\\,0.0004)\\,0.8\\,0)";
    else if (kind == "noise")
      e = "0.4*(random(" + k + ")-0.5)";
    else  // amplitude-modulated noise in place of speech
      e = "0.5*(random(" + k + ")-0.5)*(0.55+0.45*sin(2*PI*4*t))";
    // aevalsrc takes one expression per channel with a bar between them, hence no bar before the
    // first.
    out += (c ? "|" : "") + e;
  }
  return out;
}

// Returns one plane of samples per channel, or an empty list when no media file could be had,
// which the caller's ASSERT_FALSE turns into a failure.
std::vector<std::vector<float>> source(const std::string& kind, int32_t rate, int32_t channels,
                                       double seconds) {
  const std::string name =
      "aac_enc/" + kind + "_" + std::to_string(rate) + "_" + std::to_string(channels) + ".f32";
  std::string args;
  // anoisesrc makes a single channel, so -ac spreads it over the wanted count. The fixed seed
  // keeps the noise repeatable.
  if (kind == "pink")
    args = "-f lavfi -i anoisesrc=color=pink:amplitude=0.3:seed=7:sample_rate=" +
           std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -ac " +
           std::to_string(channels);
  else
    args = "-f lavfi -i \"aevalsrc=" + perChannel(kind, channels) + ":s=" + std::to_string(rate) +
           ":d=" + std::to_string(seconds) + "\"";
  const fs::path file = hdtk_test::ffmpegMedia(name, args + " -f f32le");
  if (file.empty()) return {};
  const auto bytes = hdtk_test::readFile(file);
  // Four bytes a float, and a tail shorter than 1024 samples is dropped. One second at 48 kHz
  // gives 46 frames, 47104 samples a plane, which lets the test expect exactly one block per 1024
  // samples.
  const size_t frames = bytes.size() / 4 / channels / 1024;
  std::vector<std::vector<float>> planes(channels, std::vector<float>(frames * 1024));
  const float* f = reinterpret_cast<const float*>(bytes.data());
  for (size_t i = 0; i < frames * 1024; ++i)
    for (int32_t c = 0; c < channels; ++c) planes[c][i] = f[i * channels + c];
  return planes;
}

// Both decoders and the encoder delay by whole frames: the SNR of b against
// a at the best lag of whole frames, skipping the first `skip` samples.
double snrAligned(const std::vector<float>& a, const std::vector<float>& b, int32_t skip) {
  double best = -1e300;
  const int64_t n = static_cast<int64_t>(std::min(a.size(), b.size()));
  // Seven lags are tried, from three frames early to three frames late. Stopping i at 3072 before
  // the end keeps i + lag inside the shorter signal.
  for (int64_t lag = -3072; lag <= 3072; lag += 1024) {
    double sig = 0, err = 0;
    for (int64_t i = skip; i + 3072 < n; ++i) {
      const int64_t j = i + lag;
      // With skip 1024 and lag -3072 the first j is -2048. Such samples are left out of both sums,
      // so signal and error cover the same stretch.
      if (j < 0 || j >= static_cast<int64_t>(b.size())) continue;
      sig += static_cast<double>(a[i]) * a[i];
      err += (a[i] - b[j]) * static_cast<double>(a[i] - b[j]);
    }
    if (err < 1e-20) return 300.0;  // equal, silence included
    // The floor on sig keeps log10 away from zero: a silent a against a noisy b gives a very low
    // but finite value.
    best = std::max(best, 10 * std::log10(std::max(sig, 1e-30) / err));
  }
  return best;
}

struct Case {
  int32_t samplingIndex;
  int32_t code;
  int64_t bitRate;
  const char* kind;
  int32_t pceInterval;
  double snrFloor;  // dB, the first channel against ffmpeg's decode; 0: not measured
};

class EncoderStreams : public ::testing::TestWithParam<Case> {};

// Encodes one second of the source, wraps the blocks as ADTS twice, and lets ffmpeg and ffprobe
// judge both files. The plain file is also decoded to samples, which are compared with our own
// decoder's output and, where the case sets a floor, with the source.
TEST_P(EncoderStreams, FfmpegDecodesThemCleanly) {
  const Case& c = GetParam();
  const int32_t channels = channelsOfCode(c.code);
  const int32_t rate = kRates[c.samplingIndex];
  const auto planes = source(c.kind, rate, channels, 1.0);
  ASSERT_FALSE(planes.empty());
  EncodeSettings s;
  s.code = c.code;
  s.samplingIndex = c.samplingIndex;
  s.bitRate = c.bitRate;
  s.pceInterval = c.pceInterval;
  const EncodeRun run = encodePlanes(s, planes);
  ASSERT_EQ(run.encodeCode, 0);
  // One block comes out per 1024 input samples, with no extra block at the end for the codec's
  // delay.
  ASSERT_EQ(run.blocks.size(), planes[0].size() / 1024);
  // Channel configuration 0 needs a program config element in the first block.
  if (c.code > 7) {
    ASSERT_EQ(run.lists[0].words[0], 5);
  }

  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("hdtk_aac_front_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (bool crc : {false, true}) {
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < run.blocks.size(); ++i) {
      // The same raw blocks go into both files; the block's list is handed over just for the CRC
      // variant, and a null pointer selects the header without one.
      const auto f =
          adtsWrap(c.samplingIndex, c.code, run.blocks[i], crc ? &run.lists[i] : nullptr);
      stream.insert(stream.end(), f.begin(), f.end());
    }
    const std::string tag = std::string(c.kind) + "_" + std::to_string(c.samplingIndex) + "_" +
                            std::to_string(c.code) + "_" + std::to_string(c.bitRate) +
                            (crc ? "_crc" : "") + ".aac";
    const fs::path file = dir / tag;
    hdtk_test::writeFileAtomic(file, stream);
    std::string out;
    // With explode, ffmpeg gives up on a detected error rather than concealing it. At level error
    // it prints nothing for a good stream, and 2>&1 brings its messages into out, so both the exit
    // code and an empty out are needed to pass.
    const int rc = hdtk_test::runCommand(
        "ffmpeg -hide_banner -nostdin -v error -err_detect +crccheck+bitstream+buffer+explode -i " +
            hdtk_test::shellQuote(file.string()) + " -f null - 2>&1",
        &out);
    EXPECT_EQ(rc, 0) << tag;
    EXPECT_EQ(out, "") << tag;
    std::string probe;
    hdtk_test::runCommand(
        "ffprobe -v error -select_streams a:0 -show_entries "
        "stream=sample_rate,channels,channel_layout,profile -of default=nw=1 " +
            hdtk_test::shellQuote(file.string()),
        &probe);
    EXPECT_NE(probe.find("sample_rate=" + std::to_string(rate)), std::string::npos) << probe;
    // The newline ends the number, so a wanted 1 cannot match the start of a longer count.
    EXPECT_NE(probe.find("channels=" + std::to_string(channels) + "\n"), std::string::npos)
        << probe;
    EXPECT_NE(probe.find("profile=LC"), std::string::npos) << probe;
    if (c.code == 2) {
      EXPECT_NE(probe.find("channel_layout=stereo"), std::string::npos) << probe;
    }
    if (c.code == 6) {
      EXPECT_NE(probe.find("channel_layout=5.1"), std::string::npos) << probe;
    }
    if (c.code == 7) {
      EXPECT_NE(probe.find("channel_layout=7.1"), std::string::npos) << probe;
    }
    // The CRC changes the wrapping but not the blocks, so comparing samples once is enough.
    if (crc) continue;

    // ffmpeg's decode against ours and against the source, channel by
    // channel (ffmpeg orders the channels by its own layout).
    int32_t ffChannels = 0;
    const std::vector<float> ff = ffmpegDecodeFloat(file, &ffChannels);
    // This has to hold before the loops below, which use channels as the stride through ffmpeg's
    // interleaved samples.
    ASSERT_EQ(ffChannels, channels);
    aac_dec_config dc{};
    dc.profile = 1;
    dc.sampling_index = c.samplingIndex;
    dc.channel_config = c.code;
    // Our decoder gets the raw blocks without ADTS headers, so the sampling index and channel code
    // must come from dc.
    const DecodeRun ours = decodeBlocks(dc, run.blocks);
    ASSERT_EQ(ours.firstFailure, 0);
    const size_t n = ff.size() / channels;
    for (int32_t ch = 0; ch < channels; ++ch) {
      double bestMatch = -1e9;
      for (int32_t k = 0; k < channels; ++k) {
        std::vector<float> plane(n);
        for (size_t i = 0; i < n; ++i) plane[i] = ff[i * channels + k];
        // Each of our channels is held against every ffmpeg channel and keeps its best match, so
        // no channel order has to be known here. The 70 dB asked for below means an error energy
        // under one ten-millionth of the signal.
        bestMatch = std::max(bestMatch, snrAligned(ours.planes[ch], plane, 1024));
      }
      EXPECT_GT(bestMatch, 70.0) << tag << " channel " << ch;
    }
    if (c.snrFloor > 0) {
      // The first frame is aliased by design: skipped.
      std::vector<float> plane(n);
      double best = -1e9;
      for (int32_t k = 0; k < channels; ++k) {
        for (size_t i = 0; i < n; ++i) plane[i] = ff[i * channels + k];
        // Here the reference is the source, and the first two frames of it are skipped. A floor of
        // 60 dB allows an error energy of one millionth of the signal's.
        best = std::max(best, snrAligned(planes[0], plane, 2048));
      }
      EXPECT_GT(best, c.snrFloor) << tag;
    }
  }
  // The error_code overload keeps a failed clean-up from throwing out of the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The cases cover the sampling indexes 0 to 11 and the channel codes 1 to 10, and codes above 7
// come with a nonzero pceInterval. Case{4, 10, 96000, "sine", 1, 55} reads as 44100 Hz, code 10,
// 96000 bit/s, interval 1 and at least 55 dB. Clicks and speech have floor 0, so they are checked
// for clean decoding and agreement between the decoders, not for closeness to the source.
INSTANTIATE_TEST_SUITE_P(
    Table, EncoderStreams,
    ::testing::Values(Case{3, 2, 128000, "sine", 0, 60}, Case{3, 2, 64000, "sweep", 0, 35},
                      Case{3, 2, 192000, "noise", 0, 10}, Case{4, 1, 64000, "speech", 0, 0},
                      Case{4, 2, 128000, "clicks", 3, 0}, Case{0, 2, 192000, "pink", 0, 6},
                      Case{1, 1, 96000, "sine", 0, 60}, Case{2, 2, 160000, "sweep", 0, 50},
                      Case{5, 2, 96000, "noise", 0, 8}, Case{6, 1, 48000, "speech", 0, 0},
                      Case{7, 2, 64000, "clicks", 0, 0}, Case{8, 1, 24000, "sine", 0, 60},
                      Case{9, 1, 16000, "speech", 0, 0}, Case{10, 2, 32000, "pink", 0, 10},
                      Case{11, 1, 12000, "sine", 0, 60}, Case{3, 6, 384000, "speech", 3, 0},
                      Case{3, 6, 192000, "clicks", 0, 0}, Case{4, 7, 512000, "sweep", 3, 55},
                      Case{3, 8, 192000, "noise", 1, 0}, Case{3, 9, 256000, "clicks", 3, 0},
                      Case{4, 10, 96000, "sine", 1, 55}, Case{3, 10, 256000, "speech", 3, 0},
                      Case{3, 3, 96000, "pink", 0, 0}, Case{3, 4, 160000, "sweep", 0, 40},
                      Case{3, 5, 320000, "sine", 0, 60}));

}  // namespace
