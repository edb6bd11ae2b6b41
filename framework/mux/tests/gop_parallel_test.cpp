// Whole conversions with GOP-parallel decoding and encoding, against the
// sequential paths and read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "convert_harness.h"
#include "hdtk_test/media.h"
#include "hdtk_test/threads.h"
#include "hdtk_test/ts_pmt_packet.h"
#include "vbv_check.h"

namespace {

using namespace convert_test;

std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The video elementary stream as ffmpeg demultiplexes it.
std::string VideoStream(const std::filesystem::path& ts) {
  auto es = ts;
  es += ".m2v";
  hdtk_test::runCommand("ffmpeg -v error -y -i " + hdtk_test::shellQuote(ts.string()) +
                        " -map 0:v -c copy -f mpeg2video " + hdtk_test::shellQuote(es.string()));
  std::string bytes = ReadBytes(es);
  std::filesystem::remove(es);
  return bytes;
}

// Decode time stamps of the video packets, in file order.
std::vector<double> VideoDts(const std::filesystem::path& ts) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=dts_time -of "
      "csv=p=0 " +
          hdtk_test::shellQuote(ts.string()),
      &text);
  std::vector<double> v;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line != "N/A") v.push_back(std::stod(line));
  return v;
}

// vbv_buffer_size of the first sequence header and its extension, in bits.
double VbvBits(const std::vector<uint8_t>& es) {
  uint32_t value = 0;
  for (size_t i = 0; i + 12 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    if (es[i + 3] == 0xB3) value = ((es[i + 10] & 0x1F) << 5) | (es[i + 11] >> 3);
    if (es[i + 3] == 0xB5 && (es[i + 4] >> 4) == 1) {
      value |= uint32_t(es[i + 8]) << 10;
      break;
    }
  }
  return double(value) * 16384;
}

using hdtk_test::ThreadCount;

std::filesystem::path Source576(const char* name, int seconds, const char* extra) {
  return hdtk_test::ffmpegMedia(
      name,
      "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000 -t " +
          std::to_string(seconds) +
          " -c:v mpeg2video -b:v 8M -g 12 -bf 2 -flags +ildct+ilme -top 1 " + extra +
          " -c:a mp2 -b:a 192k -f mpegts");
}

struct RateCase {
  const char* name;
  const char* size;
  int32_t bitRate;
  int seconds;
};

class GopEncode : public testing::TestWithParam<RateCase> {};

// Runs of whole groups are the same whichever worker codes them: the video
// stream is the same with 1, 2 and 4 workers, its buffer holds at every
// run border and the time codes go on across runs.
TEST_P(GopEncode, VideoIsTheSameAtEveryWorkerCount) {
  const RateCase& c = GetParam();
  const int frames = 25 * c.seconds;
  auto src = hdtk_test::ffmpegMedia(
      std::string("gp_") + c.name + ".ts",
      std::string("-f lavfi -i testsrc2=size=") + c.size +
          ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t " +
          std::to_string(c.seconds) + " -c:v mpeg2video -b:v " + std::to_string(c.bitRate) +
          " -g 12 -bf 2 -flags +ildct+ilme -top 1 -c:a mp2 -b:a 192k -f mpegts");
  ASSERT_FALSE(src.empty());
  std::string reference;
  for (int32_t workers : {1, 2, 4}) {
    auto out = OutputPath(std::string("gp_") + c.name + std::to_string(workers) + ".ts");
    ConvertArgs a;
    a.videoBitRate = c.bitRate;
    a.encodeWorkers = workers;
    a.runsFactor = 1;
    ConvertOutcome o = ConvertExt(src, out, a);
    ASSERT_EQ(o.result, 1) << workers << o.texts;
    const std::string video = VideoStream(out);
    ASSERT_FALSE(video.empty());
    if (reference.empty()) {
      reference = video;
      auto streams = Ffprobe(out);
      ASSERT_FALSE(streams.empty());
      EXPECT_EQ(streams[0].frames, frames);
      EXPECT_EQ(StrictDecodeErrors(out, true), "");
      auto dts = VideoDts(out);
      ASSERT_EQ(dts.size(), size_t(frames));
      for (size_t i = 1; i < dts.size(); ++i) EXPECT_GT(dts[i], dts[i - 1]) << i;
      std::vector<uint8_t> es(video.begin(), video.end());
      mvetest::check_cbr_vbv(es, c.bitRate, VbvBits(es), c.name);
      // Time codes of the group headers count on across runs.
      int64_t previous = -1;
      for (size_t i = 0; i + 8 <= video.size(); ++i) {
        const auto* d = reinterpret_cast<const uint8_t*>(video.data()) + i;
        if (d[0] != 0 || d[1] != 0 || d[2] != 1 || d[3] != 0xB8) continue;
        const uint32_t tc =
            (uint32_t(d[4]) << 17) | (uint32_t(d[5]) << 9) | (uint32_t(d[6]) << 1) | (d[7] >> 7);
        const int64_t hours = (tc >> 19) & 31, minutes = (tc >> 13) & 63, seconds = (tc >> 6) & 63,
                      pictures = tc & 63;
        const int64_t count = ((hours * 60 + minutes) * 60 + seconds) * 25 + pictures;
        if (previous >= 0) {
          EXPECT_EQ(count - previous, 12) << "group at byte " << i;
        }
        previous = count;
      }
    } else {
      EXPECT_TRUE(video == reference) << workers << " workers";
    }
    if (std::getenv("HDTK_KEEP_OUTPUT") == nullptr) std::filesystem::remove(out);
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, GopEncode,
                         testing::Values(RateCase{"sd8M", "720x576", 8000000, 4},
                                         RateCase{"hd25M", "1440x1080", 25000000, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the sequential encoder the whole file is the same whether the
// groups were decoded one after another or by two workers.
TEST(GopDecodeJob, OutputIsTheSameWithDecodeWorkers) {
  auto src = Source576("gp_decode.ts", 3, "");
  ASSERT_FALSE(src.empty());
  std::string reference;
  for (int32_t workers : {0, 2}) {
    auto out = OutputPath("gp_decode" + std::to_string(workers) + ".ts");
    ConvertArgs a;
    a.decodeWorkers = workers;
    ConvertOutcome o = ConvertExt(src, out, a);
    ASSERT_EQ(o.result, 1) << o.texts;
    const std::string bytes = ReadBytes(out);
    if (workers == 0) {
      reference = bytes;
    } else {
      EXPECT_TRUE(bytes == reference);
    }
    std::filesystem::remove(out);
  }
}

// A group of 110 pictures does not fit a slot: the host hears of the one
// rerun, which decodes sequentially and writes the file again from its
// start, as a run with no decode workers would.
TEST(GopJob, GroupTooLongForASlotIsConvertedAgainSequentially) {
  auto src = Source576("gp_long_gop.ts", 5, "-g 110 -sc_threshold 1000000000");
  ASSERT_FALSE(src.empty());
  std::string reference;
  for (int32_t workers : {0, 2}) {
    auto out = OutputPath("gp_long" + std::to_string(workers) + ".ts");
    ConvertArgs a;
    a.decodeWorkers = workers;
    ConvertOutcome o = ConvertExt(src, out, a);
    ASSERT_EQ(o.result, 1) << o.texts;
    size_t retries = 0;
    for (size_t at = o.texts.find("\nRetrying...\n"); at != std::string::npos;
         at = o.texts.find("\nRetrying...\n", at + 1)) {
      ++retries;
    }
    EXPECT_EQ(retries, workers == 0 ? 0u : 1u);
    const std::string bytes = ReadBytes(out);
    if (workers == 0) {
      reference = bytes;
    } else {
      EXPECT_TRUE(bytes == reference);
    }
    std::filesystem::remove(out);
  }
}

// A source whose PMT names a stream of camera packs, with one pack behind
// its first PMT: every picture carries the pack's camera words, and the
// decoders keep a stamp per picture.
std::filesystem::path WithCameraPacks(const std::filesystem::path& src, const std::string& name) {
  std::vector<uint8_t> ts = hdtk_test::readFile(src);
  // ffmpeg's video and audio entries, and the packs on PID 0x1FF.
  hdtk_test::replacePmt(ts, hdtk_test::pmtPacket({0x02, 0xE1, 0x00, 0xF0, 0x00, 0x03, 0xE1, 0x01,
                                                  0xF0, 0x00, 0xA2, 0xE1, 0xFF, 0xF0, 0x00}));
  std::vector<uint8_t> pack(188, 0xFF);
  const uint8_t head[] = {0x47, 0x01, 0xFF, 0x20, 183, 0x02, 25, 'D', 'V', 'P', 'K', 0x00};
  memcpy(pack.data(), head, sizeof head);
  size_t at = sizeof head;
  for (auto [id, word] : {std::pair<uint8_t, uint32_t>{0x13, 0x00102000},
                          {0x14, 0x1234},
                          {0x92, 0x26071500},
                          {0x93, 0x00203040}}) {
    pack[at++] = id;
    for (int i = 0; i < 4; ++i) pack[at++] = uint8_t(word >> (8 * i));
  }
  size_t pmt = 0;
  while (pmt + 188 <= ts.size() && hdtk_test::packetPid(&ts[pmt]) != 0x1000) pmt += 188;
  if (pmt + 188 > ts.size()) return {};
  ts.insert(ts.begin() + long(pmt + 188), pack.begin(), pack.end());
  const auto path = hdtk_test::mediaDir() / name;
  hdtk_test::writeFileAtomic(path, ts);
  return path;
}

// Groups that fill a decode slot to its last unit (an open group of 93
// pictures with the next I picture, a closed group of 94), each unit
// stamped with camera words: the slots' stamp tables hold them all (run
// under the address sanitizer to see it), no rerun is needed, and the file
// is the one the sequential decoder writes.
TEST(GopJob, StampedGroupsFillingASlotDecodeAsSequentially) {
  const std::pair<const char*, const char*> cases[] = {
      {"open", "-g 93 -sc_threshold 1000000000"},
      {"closed", "-g 94 -flags +cgop -sc_threshold 1000000000"}};
  for (const auto& [name, extra] : cases) {
    const std::string base = std::string("gp_full_slot_") + name;
    auto plain = Source576((base + ".ts").c_str(), 6, extra);
    ASSERT_FALSE(plain.empty());
    auto src = WithCameraPacks(plain, base + "_camera.ts");
    ASSERT_FALSE(src.empty());
    std::string reference;
    for (int32_t workers : {0, 2}) {
      auto out = OutputPath(base + std::to_string(workers) + ".ts");
      ConvertArgs a;
      a.decodeWorkers = workers;
      ConvertOutcome o = ConvertExt(src, out, a);
      ASSERT_EQ(o.result, 1) << name << o.texts;
      EXPECT_EQ(o.texts.find("\nRetrying...\n"), std::string::npos) << name;
      const std::string bytes = ReadBytes(out);
      if (workers == 0) {
        reference = bytes;
        EXPECT_EQ(Ffprobe(out).at(0).frames, 150) << name;
      } else {
        EXPECT_TRUE(bytes == reference) << name;
      }
      std::filesystem::remove(out);
    }
  }
}

// A second job of another size in the same process takes its own plane
// sizes; both decode and encode in parallel.
TEST(GopJob, TwoJobsOfDifferentSizesInOneProcess) {
  auto large = hdtk_test::ffmpegMedia(
      "gp_720p.ts",
      "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=sample_rate=48000 -t 3 "
      "-c:v mpeg2video -b:v 10M -g 12 -bf 2 -c:a mp2 -b:a 192k -f mpegts");
  auto small = Source576("gp_576i.ts", 3, "");
  ASSERT_FALSE(large.empty());
  ASSERT_FALSE(small.empty());
  for (const auto& [src, width] : {std::pair{large, 1280}, std::pair{small, 720}}) {
    auto out = OutputPath("gp_two_" + std::to_string(width) + ".ts");
    ConvertArgs a;
    a.decodeWorkers = 2;
    a.encodeWorkers = 2;
    a.runsFactor = 1;
    ConvertOutcome o = ConvertExt(src, out, a);
    ASSERT_EQ(o.result, 1) << o.texts;
    auto streams = Ffprobe(out);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].width, width);
    EXPECT_EQ(streams[0].frames, 75);
    EXPECT_EQ(StrictDecodeErrors(out, true), "");
    std::filesystem::remove(out);
  }
}

// A cancel and a source cut short end with their codes and leave no
// thread of the job behind.
TEST(GopJob, CancelAndTruncatedSourceLeaveNoThread) {
  auto src = Source576("gp_cancel.ts", 4, "");
  ASSERT_FALSE(src.empty());
  const std::string whole = ReadBytes(src);
  auto cut = hdtk_test::mediaDir() / "gp_truncated.ts";
  {
    std::ofstream f(cut, std::ios::binary);
    f.write(whole.data(), std::streamsize(whole.size() * 3 / 5 + 77));
  }
  const int threads = ThreadCount();
  ConvertArgs a;
  a.decodeWorkers = 2;
  a.encodeWorkers = 2;
  a.runsFactor = 1;
  auto out = OutputPath("gp_cancel.ts");
  a.cancelAtProgress = 0;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(ConvertExt(src, out, a).result, -1);
  EXPECT_EQ(ThreadCount(), threads);
  a.cancelAtProgress = -1;
  ConvertOutcome o = ConvertExt(cut, out, a);
  EXPECT_TRUE(o.result == 1 || o.result < 0) << o.result;
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
  std::filesystem::remove(out);
}

}  // namespace
