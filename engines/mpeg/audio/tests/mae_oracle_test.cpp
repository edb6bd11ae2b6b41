// Our layer I/II frames through ffmpeg: CRC checking silent and the SNR of
// what comes back above floors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "audio/mad.h"
#include "audio_test_util.h"

using namespace mpa_test;

namespace {

// Encodes synthetic signals with the in-house encoder and judges the frames by what an independent
// decoder makes of them. Each case goes from make_signal through encode to a file, which the
// ffmpeg command turns back into 16-bit samples for an SNR against the input. The same bytes then
// pass through decode() in memory, so a fault in the frames can be told from one in either
// decoder. The test needs ffmpeg on the path and a writable test_media/audio folder.
struct QualityCase {
  int layer, rate, kbps, mode;
  Signal signal;
  double floor_db;
};

class MaeOracle : public ::testing::TestWithParam<QualityCase> {};

TEST_P(MaeOracle, FfmpegDecodesSilentlyAboveTheSnrFloor) {
  const QualityCase& c = GetParam();
  // Mode 3 is single channel; modes 0 to 2 carry two, so the signal, the -ac option and the SNR
  // all follow this count.
  const int ch = c.mode == 3 ? 1 : 2;
  std::vector<int16_t> pcm = make_signal(c.signal, c.rate, ch, 1.5);
  Encoded enc = encode(params(c.layer, c.rate, c.kbps, c.mode, true), pcm);
  char name[96];
  std::snprintf(name, sizeof name, "ours_l%d_%d_%d_m%d_s%d.mp%d", c.layer, c.rate, c.kbps, c.mode,
                c.signal, c.layer == 1 ? 1 : 2);
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/test_media/audio/";
  const std::string path = dir + name;
  write_bytes(path, enc.bytes);
  const std::string err = path + ".err";
  const std::string raw = path + ".s16";
  std::string cmd = "ffmpeg -v error -err_detect +crccheck -y -f mp3 -i '" + path +
                    "' -f s16le -ac " + std::to_string(ch) + " '" + raw + "' 2>'" + err + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // ffmpeg can report a damaged frame and still exit with 0, so the exit status alone proves
  // little. At -v error an empty stderr file means that no CRC or header complaint was raised.
  EXPECT_EQ(read_bytes(err).size(), 0u)
      << std::string(reinterpret_cast<const char*>(read_bytes(err).data()), read_bytes(err).size());
  std::vector<uint8_t> b = read_bytes(raw);
  std::vector<int16_t> dec(b.size() / 2);
  std::memcpy(dec.data(), b.data(), dec.size() * 2);
  int delay = 0;
  const double snr = snr_db(pcm, dec, ch, 1200, &delay);
  EXPECT_GT(snr, c.floor_db) << name << " delay " << delay;
  // Our decoder reads the same frames without a CRC error.
  Decoded ours = decode(enc.bytes);
  EXPECT_EQ(ours.crc_errors, 0u);
  EXPECT_EQ(static_cast<size_t>(ours.frames), enc.sizes.size());
}

// Floors a few dB under what the encoder reaches (twolame -P 2 reaches
// about the same on such signals).
const QualityCase kQuality[] = {
    {2, 48000, 192, 0, kSine, 40},  {2, 48000, 256, 1, kSweep, 40}, {2, 44100, 384, 0, kNoise, 32},
    {2, 44100, 192, 1, kNoise, 18}, {2, 32000, 192, 3, kSweep, 55}, {2, 22050, 64, 0, kSine, 33},
    {1, 48000, 384, 0, kSine, 70},  {1, 44100, 256, 1, kSweep, 48}, {1, 32000, 192, 3, kNoise, 36},
    {1, 48000, 192, 0, kNoise, 12}, {2, 48000, 192, 2, kSweep, 30}, {1, 44100, 384, 2, kSine, 40},
};

INSTANTIATE_TEST_SUITE_P(Signals, MaeOracle, ::testing::ValuesIn(kQuality),
                         [](const ::testing::TestParamInfo<QualityCase>& i) {
                           const QualityCase& c = i.param;
                           // Test names must be unique and hold only letters, digits and
                           // underscores. The floor is not part of the name, so two rows that
                           // differ in the floor alone would clash.
                           return "l" + std::to_string(c.layer) + "_" + std::to_string(c.rate) +
                                  "_" + std::to_string(c.kbps) + "_m" + std::to_string(c.mode) +
                                  "_s" + std::to_string(c.signal);
                         });

}  // namespace
