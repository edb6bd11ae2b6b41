// Our written blocks, wrapped in ADTS, through ffmpeg's decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "decoder/tests/decode_driver.h"
#include "encoder/tests/synthetic_block.h"
#include "hdtk_test/media.h"

namespace {

namespace fs = std::filesystem;

// The process id in the name keeps test programs running at the same time apart. Two objects in
// one process would share the directory, and the first to be destroyed would empty it for both.
// Removal takes an error code, so the destructor does not throw on a file system error.
class TempDir {
 public:
  TempDir() : path_(fs::temp_directory_path() / ("hdtk_aac_enc_" + std::to_string(getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Frames of rate-controlled random blocks of one configuration.
std::vector<std::vector<uint8_t>> randomStream(int32_t code, int32_t samplingIndex,
                                               int32_t pceInterval, int32_t frames,
                                               std::mt19937& rng) {
  TestEncoder enc(code, samplingIndex);
  enc.setRate(48000 * enc.core.channels, 6144 * enc.core.channels, 6144 * enc.core.channels, 0);
  std::vector<std::vector<uint8_t>> blocks;
  for (int32_t f = 0; f < frames; ++f) {
    BlockShape shape;
    shape.maxLevel = 2.0 + f % 5;
    shape.zeroBands = f % 6 == 0 ? 0.7 : 0.2;
    makeRandomBlock(rng, enc.core, shape, enc.block.get());
    // Follows the order of a real frame: decide whether a program config element is due, let rate
    // control pick the size with that known, write, then advance the counter and report the bytes
    // used. With interval 2 the counter runs 0, 1, 0, so every second block carries the element.
    enc.core.pceDue = pceInterval > 0 && enc.core.pceCounter == 0;
    const int32_t bytes = aac_enc_rate_control(&enc.core);
    std::vector<uint8_t> out(bytes);
    // Rate control leaves its choice in nmrIndex; the matching result has to be written with the
    // byte count it returned, which is also the whole capacity of out.
    const AacEncResult* r = result_buffer_holding(&enc.core, enc.core.nmrIndex);
    EXPECT_EQ(aac_run_entry(
                  [&] { write_raw_data_block(&enc.core, r, bytes, out.data(), bytes, nullptr); }),
              0);
    if (pceInterval > 0) enc.core.pceCounter = (enc.core.pceCounter + 1) % pceInterval;
    aac_enc_rate_feedback(&enc.core, bytes);
    blocks.push_back(std::move(out));
  }
  return blocks;
}

// Frames are simply laid end to end, since each ADTS header carries the length of its own frame.
void writeAdts(const fs::path& file, int32_t samplingIndex, int32_t code,
               const std::vector<std::vector<uint8_t>>& blocks) {
  std::vector<uint8_t> bytes;
  for (const auto& b : blocks) {
    const std::vector<uint8_t> f = adtsFrame(samplingIndex, code, b);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  hdtk_test::writeFileAtomic(file, bytes);
}

TEST(AacEncoderOracle, FfmpegDecodesEveryConfigurationWithoutComplaint) {
  TempDir dir;
  std::mt19937 rng(99);
  for (int32_t code = 1; code <= 10; ++code) {
    const int32_t samplingIndex = code % 2 ? 3 : 4;
    // ADTS names codes 1 to 7; the others carry their layout in a program
    // config element in every block.
    const int32_t pceInterval = code > 7 ? 1 : code % 3;
    const auto blocks = randomStream(code, samplingIndex, pceInterval, 24, rng);
    const fs::path file = dir / ("code" + std::to_string(code) + ".aac");
    writeAdts(file, samplingIndex, code, blocks);
    // The samples go to a file rather than to the null muxer, so that the
    // test also sees every block decoded.
    const fs::path raw = dir / ("code" + std::to_string(code) + ".f32");
    std::string out;
    // Error output is merged into the captured text, so even a message that leaves the exit code
    // at zero fails the test.
    const int rc = hdtk_test::runCommand(
        "ffmpeg -hide_banner -nostdin -v error -err_detect +bitstream+buffer+explode -i " +
            hdtk_test::shellQuote(file.string()) + " -f f32le -c:a pcm_f32le -y " +
            hdtk_test::shellQuote(raw.string()) + " 2>&1",
        &out);
    EXPECT_EQ(rc, 0) << "code " << code;
    EXPECT_EQ(out, "") << "code " << code;
    const int32_t channels = code == 7 ? 8 : code == 8 ? 3 : code == 9 ? 4 : code == 10 ? 2 : code;
    // Each block must give 1,024 four-byte samples a channel: 24 blocks in stereo make 196,608
    // bytes. A block dropped without a message would show here.
    EXPECT_EQ(fs::file_size(raw), blocks.size() * 1024 * 4 * channels) << "code " << code;
    if (code > 7) {
      std::string probed;
      hdtk_test::runCommand(
          "ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 " +
              hdtk_test::shellQuote(file.string()),
          &probed);
      EXPECT_EQ(std::atoi(probed.c_str()), channels) << "code " << code;
    }
  }
}

// Returns an empty vector when ffmpeg fails, which the caller catches by checking the size. The
// old output is removed first so that a stale file cannot pass for a new result.
std::vector<float> ffmpegFloat(const fs::path& file) {
  const fs::path raw = file.string() + ".f32";
  std::error_code ec;
  fs::remove(raw, ec);
  if (hdtk_test::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -y -i " +
                            hdtk_test::shellQuote(file.string()) + " -f f32le -c:a pcm_f32le " +
                            hdtk_test::shellQuote(raw.string())) != 0)
    return {};
  const auto bytes = hdtk_test::readFile(raw);
  std::vector<float> s(bytes.size() / 4);
  std::memcpy(s.data(), bytes.data(), s.size() * 4);
  return s;
}

// A quiet and a loud band whose own scale factors lie 75 apart: ffmpeg
// decodes the block as our decoder does, at the level of the input.
TEST(AacEncoderOracle, FarApartBandsDecodeInFfmpegAsInOurs) {
  TempDir dir;
  TestEncoder enc(1);
  std::vector<std::vector<uint8_t>> blocks;
  std::mt19937 rng(8);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  const uint16_t* o = enc.core.bands.longOffsets;
  for (int32_t f = 0; f < 12; ++f) {
    AacEncChannelBlock& c = enc.block->channels[0];
    std::memset(&c, 0, sizeof c);
    c.windowSequence = kOnlyLong;
    c.windowShape = 1;
    c.groupCount = 1;
    c.groupEnd[0] = 1;
    for (int32_t b = 0; b < enc.core.bands.longBands; ++b) c.invThreshold[0][b] = 1.0f;
    for (int32_t k = 0; k < 2; ++k) {
      // One scale factor step is a factor of 2^(1/4) in amplitude, so 75 steps make the second
      // band 2^18.75, or about 441,000 times, louder.
      const float level = k ? 8.0f * std::exp2(75.0f / 4.0f) : 8.0f;
      double energy = 0.0;
      for (int32_t i = o[10 + k]; i < o[11 + k]; ++i) {
        c.spectrum[i] = level * normal(rng);
        energy += static_cast<double>(c.spectrum[i]) * c.spectrum[i];
      }
      // Allows noise of 1/100 of the band's energy, 20 dB below it, in both bands alike. Their
      // ideal scale factors therefore differ by the level alone.
      c.invThreshold[0][10 + k] = static_cast<float>(100.0 / energy);
    }
    enc.choose();
    frame_bytes_at(&enc.core, 0);
    const AacEncResult* r = result_buffer_holding(&enc.core, 0);
    // AAC can code a step of at most 60 between neighbouring scale factors, so the wanted 75 must
    // have been cut to exactly that.
    ASSERT_EQ(r->channels[0].scalefactor[0][11] - r->channels[0].scalefactor[0][10], 60);
    blocks.push_back(writeBlock(enc, 0));
  }
  const fs::path file = dir / "continuity.aac";
  writeAdts(file, 3, 1, blocks);
  const std::vector<float> ref = ffmpegFloat(file);
  ASSERT_EQ(ref.size(), blocks.size() * 1024);
  aac_dec_config cfg{};
  cfg.profile = 1;
  cfg.sampling_index = 3;
  cfg.channel_config = 1;
  const DecodeRun run = decodeBlocks(cfg, blocks);
  ASSERT_EQ(run.firstFailure, 0);
  const std::vector<float>& ours = run.planes[0];
  double peak = 0.0, diff = 0.0;
  // ffmpeg's output runs one frame behind ours, so our sample i is compared with its sample i +
  // 1024. The largest difference is then judged against the peak, which must be above zero so that
  // two silent outputs cannot pass.
  for (size_t i = 0; i + 1024 < ref.size() && i < ours.size(); ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(ref[i + 1024])));
    diff = std::max(diff, std::fabs(static_cast<double>(ours[i]) - ref[i + 1024]));
  }
  ASSERT_GT(peak, 0.0);
  EXPECT_LT(diff / peak, 1e-4);
}

}  // namespace
