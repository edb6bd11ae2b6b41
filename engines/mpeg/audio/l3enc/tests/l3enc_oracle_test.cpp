// Our layer III streams through ffmpeg: decoded without a word at -v error,
// the rate and layout ffprobe reports, and the SNR of what comes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hdtk_test/media.h"
#include "l3_test_util.h"

using namespace l3_test;

namespace {

// The values index kSignalName, so both lists must keep the same order.
enum Signal { kSine, kSweep, kNoise, kBurst };

// Builds a two-second lavfi source. The common options in r belong to the generator, so a further
// filter such as lowpass has to come after them.
std::string source(Signal s, int rate) {
  const std::string r = ":sample_rate=" + std::to_string(rate) + ":duration=2";
  switch (s) {
    case kSine:
      return "sine=frequency=997" + r;
    // The phase 100t + 1800t² has the slope 100 + 3600t, so the tone rises from 100 Hz to 7300 Hz
    // over the two seconds.
    case kSweep:
      return "aevalsrc=exprs=0.4*sin(2*PI*(100*t+1800*t*t))" + r;
    case kNoise:
      // The fixed seed makes the noise repeatable, which a fixed SNR floor depends on.
      return "anoisesrc=color=pink:amplitude=0.25:seed=7" + r + ",lowpass=f=4000";
    default:
      // Bursts of 60 ms start every half second. One starts at 1 s, the middle of the signal,
      // where aligned_snr looks for the delay. The backslashes keep ffmpeg from taking the commas
      // as separators between filters.
      return "aevalsrc=exprs=0.6*sin(2*PI*1500*t)*lt(mod(t\\,0.5)\\,0.06)" + r;
  }
}
const char* kSignalName[] = {"sine", "sweep", "noise", "burst"};

// The name holds everything the samples depend on, so cases that differ only in bit rate or CRC
// ask for the same file.
std::vector<int16_t> input(Signal s, int rate, int channels) {
  char name[64];
  std::snprintf(name, sizeof name, "l3_%s_%d_%d.s16", kSignalName[s], rate, channels);
  return ffmpeg_pcm(name, source(s, rate), rate, channels);
}

// Mode 3 is mono and the others are two channels; the measured SNR must lie strictly above
// floor_db.
struct Case {
  int rate, kbps, mode;
  Signal signal;
  double floor_db;
  bool crc;
};

// What ffprobe says of a stream: "rate channels layout".
std::string probe(const std::vector<uint8_t>& stream, const std::string& name) {
  const std::filesystem::path path =
      hdtk_test::mediaDir() / "l3enc" / (name + "." + std::to_string(::getpid()) + ".mp3");
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(stream.data()),
            static_cast<std::streamsize>(stream.size()));
  }
  std::string out;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=sample_rate,channels,channel_layout "
      "-of default=nw=1:nk=1 " +
          hdtk_test::shellQuote(path.string()),
      &out);
  std::filesystem::remove(path);
  // ffprobe prints one value per line; joined by spaces they give, for example, "44100 2 stereo".
  for (char& ch : out)
    if (ch == '\n') ch = ' ';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

class L3Oracle : public ::testing::TestWithParam<Case> {};

TEST_P(L3Oracle, FfmpegDecodesSilentlyAboveTheSnrFloor) {
  const Case& c = GetParam();
  const int ch = c.mode == 3 ? 1 : 2;
  const std::vector<int16_t> pcm = input(c.signal, c.rate, ch);
  // Without input there is nothing to measure, so a failed ffmpeg run ends the test here and not
  // as a poor SNR.
  ASSERT_FALSE(pcm.empty());
  Stream s = encode(params(c.rate, c.kbps, c.mode, c.crc), pcm);
  ASSERT_TRUE(s.done);
  char name[64];
  // Rate, bit rate, mode, signal and CRC together keep the temporary files of the cases apart.
  std::snprintf(name, sizeof name, "ours_%d_%d_m%d_%s%s", c.rate, c.kbps, c.mode,
                kSignalName[c.signal], c.crc ? "_crc" : "");
  std::string errors;
  std::vector<int16_t> dec = ffmpeg_decode(s.bytes, name, ch, &errors);
  EXPECT_EQ(errors, "");
  int delay = 0;
  // The search allows up to 3000 frames of combined encoder and decoder delay. The margin of 2304
  // frames, two MPEG-1 frames of 1152, leaves out the start and end of the signal.
  const double snr = aligned_snr(pcm, dec, ch, 3000, 2304, &delay);
  EXPECT_GT(snr, c.floor_db) << name << " delay " << delay;
  EXPECT_EQ(probe(s.bytes, name),
            std::to_string(c.rate) + " " + std::to_string(ch) + (ch == 1 ? " mono" : " stereo"));
}

// Silence at 320 kbit/s: the reservoir may hold nothing, so every frame is
// stuffing, much of it in runs far longer than one write.
TEST(L3OracleStuffing, SilenceAt320DecodesToSilence) {
  const std::vector<int16_t> pcm(44100 * 2, 0);
  Stream s = encode(params(44100, 320, 0), pcm);
  std::string errors;
  std::vector<int16_t> dec = ffmpeg_decode(s.bytes, "silence_320", 2, &errors);
  EXPECT_EQ(errors, "");
  // Must come before the peak check, since an empty or short decode would also have a peak of 0.
  ASSERT_GE(dec.size(), pcm.size());
  int peak = 0;
  // Widening to int first lets -32768 count as 32768, which int16_t cannot hold.
  for (int16_t v : dec) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_EQ(peak, 0);
}

// Floors a few dB under what the encoder reaches (lame -m s --lowpass -1 at
// the same rate stays below them on these signals).
const Case kCases[] = {
    {44100, 128, 0, kSine, 65, false},  {44100, 128, 0, kSweep, 70, true},
    {44100, 128, 0, kNoise, 20, false}, {44100, 128, 0, kBurst, 38, false},
    {44100, 192, 3, kSweep, 72, false}, {44100, 320, 0, kNoise, 34, true},
    {48000, 128, 3, kNoise, 30, false}, {48000, 192, 0, kSine, 66, false},
    {48000, 320, 3, kBurst, 60, false}, {32000, 128, 2, kSweep, 72, false},
    {32000, 192, 0, kNoise, 28, true},  {32000, 320, 3, kSine, 74, false},
    {22050, 128, 0, kSweep, 72, false}, {22050, 64, 0, kBurst, 29, true},
    {24000, 64, 3, kSine, 70, false},   {24000, 128, 2, kNoise, 22, false},
    {16000, 128, 0, kNoise, 27, false}, {16000, 32, 3, kSweep, 65, false},
};

// googletest requires unique names of letters, digits and underscores, so a new field that alone
// tells two cases apart must be added to the name. The first case becomes 44100_128_m0_sine.
INSTANTIATE_TEST_SUITE_P(Signals, L3Oracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           const Case& c = i.param;
                           return std::to_string(c.rate) + "_" + std::to_string(c.kbps) + "_m" +
                                  std::to_string(c.mode) + "_" + kSignalName[c.signal] +
                                  (c.crc ? "_crc" : "");
                         });

}  // namespace
