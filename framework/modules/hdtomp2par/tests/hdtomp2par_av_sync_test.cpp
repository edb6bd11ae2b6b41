// A minute of H.264 with a white flash and a tone burst every two seconds:
// in the converted stream each flash and its burst still come together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert_harness.h"
#include "hd_sources.h"
#include "hdtk_test/media.h"

namespace {

using namespace convert_test;

constexpr double kFrameRate = 25.0;
constexpr int kSampleRate = 48000;
// One Layer II frame.
constexpr double kAudioFrame = 1152.0 / kSampleRate;

double StreamStart(const std::filesystem::path& path, const char* selector) {
  std::string text;
  hdtk_test::runCommand(std::string("ffprobe -v error -select_streams ") + selector +
                            " -show_entries stream=start_time -of csv=p=0 " +
                            hdtk_test::shellQuote(path.string()),
                        &text);
  return text.empty() ? 0 : std::stod(text);
}

// Seconds from the first video stamp of each bright picture that follows a
// dark one.
std::vector<double> FlashTimes(const std::filesystem::path& path) {
  std::string bytes;
  hdtk_test::runCommand("ffmpeg -v error -nostdin -i " + hdtk_test::shellQuote(path.string()) +
                            " -map 0:v:0 -vf scale=8:8,format=gray -f rawvideo -",
                        &bytes);
  std::vector<double> times;
  bool bright = false;
  for (size_t frame = 0; (frame + 1) * 64 <= bytes.size(); ++frame) {
    int sum = 0;
    for (int i = 0; i < 64; ++i) sum += static_cast<uint8_t>(bytes[frame * 64 + i]);
    const bool now = sum / 64 > 128;
    if (now && !bright) times.push_back(static_cast<double>(frame) / kFrameRate);
    bright = now;
  }
  return times;
}

// Seconds from the first audio stamp of each burst's start after silence.
std::vector<double> BurstTimes(const std::filesystem::path& path) {
  const std::vector<int16_t> s = DecodeS16(path, "-map 0:a:0 -ac 1 -ar 48000");
  std::vector<double> times;
  size_t quiet = kSampleRate;  // samples since the last loud one
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(s[i]) > 3000) {
      if (quiet > kSampleRate / 2) times.push_back(static_cast<double>(i) / kSampleRate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return times;
}

TEST(HdToMp2ParAvSync, FlashesAndBurstsStayTogether) {
  const auto src = hd_test::CamcorderStream(
      "hd_av_sync_60s.ts",
      "-f lavfi -i color=c=black:size=720x576:rate=25:duration=60,drawbox=c=white:t=fill:"
      "enable='lt(mod(t\\,2)\\,0.039)' -f lavfi -i "
      "aevalsrc='if(lt(mod(t\\,2)\\,0.05)\\,0.5*sin(2*PI*1000*t)\\,0)':s=48000:d=60 "
      "-c:v libx264 -preset veryfast -b:v 2M -g 25 -pix_fmt yuv420p -x264-params aud=1 -c:a mp2 "
      "-b:a 192k "
      "-f mpegts",
      0x33);
  ASSERT_FALSE(src.empty());
  const auto out = OutputPath("hd_av_sync.m2t");
  ConvertArgs a;
  a.module = "HdToMp2Par.dll";
  a.extEntry = "HdToMp2Ext";
  ConvertOutcome o = ConvertExt(src, out, a);
  ASSERT_EQ(o.result, 1) << o.texts;

  const double videoStart = StreamStart(out, "v:0");
  const double audioStart = StreamStart(out, "a:0");
  std::vector<double> flashes = FlashTimes(out);
  std::vector<double> bursts = BurstTimes(out);
  ASSERT_GE(flashes.size(), 29u);
  ASSERT_EQ(flashes.size(), bursts.size());
  for (size_t i = 0; i < flashes.size(); ++i) {
    const double flash = videoStart + flashes[i];
    const double burst = audioStart + bursts[i];
    EXPECT_NEAR(flash, burst, kAudioFrame) << "pair " << i << " of " << flashes.size();
  }
  std::filesystem::remove(out);
}

}  // namespace
