// Sources whose audio is AAC converted to MPEG audio: kept in step with the
// video from the first to the last second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "convert_harness.h"
#include "hdtk_test/media.h"
#include "hdtk_test/ts_rewrite.h"

namespace {

using namespace convert_test;

constexpr int kSeconds = 24;

// A white frame and a 40 ms tone burst at the start of every second.
std::filesystem::path FlashAndBeep() {
  return hdtk_test::ffmpegMedia(
      "conv_aac_flash_beep_24s.ts",
      "-f lavfi -i "
      "\"color=c=black:s=352x288:r=25,drawbox=c=white:t=fill:enable='lt(mod(n,25),1)'\" "
      "-f lavfi -i \"aevalsrc='if(lt(mod(t,1),0.04),0.5*sin(2*PI*1000*t),0)':c=stereo:s=48000\" "
      "-t " +
          std::to_string(kSeconds) + " -c:v mpeg2video -q:v 4 -c:a aac -b:a 128k -f mpegts");
}

std::vector<double> FrameTimes(const std::filesystem::path& file) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
          hdtk_test::shellQuote(file.string()),
      &text);
  std::vector<double> t;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) t.push_back(std::stod(line));
  }
  return t;
}

// Times of the white frames.
std::vector<double> Flashes(const std::filesystem::path& file) {
  const std::vector<double> times = FrameTimes(file);
  std::string luma;
  hdtk_test::runCommand("ffmpeg -v error -nostdin -i " + hdtk_test::shellQuote(file.string()) +
                            " -map 0:v:0 -fps_mode passthrough -vf scale=4:4,format=gray "
                            "-f rawvideo -",
                        &luma);
  std::vector<double> flashes;
  for (size_t k = 0; (k + 1) * 16 <= luma.size() && k < times.size(); ++k) {
    int sum = 0;
    for (int i = 0; i < 16; ++i) sum += uint8_t(luma[k * 16 + i]);
    if (sum / 16 > 128) flashes.push_back(times[k]);
  }
  return flashes;
}

// Times of the tone bursts' onsets, from the first audio stamp.
std::vector<double> Beeps(const std::filesystem::path& file, double audioStart) {
  const std::vector<int16_t> pcm = DecodeS16(file, "-map 0:a:0 -ac 1");
  std::vector<double> beeps;
  size_t quiet = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    if (std::abs(int(pcm[i])) > 3000) {
      if (quiet > 24000) beeps.push_back(audioStart + double(i) / 48000);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return beeps;
}

struct Offsets {
  double first = 0, min = 1e9, max = -1e9;
  size_t pairs = 0;
};

// Each burst against the white frame nearest to it.
Offsets Measure(const std::filesystem::path& file) {
  double audioStart = 0;
  for (const StreamView& s : Ffprobe(file)) {
    if (s.codecType == "audio") audioStart = s.startTime;
  }
  const std::vector<double> flashes = Flashes(file), beeps = Beeps(file, audioStart);
  Offsets o;
  for (double b : beeps) {
    auto near = std::min_element(flashes.begin(), flashes.end(), [b](double x, double y) {
      return std::abs(x - b) < std::abs(y - b);
    });
    if (near == flashes.end() || std::abs(*near - b) > 0.5) continue;
    const double d = b - *near;
    if (o.pairs++ == 0) o.first = d;
    o.min = std::min(o.min, d);
    o.max = std::max(o.max, d);
  }
  return o;
}

TEST(ConvertAacSource, AudioStaysWithTheVideo) {
  auto src = FlashAndBeep();
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("conv_aac_flash_beep.out.ts");
  ConvertArgs a;
  a.outputPreset = 2;
  a.audioMode = 1;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  EXPECT_NE(o.texts.find("AAC"), std::string::npos) << o.texts;
  const Offsets in = Measure(src), got = Measure(out);
  ASSERT_GE(in.pairs, size_t(kSeconds - 1));
  ASSERT_GE(got.pairs, size_t(kSeconds - 1));
  RecordProperty("source_offset_ms", std::to_string(in.first * 1000));
  RecordProperty("output_offset_ms", std::to_string(got.first * 1000));
  RecordProperty("output_drift_ms", std::to_string((got.max - got.min) * 1000));
  // Where ffmpeg plays the source's burst, behind the Layer II coder's
  // delay (481 samples), and no drift from the first second to the last.
  EXPECT_NEAR(got.first, in.first + 481.0 / 48000, 0.003);
  EXPECT_LT(got.max - got.min, 0.003);
  std::error_code ec;
  std::filesystem::remove(out, ec);
}

// One damaged ADTS header in the middle of the stream: the reader's frame
// scan leaves the frame out, and the job ends with its audio.
TEST(ConvertAacSource, DamagedHeaderMidStreamEndsCleanly) {
  auto plain = hdtk_test::ffmpegMedia(
      "conv_aac_plain.ts",
      "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i "
      "\"aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t):c=stereo:s=48000\" "
      "-t 2 -c:v mpeg2video -c:a aac -b:a 192k -f mpegts");
  ASSERT_FALSE(plain.empty());
  auto src = hdtk_test::cachedFile(
      hdtk_test::mediaDir() / "conv_aac_badsync.ts", [&](const std::filesystem::path& tmp) {
        int n = 0;
        bool changed = false;
        std::vector<uint8_t> ts = hdtk_test::rewritePesPayloads(
            hdtk_test::readFile(plain), 188, 0x101, [&](const std::vector<uint8_t>& in) {
              std::vector<uint8_t> p = in;
              if (n++ == 5 && p.size() > 7 && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0) {
                p[1] &= 0x0F;
                changed = true;
              }
              return p;
            });
        if (!changed) return false;
        hdtk_test::writeFileAtomic(tmp, ts);
        return true;
      });
  ASSERT_FALSE(src.empty());
  auto out = OutputPath("conv_aac_badsync.out.ts");
  ConvertArgs a;
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;
  int audio = 0;
  for (const StreamView& v : Ffprobe(out)) audio += v.codecType == "audio";
  EXPECT_EQ(audio, 1);
  EXPECT_GT(PacketSpan(out, "a:0"), 1.9);
  std::error_code ec;
  std::filesystem::remove(out, ec);
}

}  // namespace
