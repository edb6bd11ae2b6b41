// The converter's parallel paths: groups of pictures decoded and runs of
// groups encoded on worker threads give what the sequential paths give, and
// a group too long for its slot is converted once more.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "convert_harness.h"
#include "hd_checks.h"
#include "hd_sources.h"
#include "hdtk_test/media.h"
#include "hdtk_test/threads.h"

namespace {

using namespace convert_test;

using hdtk_test::ThreadCount;

// Zero for both worker counts selects the sequential path that the parallel outputs are compared
// with. The fixed bit rate is the same for each run, so outputs differ only through the workers.
ConvertArgs HdArgs(int32_t decodeWorkers, int32_t encodeWorkers, int32_t runs = 0) {
  ConvertArgs a;
  a.module = "HdToMp2Par.dll";
  a.extEntry = "HdToMp2Ext";
  a.decodeWorkers = decodeWorkers;
  a.encodeWorkers = encodeWorkers;
  a.runsFactor = runs;
  // An MP4 clip carries no rate to take a multiple of.
  a.videoBitRate = 6000000;
  return a;
}

// Ends without a space, so the literal that follows has to begin with one, as \" -g 12\" does.
#define X264 "-c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 4M -x264-params aud=1"
// ffmpeg keeps only the last -x264-params given for a stream. That is why the open-GOP source
// below repeats aud, interlaced and tff next to open_gop instead of adding open_gop alone.
#define INTERLACED "-flags +ildct+ilme -x264-params aud=1:interlaced=1:tff=1 "

// The name goes into traces and output file names. The path is empty when the source could not be
// made, which the tests check before using it.
struct Source {
  const char* name;
  std::filesystem::path path;
};

// Three seconds each: a clip of a second or less runs sequentially.
std::vector<Source> Sources() {
  // At 25 pictures a second this is 75 pictures, so with at most 12 in a group there are at least
  // seven groups to share among the workers.
  const std::string lavfi = "-f lavfi -i testsrc2=size=720x576:rate=25 -t 3 ";
  // The tests below pick sources by index, so the order matters: 0 is closed-GOP progressive, 1
  // open-GOP interlaced, 2 the M2TS one.
  return {
      {"closedGopProgressiveTs",
       hd_test::CamcorderStream("hdpar_closed_p.ts", lavfi + X264 " -g 12 -f mpegts", 0x33)},
      {"openGopInterlacedTs",
       hd_test::CamcorderStream(
           "hdpar_open_i.ts",
           lavfi + "-c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 4M -g 12 " INTERLACED
                   "-x264-params aud=1:interlaced=1:tff=1:open_gop=1 -f mpegts",
           0x43)},
      {"closedGopInterlacedM2ts",
       hd_test::CamcorderStream("hdpar_closed_i.m2ts",
                                lavfi + "-c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 4M "
                                        "-g 12 " INTERLACED "-mpegts_m2ts_mode 1 -f mpegts",
                                0x43)},
  };
}

// Returns the whole output file's bytes. The checks are EXPECT because a gtest ASSERT cannot be
// used in a function that returns a value. The tag keeps the outputs of different worker counts
// apart.
std::vector<uint8_t> Converted(const Source& s, const ConvertArgs& a, const std::string& tag) {
  const auto out = OutputPath(std::string("hdpar_") + s.name + tag + ".m2t");
  const ConvertOutcome o = ConvertExt(s.path, out, a);
  EXPECT_EQ(o.result, 1) << tag << o.texts;
  // A retry would mean the first parallel pass was given up, and the comparison would then say
  // little about it.
  EXPECT_EQ(o.texts.find("Retrying"), std::string::npos) << tag;
  auto bytes = hdtk_test::readFile(out);
  std::filesystem::remove(out);
  return bytes;
}

TEST(HdToMp2ParParallel, DecodeWorkersGiveTheSequentialOutput) {
  for (const Source& s : Sources()) {
    SCOPED_TRACE(s.name);
    ASSERT_FALSE(s.path.empty());
    const auto sequential = Converted(s, HdArgs(0, 0), "w0");
    ASSERT_FALSE(sequential.empty());
    for (int32_t w : {1, 2, 4}) {
      SCOPED_TRACE(w);
      // The whole transport stream is compared, so packet layout and audio must match too, not
      // just the pictures.
      EXPECT_TRUE(Converted(s, HdArgs(w, 0), "w" + std::to_string(w)) == sequential);
    }
  }
}

// Decode times of the video packets in file order. Packets without one are left out, since
// std::stod would throw on N/A.
std::vector<double> Dts(const std::filesystem::path& path) {
  std::string text;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=dts_time "
      "-of csv=p=0 " +
          hdtk_test::shellQuote(path.string()),
      &text);
  std::vector<double> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line != "N/A") values.push_back(std::stod(line));
  return values;
}

// Copies the video out of its container without coding it again, so that two files can be compared
// by their coded pictures alone. The temporary file lies beside the input and is removed once
// read.
std::vector<uint8_t> VideoStream(const std::filesystem::path& path) {
  const auto es = path.string() + ".m2v";
  hdtk_test::runCommand("ffmpeg -v error -y -i " + hdtk_test::shellQuote(path.string()) +
                        " -map 0:v -c copy -f mpeg2video " + hdtk_test::shellQuote(es));
  auto bytes = hdtk_test::readFile(es);
  std::filesystem::remove(es);
  return bytes;
}

TEST(HdToMp2ParParallel, EncodeWorkersGiveOneVideoStream) {
  // The open-GOP source is the harder one: pictures at the start of a group may refer to the group
  // before it.
  const Source s = Sources()[1];
  ASSERT_FALSE(s.path.empty());
  const auto source = hd_test::ProbeVideo(s.path);
  std::vector<uint8_t> first;
  for (int32_t x : {1, 2, 4}) {
    SCOPED_TRACE(x);
    const auto out = OutputPath("hdpar_x" + std::to_string(x) + ".m2t");
    // Four decode workers and the runs factor stay fixed, and only the number of encode workers
    // changes. The runs are compared with each other, not with a sequential conversion.
    const ConvertOutcome o = ConvertExt(s.path, out, HdArgs(4, x, 2));
    ASSERT_EQ(o.result, 1) << o.texts;
    const auto video = VideoStream(out);
    ASSERT_FALSE(video.empty());
    // The first output gets the full checks. The later ones need only be identical to it.
    if (first.empty()) {
      first = video;
      EXPECT_EQ(hd_test::ProbeVideo(out).frames, source.frames);
      const auto dts = Dts(out);
      // Finds the first neighbours that do not rise, such as 0.08 followed by 0.08 or 0.04.
      // Reaching the end means decode times climb strictly, also where two runs are joined.
      EXPECT_TRUE(std::adjacent_find(dts.begin(), dts.end(), std::greater_equal<double>()) ==
                  dts.end());
      EXPECT_EQ(StrictDecodeErrors(out, true), "");
      const auto psnr = hd_test::PicturePsnr(out, s.path);
      ASSERT_EQ(static_cast<int64_t>(psnr.size()), source.frames);
      // The worst picture counts rather than the mean, so a single damaged one cannot hide among
      // good ones.
      EXPECT_GE(*std::min_element(psnr.begin(), psnr.end()), 30.0);
    } else {
      EXPECT_TRUE(video == first);
    }
    std::filesystem::remove(out);
  }
}

// Groups of 120 pictures are longer than a decode slot holds.
std::filesystem::path LongGroupSource() {
  // Six seconds make 150 pictures, coded as a group of 120 and one of 30. The equal keyint limits
  // and the disabled scene cut keep x264 from starting a group earlier.
  return hd_test::CamcorderStream(
      "hdpar_long_gop.ts",
      "-f lavfi -i testsrc2=size=720x576:rate=25 -t 6 -c:v libx264 -preset veryfast "
      "-pix_fmt yuv420p -b:v 4M -x264-params aud=1:keyint=120:min-keyint=120:scenecut=0 "
      "-f mpegts",
      0x33);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HdToMp2ParParallel, AGroupTooLongForASlotIsConvertedOnceMore) {
  const auto src = LongGroupSource();
  ASSERT_FALSE(src.empty());
  const auto sequentialOut = OutputPath("hdpar_long_w0.m2t");
  const ConvertOutcome sequential = ConvertExt(src, sequentialOut, HdArgs(0, 0));
  ASSERT_EQ(sequential.result, 1) << sequential.texts;
  // Without decode workers there is nothing to run again.
  EXPECT_EQ(Count(sequential.texts, "Retrying"), 0u);

  const auto out = OutputPath("hdpar_long_w2.m2t");
  const ConvertOutcome o = ConvertExt(src, out, HdArgs(2, 0));
  ASSERT_EQ(o.result, 1) << o.texts;
  // Exactly one: the second pass must finish without asking for another.
  EXPECT_EQ(Count(o.texts, "\nRetrying...\n"), 1u) << o.texts;
  // Nothing of the abandoned first pass may remain in the file.
  EXPECT_TRUE(hdtk_test::readFile(out) == hdtk_test::readFile(sequentialOut));
  std::filesystem::remove(out);
  std::filesystem::remove(sequentialOut);
}

TEST(HdToMp2ParParallel, CancelOnTheFirstProgressCallLeavesNoThread) {
  const Source s = Sources()[0];
  ASSERT_FALSE(s.path.empty());
  const int before = ThreadCount();
  const auto out = OutputPath("hdpar_cancelled.m2t");
  // Both kinds of worker are asked for, so the cancel has to end decoding and encoding threads
  // alike.
  ConvertArgs a = HdArgs(4, 2, 2);
  a.cancelAtProgress = 0;
  const ConvertOutcome o = ConvertExt(s.path, out, a);
  EXPECT_EQ(o.result, -1) << o.texts;
  // A cancel must not be taken for a group that did not fit, which would start the job over.
  EXPECT_EQ(Count(o.texts, "Retrying"), 0u);
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(HdToMp2ParParallel, AutomaticWordsConvert) {
  const Source s = Sources()[2];
  ASSERT_FALSE(s.path.empty());
  const auto out = OutputPath("hdpar_auto.m2t");
  // This output is judged by its picture count and a strict decode, not by comparing bytes with
  // another run.
  const ConvertOutcome o = ConvertExt(s.path, out, HdArgs(256, 256, 256));
  ASSERT_EQ(o.result, 1) << o.texts;
  EXPECT_EQ(hd_test::ProbeVideo(out).frames, hd_test::ProbeVideo(s.path).frames);
  EXPECT_EQ(StrictDecodeErrors(out, true), "");
  std::filesystem::remove(out);
}

}  // namespace
