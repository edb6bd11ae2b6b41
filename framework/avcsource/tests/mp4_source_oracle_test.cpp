// The MP4/MOV source against ffmpeg-made clips: its video units are
// ffmpeg's NAL units with ffprobe's stamps, its audio is ffmpeg's ADTS copy
// or the file's LPCM bytes, and its decode gives ffmpeg's pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "avcsource/avc_source.h"
#include "avcsource/avc_source_state.h"
#include "camprobe/mp4_probe.h"
#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "mp4_box_patch.h"
#include "raw_compare.h"
#include "reader/reader_state.h"
#include "ts_source_harness.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using hdtk_test::shellQuote;

// One clip to make and the scan values its job gets. The name is also the file name, so entries
// that share a name must have the same options.
struct Clip {
  const char* name;
  const char* size;
  const char* rate;
  // Placed after the common options, so a repeated one wins: "-bf 0" here overrides the common
  // "-bf 2".
  const char* video;  // more libx264 options
  const char* audio;  // ffmpeg audio options, empty for none
  const char* format;
  // Handed on as the last two arguments of NewAvcJob; the interlaced clip uses 0, 0 and the others
  // 1, 2.
  int32_t scan1, scan2;
  double seconds = 1;
};

fs::path Make(const Clip& c) {
  std::string args = std::string("-f lavfi -i testsrc=size=") + c.size + ":rate=" + c.rate +
                     ":duration=" + std::to_string(c.seconds);
  // Without audio options there is no second input, and the clip gets no audio track.
  if (c.audio[0] != 0) {
    args +=
        " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + std::to_string(c.seconds) +
        " " + c.audio;
  }
  args += std::string(" -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 12 -bf 2 ") + c.video +
          " -f " + c.format;
  const auto path = hdtk_test::ffmpegMedia(
      std::string("mp4src/") + c.name + (std::string(c.format) == "mov" ? ".mov" : ".mp4"), args);
  EXPECT_FALSE(path.empty()) << c.name;
  return path;
}

// Returns what the command printed. A failing command fails the test but does not stop it, so the
// caller still gets the output there was.
std::string Run(const std::string& command) {
  std::string out;
  EXPECT_EQ(hdtk_test::runCommand(command, &out), 0) << command;
  return out;
}

// The media stamps of a stream (edit lists ignored) in 90 kHz ticks,
// in file order.
struct Stamps {
  std::vector<int64_t> pts, dts;
};
// Asks ffprobe first for the stream's time base, printed as "1/24000", then for the stamps of its
// packets, and converts these to 90 kHz.
Stamps MediaStamps(const fs::path& c, const char* stream) {
  const std::string q = shellQuote(c.string());
  std::string base = Run("ffprobe -v error -select_streams " + std::string(stream) +
                         " -show_entries stream=time_base -of csv=p=0 " + q);
  const size_t slash = base.find('/');
  const int64_t den = std::stoll(base.substr(slash + 1));
  const int64_t num = std::stoll(base.substr(0, slash));
  std::istringstream in(Run("ffprobe -v error -ignore_editlist 1 -select_streams " +
                            std::string(stream) + " -show_entries packet=pts,dts -of csv=p=0 " +
                            q));
  Stamps s;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    // Multiplies before it divides, so only the final fraction is cut off: with time base 1/24000
    // a stamp of 1001 gives 1001 * 90000 / 24000 = 3753.75, thus 3753.
    auto ticks = [&](int64_t v) { return v * num * 90000 / den; };
    s.pts.push_back(ticks(std::stoll(line.substr(0, comma))));
    s.dts.push_back(ticks(std::stoll(line.substr(comma + 1))));
  }
  return s;
}

// Copies one stream without encoding it again, so the bytes are the file's own. The edit list
// option belongs to the input and must stand before -i. The output is named after the clip and the
// map without its "0:", such as film.mp4.v.h264.
Bytes FfmpegCopy(const fs::path& c, const std::string& map, const std::string& bsf,
                 const std::string& format) {
  const auto out =
      hdtk_test::ffmpegMedia("mp4src/" + c.filename().string() + "." + map.substr(2) + "." + format,
                             "-ignore_editlist 1 -i " + shellQuote(c.string()) + " -map " + map +
                                 " -c copy " + bsf + " -f " + format);
  EXPECT_FALSE(out.empty());
  return hdtk_test::readFile(out);
}

// Annex B NAL units (start codes dropped) without delimiters and
// parameter sets, which both sides place on their own rules.
std::vector<Bytes> CoreNals(const Bytes& es) {
  std::vector<Bytes> out;
  size_t i = 0;
  auto startAt = [&](size_t k) {
    return k + 3 <= es.size() && es[k] == 0 && es[k + 1] == 0 && es[k + 2] == 1;
  };
  while (i < es.size() && !startAt(i)) ++i;
  while (i < es.size()) {
    const size_t begin = i + 3;
    size_t end = begin;
    while (end < es.size() && !startAt(end)) ++end;
    // Zeros in front of the next start code belong to that code's four-byte form or are padding,
    // not part of the NAL unit. The last unit has no start code after it and keeps its tail.
    size_t stop = end;
    while (stop > begin && es[stop - 1] == 0 && end < es.size()) --stop;
    // The low five bits of the first byte are the type: 9 is a delimiter, 7 an SPS, 8 a PPS.
    const int type = es[begin] & 0x1F;
    if (type != 9 && type != 7 && type != 8)
      out.emplace_back(es.begin() + begin, es.begin() + stop);
    i = end;
  }
  return out;
}

// Looks at up to n values beginning at from and stops at the end of v; with nothing to look at, it
// returns INT64_MAX.
int64_t SmallestOf(const std::vector<int64_t>& v, size_t from, size_t n) {
  int64_t least = INT64_MAX;
  for (size_t i = from; i < v.size() && i < from + n; ++i) least = std::min(least, v[i]);
  return least;
}

// Compares stamps unit by unit, then the joined payloads NAL unit by NAL unit. A failed ASSERT
// leaves only this function; the calling test goes on.
void ExpectVideoIsFfmpegs(const SourceRun& run, const fs::path& c) {
  const Stamps media = MediaStamps(c, "v:0");
  ASSERT_EQ(run.units.size(), media.pts.size());
  // Both stamps are measured from the smallest presentation time of the first 30 samples, so a
  // picture decoded ahead of that time has a negative expected dts.
  const int64_t base = SmallestOf(media.pts, 0, 30);
  Bytes ours;
  for (size_t i = 0; i < run.units.size(); ++i) {
    const QueuedUnit& u = run.units[i];
    // 90 kHz stamps of rates like 23.976 are whole ticks apart only on average.
    EXPECT_NEAR(double(u.pts), double(media.pts[i] - base), 2) << c << " unit " << i;
    EXPECT_NEAR(double(u.dts), double(media.dts[i] - base), 2) << c << " unit " << i;
    ours.insert(ours.end(), u.payload.begin(), u.payload.end());
  }
  // The clip stores NAL units behind length prefixes; the filter turns these into start codes, the
  // form the source's payloads have.
  const std::vector<Bytes> want = CoreNals(FfmpegCopy(c, "0:v", "-bsf:v h264_mp4toannexb", "h264"));
  const std::vector<Bytes> got = CoreNals(ours);
  ASSERT_EQ(got.size(), want.size()) << c;
  // Comparing inside ASSERT_TRUE keeps a mismatch from printing whole NAL units.
  for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i] == want[i]) << c << " NAL " << i;
}

const char* kAac = "-c:a aac -b:a 128k";

// Runs once for each clip shape listed in Shapes below.
class Mp4Video : public testing::TestWithParam<Clip> {};

TEST_P(Mp4Video, UnitsAreFfmpegsNalUnitsWithItsStamps) {
  const Clip& c = GetParam();
  const fs::path p = Make(c);
  ASSERT_FALSE(p.empty());
  NewAvcJob(25, 1, c.scan1, c.scan2);
  SourceRun run = CollectSource(p);
  ASSERT_EQ(run.openResult, 1);
  ASSERT_EQ(run.result, 1);
  ExpectVideoIsFfmpegs(run, p);
  // The descriptor block is the reader's own description of the clip; the test looks at its first
  // byte, the "AVC1" mark, the frame rate code and the height.
  EXPECT_EQ(gReader.videoDescriptors[0], 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gReader.videoDescriptors) + 3, 4), "AVC1");
  int height = 0, code = 0;
  // %*d reads the width without storing it: "1440x1080" leaves 1080 in height.
  sscanf(c.size, "%*dx%d", &height);
  const std::map<std::string, int> codes = {
      {"24000/1001", 1}, {"25", 3}, {"30000/1001", 4}, {"50", 6}, {"60000/1001", 7}};
  // at() throws for a rate the map lacks, so a shape with a new rate needs an entry above.
  code = codes.at(c.rate);
  EXPECT_EQ(gReader.videoDescriptors[9], code);
  // The height is stored high byte first.
  EXPECT_EQ(gReader.videoDescriptors[11] << 8 | gReader.videoDescriptors[12], height);
  Mp4FreeAll();
}

// The shapes vary the scan, the size, the rate, the container, the use of B pictures and whether
// there is audio. Their names become test names and so may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Mp4Video,
    testing::Values(Clip{"i1080", "1920x1080", "25",
                         "-flags +ildct+ilme -x264-params interlaced=1:tff=1", kAac, "mp4", 0, 0},
                    Clip{"h1440", "1440x1080", "30000/1001", "", kAac, "mov", 1, 2},
                    Clip{"p720", "1280x720", "60000/1001", "", "", "mp4", 1, 2},
                    Clip{"film", "320x240", "24000/1001", "", kAac, "mp4", 1, 2},
                    Clip{"p50", "320x240", "50", "", kAac, "mp4", 1, 2},
                    Clip{"p_only", "320x240", "25", "-bf 0 -x264-params keyint=100:scenecut=0", "",
                         "mp4", 1, 2}),
    [](const testing::TestParamInfo<Clip>& i) { return std::string(i.param.name); });

TEST(Mp4Video, PPicturesGetDelimitersOfTypeP) {
  const fs::path p = Make(
      {"p_only", "320x240", "25", "-bf 0 -x264-params keyint=100:scenecut=0", "", "mp4", 1, 2});
  NewAvcJob(25, 1, 1, 2);
  SourceRun run = CollectSource(p);
  ASSERT_EQ(run.result, 1);
  ASSERT_EQ(run.units.size(), 25u);
  for (size_t i = 0; i < run.units.size(); ++i) EXPECT_EQ(run.units[i].type, i == 0 ? 0u : 1u) << i;
  Mp4FreeAll();
}

// ADTS frames of a stream, split by their length fields.
std::vector<Bytes> AdtsFrames(const Bytes& d) {
  std::vector<Bytes> out;
  for (size_t at = 0; at + 7 <= d.size();) {
    // The frame length has 13 bits over three bytes: two, eight and three of them. With 0 in the
    // low bits of byte 3, 0x40 in byte 4 and 0x40 in byte 5 it is 512 + 2 = 514.
    const size_t n = size_t(d[at + 3] & 3) << 11 | size_t(d[at + 4]) << 3 | d[at + 5] >> 5;
    // Seven bytes is the shortest ADTS header; a smaller length is no frame, and a length of 0
    // would keep the loop in place.
    if (n < 7 || at + n > d.size()) break;
    out.emplace_back(d.begin() + at, d.begin() + at + n);
    at += n;
  }
  return out;
}

// The audio block the reader starts with: the last one not later than the
// video's first stamp, the smallest presentation time among the first ten
// video samples made relative to the smallest among the first thirty (the
// video's base; the audio's stamps are not made relative).
size_t StartBlock(const std::vector<int64_t>& audioPts, const fs::path& c) {
  const std::vector<int64_t> video = MediaStamps(c, "v:0").pts;
  // Zero when the earliest picture is among the first ten samples, otherwise the distance from the
  // earliest of thirty to the earliest of ten.
  const int64_t start = SmallestOf(video, 0, 10) - SmallestOf(video, 0, 30);
  size_t first = 0;
  for (size_t i = 0; i < audioPts.size(); ++i) {
    // Keeps the last match: for stamps 0, 1920 and 3840 and a start of 2000 it is block 1. If none
    // is early enough, block 0 remains.
    if (audioPts[i] <= start) first = i;
  }
  return first;
}

// The layout is the channel count given to -ac, so "6" stands for 5.1.
struct AacCase {
  const char* name;
  const char* format;
  const char* layout;
};

class Mp4Aac : public testing::TestWithParam<AacCase> {};

// The source's audio must be ffmpeg's ADTS copy without the frames ahead of the start block, byte
// for byte.
TEST_P(Mp4Aac, AdtsIsFfmpegsFromTheStartTime) {
  const AacCase& a = GetParam();
  const std::string audio = std::string("-ac ") + a.layout + " -c:a aac -b:a 192k";
  const fs::path p = Make({a.name, "320x240", "25", "", audio.c_str(), a.format, 1, 2});
  NewAvcJob(25, 1, 1, 2);
  SourceRun run = CollectSource(p);
  ASSERT_EQ(run.result, 1);
  // An MP4 clip has no PIDs; this is the one the source reports for its audio.
  EXPECT_EQ(run.audioPid, 0x1100u);
  const auto want = AdtsFrames(FfmpegCopy(p, "0:a", "", "adts"));
  const auto got = AdtsFrames(run.audio);
  const Stamps media = MediaStamps(p, "a:0");
  // One ADTS frame for each packet: only then does an index into the stamps also name a frame in
  // want.
  ASSERT_EQ(want.size(), media.pts.size());
  const size_t first = StartBlock(media.pts, p);
  ASSERT_EQ(got.size(), want.size() - first);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i] == want[first + i]) << "frame " << i;
  // The stamp is the one in the file, not made relative to the video's base as the unit stamps
  // are.
  EXPECT_EQ(run.firstAudioStamp, media.pts[first]);
  Mp4FreeAll();
}

INSTANTIATE_TEST_SUITE_P(Layouts, Mp4Aac,
                         testing::Values(AacCase{"aac_mono", "mp4", "1"},
                                         AacCase{"aac_stereo_mov", "mov", "2"},
                                         AacCase{"aac_51", "mp4", "6"}),
                         [](const testing::TestParamInfo<AacCase>& i) {
                           return std::string(i.param.name);
                         });

// One LPCM coding and the value expected in the fourth byte of each block header.
struct LpcmCase {
  const char* name;
  const char* codec;
  uint8_t flags;
};

class Mp4Lpcm : public testing::TestWithParam<LpcmCase> {};

// Takes the source's blocks apart, checks their headers and joins their samples, which must be the
// end of the file's audio data.
TEST_P(Mp4Lpcm, BlocksHoldTheFilesSamples) {
  const LpcmCase& l = GetParam();
  const std::string audio = std::string("-ac 2 -c:a ") + l.codec;
  const fs::path p = Make({l.name, "320x240", "25", "", audio.c_str(), "mov", 1, 2});
  NewAvcJob(25, 1, 1, 2);
  SourceRun run = CollectSource(p);
  ASSERT_EQ(run.result, 1);
  const Bytes raw = FfmpegCopy(p, "0:a", "", "data");
  Bytes samples;
  for (size_t at = 0; at < run.audio.size();) {
    ASSERT_LE(at + 4, run.audio.size());
    // A block is a four-byte header, whose first two bytes give the payload size with the high
    // byte first, followed by that many sample bytes.
    const size_t n = size_t(run.audio[at]) << 8 | run.audio[at + 1];
    // 40 ms at 48 kHz is 1920 sample pairs, and a pair of 16-bit samples takes 4 bytes, so a block
    // holds at most 7680.
    EXPECT_LE(n, 1920u * 4) << "more than 40 ms";
    EXPECT_EQ(run.audio[at + 2], 0x31);
    EXPECT_EQ(run.audio[at + 3], l.flags);
    ASSERT_LE(at + 4 + n, run.audio.size());
    samples.insert(samples.end(), run.audio.begin() + at + 4, run.audio.begin() + at + 4 + n);
    at += 4 + n;
  }
  ASSERT_LE(samples.size(), raw.size());
  // Blocks ahead of the start time may be missing at the front, but more than half of the audio
  // must arrive; otherwise an almost empty result would pass the comparison of the tails.
  ASSERT_GT(samples.size(), raw.size() / 2);
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), raw.end() - samples.size()));
  // The missing bytes at 4 per sample pair give the first stamp: 1920 skipped pairs would be 1920
  // * 90000 / 48000 = 3600 ticks.
  const int64_t skipped = int64_t(raw.size() - samples.size()) / 4;
  EXPECT_EQ(run.firstAudioStamp, skipped * 90000 / 48000);
  const std::vector<int64_t> video = MediaStamps(p, "v:0").pts;
  // The first block must not begin later than the video's start, computed as in StartBlock.
  EXPECT_LE(run.firstAudioStamp, SmallestOf(video, 0, 10) - SmallestOf(video, 0, 30));
  Mp4FreeAll();
}

INSTANTIATE_TEST_SUITE_P(Codecs, Mp4Lpcm,
                         testing::Values(LpcmCase{"sowt", "pcm_s16le", 0x61},
                                         LpcmCase{"twos", "pcm_s16be", 0x60}),
                         [](const testing::TestParamInfo<LpcmCase>& i) {
                           return std::string(i.param.name);
                         });

// With no audio there is nothing to align: the offset between the streams is 0, and the video
// begins at its own base, also 0.
TEST(Mp4Source, VideoOnlyClipEndsWithAlignedStreams) {
  const fs::path p = Make({"p720", "1280x720", "60000/1001", "", "", "mp4", 1, 2});
  NewAvcJob(60000, 1001, 1, 2);
  SourceRun run = CollectSource(p);
  ASSERT_EQ(run.result, 1);
  EXPECT_TRUE(run.audio.empty());
  EXPECT_EQ(run.avStartOffset, 0);
  EXPECT_EQ(run.firstVideoStamp, 0);
  Mp4FreeAll();
}

// The parameter is the number of workers handed to DecodeSource.
class Mp4Decode : public testing::TestWithParam<int32_t> {};

TEST_P(Mp4Decode, PicturesAreFfmpegsAndNoThreadStays) {
  const Clip shapes[] = {{"i1080", "1920x1080", "25",
                          "-flags +ildct+ilme -x264-params interlaced=1:tff=1", kAac, "mp4", 0, 0},
                         {"film", "320x240", "24000/1001", "", kAac, "mp4", 1, 2}};
  for (const Clip& c : shapes) {
    const fs::path p = Make(c);
    const Bytes raw = FfmpegRaw(p);
    // Counted after ffmpeg is done and before the job begins, so a difference at the end comes
    // from the decode.
    const int before = SettledThreadCount();
    NewAvcJob(25, 1, c.scan1, c.scan2);
    Decoded d;
    SourceRun run = DecodeSource(p, GetParam(), &d);
    ASSERT_EQ(run.openResult, 1) << c.name;
    EXPECT_EQ(run.result, 1) << c.name;
    ExpectEqualToFfmpeg(d, raw, c.name);
    EXPECT_EQ(SettledThreadCount(), before) << c.name;
    Mp4FreeAll();
  }
}

INSTANTIATE_TEST_SUITE_P(Workers, Mp4Decode, testing::Values(0, 1, 2, 4, 8));

// A group record of paths that live as long as it does.
struct Group {
  std::vector<std::string> paths;
  std::vector<unsigned char> storage;
  explicit Group(const std::vector<fs::path>& files) {
    // All paths are stored before the first pointer is taken; a later push_back could move the
    // strings and leave pointers to their old place.
    for (const fs::path& f : files) paths.push_back(f.string());
    // Room for the fixed part and one pointer for each path.
    storage.resize(sizeof(SourceFileGroup) + paths.size() * sizeof(const char*));
    auto* g = reinterpret_cast<SourceFileGroup*>(storage.data());
    g->marker = 0;
    g->kind = 1;
    g->count = uint16_t(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) g->items[i] = paths[i].c_str();
  }
  const SourceFileGroup* get() const {
    return reinterpret_cast<const SourceFileGroup*>(storage.data());
  }
};

// The group must decode to the pictures of the first clip followed by those of the second, with
// and without workers.
TEST(Mp4Source, NumberedClipsAreReadAsOneSource) {
  Clip first{"group_1", "320x240", "25", "", kAac, "mp4", 1, 2};
  // 1.4 seconds at 25 pictures a second gives 35; the different lengths show which clip is short
  // if the count is wrong.
  Clip second{"group_2", "320x240", "25", "", kAac, "mp4", 1, 2, 1.4};
  const fs::path a = Make(first), b = Make(second);
  Bytes raw = FfmpegRaw(a);
  const Bytes rawB = FfmpegRaw(b);
  raw.insert(raw.end(), rawB.begin(), rawB.end());
  const Group group({a, b});
  for (int32_t workers : {0, 2}) {
    NewAvcJob(25, 1, 1, 2);
    Decoded d;
    SourceRun run = DecodeSource(group.get(), workers, &d);
    ASSERT_EQ(run.openResult, 1);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(d.pictures.size(), 25u + 35u) << workers;
    ExpectEqualToFfmpeg(d, raw, "group");
    Mp4FreeAll();
  }
}

TEST(Mp4Source, GroupOfClipsWithDifferentTimescalesIsRefused) {
  const fs::path a = Make({"group_1", "320x240", "25", "", kAac, "mp4", 1, 2});
  const fs::path b = Make({"film", "320x240", "24000/1001", "", kAac, "mp4", 1, 2});
  const Group group({a, b});
  NewAvcJob(25, 1, 1, 2);
  // The clips have different frame rates and so different timescales; the MP4 reader must decline
  // them, which leaves isMp4 at 0.
  SourceRun run = CollectSource(group.get());
  EXPECT_EQ(gAvcSource.isMp4, 0);
  // The transport-stream path then finds no packets.
  EXPECT_EQ(run.openResult == 1 ? run.result : run.openResult, -8);
  Mp4FreeAll();
}

TEST(Mp4Source, StartPositions) {
  // Under 60 pictures: always from the beginning.
  const fs::path shortClip = Make({"film", "320x240", "24000/1001", "", kAac, "mp4", 1, 2});
  NewAvcJob(24000, 1001, 1, 2);
  SourceRun all = CollectSource(shortClip);
  SourceRun late = CollectSource(shortClip, -501);
  ASSERT_EQ(late.result, 1);
  ASSERT_EQ(late.units.size(), all.units.size());
  EXPECT_EQ(late.units.front().pts, all.units.front().pts);
  Mp4FreeAll();

  const fs::path p =
      Make({"long_open", "320x240", "25", "-x264-params open-gop=1", kAac, "mp4", 1, 2, 4});
  NewAvcJob(25, 1, 1, 2);
  SourceRun whole = CollectSource(p);
  ASSERT_EQ(whole.result, 1);
  ASSERT_EQ(whole.units.size(), 100u);
  int64_t value = 0, total = 0;
  SourceRun mid = CollectSource(p, -501);
  AvcSourceProgress(&value, &total);
  EXPECT_EQ(total, 100);
  // Progress counts in samples of the whole clip: a run that began in the middle still ends at 100
  // of 100.
  EXPECT_EQ(value, 100);
  ASSERT_EQ(mid.result, 1);
  ASSERT_FALSE(mid.units.empty());
  EXPECT_EQ(mid.units[0].type, 0u);
  size_t first = 0;
  while (first < whole.units.size() && whole.units[first].pts != mid.units[0].pts) ++first;
  ASSERT_LT(first, whole.units.size());
  EXPECT_GE(first, 40u);  // sample 40: 500 per mille, at most count - 60, even
  size_t next = first + 1;
  while (next < whole.units.size() && whole.units[next].type == 2) ++next;
  EXPECT_GT(next - first - 1, 0u) << "no leading B pictures to drop";
  ASSERT_EQ(mid.units.size(), 1 + whole.units.size() - next);
  EXPECT_TRUE(mid.units[1].payload == whole.units[next].payload);
  Mp4FreeAll();
}

TEST(Mp4Source, TwoJobsReadTheirOwnClips) {
  const fs::path a = Make({"film", "320x240", "24000/1001", "", kAac, "mp4", 1, 2});
  const fs::path b = Make({"p50", "320x240", "50", "", kAac, "mp4", 1, 2});
  // The first clip comes again at the end, so anything kept from the second would show in its
  // count.
  for (const fs::path& p : {a, b, a}) {
    NewAvcJob(25, 1, 1, 2);
    SourceRun run = CollectSource(p);
    ASSERT_EQ(run.result, 1);
    EXPECT_EQ(run.units.size(), MediaStamps(p, "v:0").pts.size()) << p;
    Mp4FreeAll();
  }
}

// The camcorder's values must arrive in the descriptor block while the video itself stays the
// same.
TEST(Mp4Source, VendorRecordsReachTheDescriptorBlock) {
  const fs::path p = Make({"h1440", "1440x1080", "30000/1001", "", kAac, "mov", 1, 2});
  Bytes clip = hdtk_test::readFile(p);
  Bytes withVendor = WithCamcorderBoxes(clip, /*divided=*/1, /*horizontal=*/7, /*vertical=*/0,
                                        /*overlap=*/1, /*previousFile=*/0x0203);
  ASSERT_FALSE(withVendor.empty());
  const fs::path out = hdtk_test::mediaDir() / "mp4src" / "vendor.mov";
  hdtk_test::writeFileAtomic(out, withVendor);
  NewAvcJob(30000, 1001, 1, 2);
  SourceRun run = CollectSource(out);
  ASSERT_EQ(run.result, 1);
  const uint8_t* d = gReader.videoDescriptors;
  EXPECT_EQ(d[10], 0x2F);  // 1440x1080 at 72/72 dpi: 4:3
  EXPECT_EQ(d[14], 2 | 8);
  EXPECT_EQ(d[15] << 8 | d[16], 0x0203);
  // Compares with the clip as it was before the boxes were added: this holds only if the chunk
  // offsets were moved along with the media data.
  ExpectVideoIsFfmpegs(run, p);
  Mp4FreeAll();
}

// A named change to a good clip; apply returns false when the clip lacks what it should change.
struct Damage {
  const char* name;
  std::function<bool(Bytes&)> apply;
};

class Mp4BadClip : public testing::TestWithParam<Damage> {};

// Reads each damaged clip twice, once only collecting its units and once decoding with two
// workers. Both must end in -8, and the thread count must be as before.
TEST_P(Mp4BadClip, IsRefusedWithoutCrashOrThread) {
  const fs::path p = Make({"film", "320x240", "24000/1001", "", kAac, "mp4", 1, 2});
  Bytes d = hdtk_test::readFile(p);
  ASSERT_TRUE(GetParam().apply(d)) << "the clip lacks the box to damage";
  const fs::path out =
      hdtk_test::mediaDir() / "mp4src" / (std::string("bad_") + GetParam().name + ".mp4");
  hdtk_test::writeFileAtomic(out, d);
  const int before = SettledThreadCount();
  NewAvcJob(24000, 1001, 1, 2);
  SourceRun run = CollectSource(out);
  // The damage may show when the source is opened or only while it is read, so the result of
  // whichever step failed is compared.
  EXPECT_EQ(run.openResult == 1 ? run.result : run.openResult, -8);
  Decoded pictures;
  // The first pass has recorded its error, so the second gets a new job.
  NewAvcJob(24000, 1001, 1, 2);
  SourceRun decoded = DecodeSource(out, 2, &pictures);
  EXPECT_EQ(decoded.openResult == 1 ? decoded.result : decoded.openResult, -8);
  EXPECT_EQ(SettledThreadCount(), before);
  Mp4FreeAll();
}

// Word offsets count from the payload, behind version and flags. In stts, word 8 is the first
// entry's sample count, so one more disagrees with the sample sizes. In stco it is the first
// chunk's offset, and in stsc the first chunk's number, which counts from 1 and so cannot be 0. In
// stsz, word 12 is the first sample's size, after the common size and the count. NAL length
// prefixes may have 1, 2 or 4 bytes, never 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mp4BadClip,
    testing::Values(
        Damage{"counts_disagree", [](Bytes& d) { return PatchVideoWord(d, "stts", 8, +1); }},
        Damage{"offset_past_end", [](Bytes& d) { return SetVideoWord(d, "stco", 8, 0xFFFFFF00u); }},
        Damage{"stsc_first_chunk_zero", [](Bytes& d) { return SetVideoWord(d, "stsc", 8, 0); }},
        Damage{"stsc_not_increasing", [](Bytes& d) { return RepeatFirstStscChunk(d); }},
        Damage{"zero_deltas", [](Bytes& d) { return ZeroVideoDeltas(d); }},
        Damage{"timescale_zero", [](Bytes& d) { return SetVideoTimescale(d, 0); }},
        Damage{"huge_sample", [](Bytes& d) { return SetVideoWord(d, "stsz", 12, 0x7FFFFFF0u); }},
        Damage{"nal_length_past_sample",
               [](Bytes& d) { return SetFirstNalLength(d, 0x00FFFFFFu); }},
        Damage{"length_size_3", [](Bytes& d) { return SetAvcLengthSize(d, 3); }},
        Damage{"esds_cut", [](Bytes& d) { return CutEsds(d); }}),
    [](const testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

}  // namespace
