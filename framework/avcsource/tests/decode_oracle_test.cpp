// The sequential decode thread against ffmpeg's own decode of the same
// libx264 streams: every picture equal, in the same count and order, with
// 1, 3 and 5 slice threads; stamps and camera words in output order.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "avcdecoder/avcd.h"
#include "avcsource/mdpm.h"
#include "avcsource/nal_scan.h"
#include "avcsource/sequential_decode.h"
#include "common/job_words.h"
#include "decode_harness.h"
#include "hdtk_test/avc_units.h"
#include "hdtk_test/media.h"
#include "raw_compare.h"
#include "video/picture_convert.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

fs::path MakeStream(const std::string& name, const std::string& size, const std::string& x264,
                    const std::string& extra = "", int frames = 20) {
  return hdtk_test::ffmpegMedia("avc_decode/" + name + ".h264",
                                "-f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
                                    std::to_string(frames) +
                                    " -c:v libx264 -preset veryfast -b:v 3M " + extra +
                                    " -x264-params aud=1:" + x264 + " -f h264");
}

struct Case {
  const char* name;
  const char* size;
  const char* x264;
  const char* extra;
  int32_t progressive;
};

const Case kCases[] = {
    {"mbaff_tff", "704x480", "tff=1:bframes=3:b-pyramid=normal", "-flags +ildct+ilme", 0},
    {"mbaff_bff_slices", "704x480", "bff=1:slices=4", "-flags +ildct+ilme", 0},
    {"progressive_pyramid", "640x360", "bframes=3:b-pyramid=normal:keyint=8", "", 1},
    {"cavlc", "320x240", "cabac=0:bframes=2", "", 1},
    {"cropped_1916", "1916x1080", "bframes=2", "", 1},
};

// Test names carry the case name; the record itself is not printed.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SequentialDecode : public ::testing::TestWithParam<Case> {};

TEST_P(SequentialDecode, EqualsFfmpegWithOneThreeAndFiveSliceThreads) {
  const Case& c = GetParam();
  const fs::path stream =
      MakeStream(c.name, c.size, c.x264, c.extra, std::string(c.name) == "cropped_1916" ? 6 : 20);
  ASSERT_FALSE(stream.empty());
  const Bytes raw = FfmpegRaw(stream);
  ASSERT_FALSE(raw.empty());
  const auto units = hdtk_test::splitAccessUnits(hdtk_test::readFile(stream));
  for (int32_t sliceThreads : {0, 2, 4}) {
    Decoded d;
    DecodeUnits(units, {}, sliceThreads, false, &d);
    EXPECT_EQ(d.result, 1);
    ExpectEqualToFfmpeg(
        d, raw, std::string(c.name) + " with " + std::to_string(sliceThreads + 1) + " threads");
    EXPECT_EQ(d.geometry.progressiveSequence, c.progressive);
  }
}

INSTANTIATE_TEST_SUITE_P(Libx264, SequentialDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 1916-wide picture goes through the padded path of the 4:2:2 conversion:
// its rows come out 3,832 bytes wide and the bytes behind stay untouched.
TEST(SequentialDecodeGeometry, PaddedWidthConvertsTo422) {
  const fs::path stream = MakeStream("cropped_1916", "1916x1080", "bframes=2", "", 6);
  ASSERT_FALSE(stream.empty());
  const auto units = hdtk_test::splitAccessUnits(hdtk_test::readFile(stream));
  Decoded d;
  DecodeUnits(units, {}, 0, false, &d);
  ASSERT_FALSE(d.pictures.empty());
  ASSERT_EQ(d.geometry.width, 1916);
  ASSERT_EQ(d.geometry.height, 1080);
  PublishSequenceInfo(d.geometry);
  const int32_t pitch = 3840;
  std::vector<uint8_t> yuyv(size_t(pitch) * 1080, 0xEE);
  const VideoPicture* p = d.pictures[0];
  ConvertDecodedTo422(yuyv.data(), pitch, p->plane[0], p->plane[1], p->plane[2]);
  for (int y : {0, 539, 1079}) {
    const uint8_t* row = yuyv.data() + size_t(y) * pitch;
    EXPECT_EQ(row[3832], 0xEE) << y;
    // Luma of the last pixel pair.
    EXPECT_EQ(row[3828], p->plane[0][size_t(y) * d.geometry.lumaWidth + 1914]) << y;
    EXPECT_EQ(row[3830], p->plane[0][size_t(y) * d.geometry.lumaWidth + 1915]) << y;
  }
  ClearSequenceInfo();
}

// Without its SEI units, so that no recovery point tells the decoder
// where pictures become whole.
Bytes WithoutSei(const Bytes& unit) {
  Bytes out;
  size_t i = 0;
  while (i < unit.size()) {
    size_t next = i + 3;
    while (next + 3 <= unit.size() &&
           !(unit[next] == 0 && unit[next + 1] == 0 && unit[next + 2] == 1)) {
      ++next;
    }
    if (next + 3 > unit.size()) next = unit.size();
    const size_t header = unit[i + 2] == 1 ? i + 3 : i + 4;
    if (header >= unit.size() || (unit[header] & 0x1F) != 6) {
      out.insert(out.end(), unit.begin() + long(i), unit.begin() + long(next));
    }
    i = next;
  }
  return out;
}

// A stream that starts at an I picture that is not an IDR (the middle of a
// file) outputs that picture and every one behind it.
TEST(SequentialDecodeRecovery, StartAtNonIdrIPicture) {
  const fs::path stream = MakeStream(
      "open_gop", "320x240", "keyint=10:min-keyint=10:open-gop=1:bframes=0:scenecut=0", "", 25);
  ASSERT_FALSE(stream.empty());
  const Bytes raw = FfmpegRaw(stream);
  const auto units = hdtk_test::splitAccessUnits(hdtk_test::readFile(stream));
  ASSERT_EQ(units.size(), 25u);
  // Unit 10 is the second I picture; it carries no SPS of its own when
  // the encoder repeats none, so the cut keeps the first unit's headers.
  std::vector<Bytes> cut;
  Bytes first = WithoutSei(units[10]);
  const Bytes& idr = units[0];
  // The SPS and PPS of the first unit go in front of the cut.
  Bytes headers;
  {
    size_t i = 0;
    while (i + 4 < idr.size()) {
      size_t next = i + 3;
      while (next + 3 <= idr.size() &&
             !(idr[next] == 0 && idr[next + 1] == 0 && idr[next + 2] == 1)) {
        ++next;
      }
      if (next + 3 > idr.size()) next = idr.size();
      const size_t header = idr[i + 2] == 1 ? i + 3 : i + 4;
      const int type = idr[header] & 0x1F;
      if (type == 7 || type == 8)
        headers.insert(headers.end(), idr.begin() + long(i), idr.begin() + long(next));
      i = next;
    }
  }
  ASSERT_FALSE(headers.empty());
  first.insert(first.begin() + 6, headers.begin(), headers.end());
  cut.push_back(first);
  for (size_t i = 11; i < units.size(); ++i) cut.push_back(WithoutSei(units[i]));
  Decoded d;
  DecodeUnits(cut, {}, 0, false, &d);
  ASSERT_EQ(d.pictures.size(), 15u);
  const size_t frame = 320 * 240 * 3 / 2;
  const Bytes tail(raw.begin() + long(10 * frame), raw.end());
  ExpectEqualToFfmpeg(d, tail, "cut at the second I picture");
}

// Pictures that are not 8-bit 4:2:0 are not output at all.
TEST(SequentialDecodeFormats, HighBitDepthAndChroma422GiveNoPictures) {
  for (const char* format : {"yuv422p", "yuv420p10le"}) {
    const fs::path stream = MakeStream(std::string("format_") + format, "320x240", "bframes=0",
                                       std::string("-pix_fmt ") + format, 5);
    ASSERT_FALSE(stream.empty()) << format;
    const auto units = hdtk_test::splitAccessUnits(hdtk_test::readFile(stream));
    ASSERT_EQ(units.size(), 5u);
    Decoded d;
    DecodeUnits(units, {}, 2, false, &d);
    EXPECT_TRUE(d.pictures.empty()) << format;
    EXPECT_EQ(d.geometry.width, 0) << format;
  }
}

// An end of sequence flushes the decoder, and the sequence behind it
// decodes from its own IDR picture.
TEST(SequentialDecodeSequences, NewSequenceAfterEndOfSequence) {
  const fs::path a = MakeStream("sequence_a", "320x240", "bframes=2", "", 7);
  const fs::path b = hdtk_test::ffmpegMedia(
      "avc_decode/sequence_b.h264",
      "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 6 -c:v libx264 -preset veryfast "
      "-pix_fmt yuv420p -b:v 1M -x264-params aud=1:bframes=3 -f h264");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  auto units = hdtk_test::splitAccessUnits(hdtk_test::readFile(a));
  units.back().insert(units.back().end(), {0, 0, 0, 1, 0x0A});
  for (const Bytes& u : hdtk_test::splitAccessUnits(hdtk_test::readFile(b))) units.push_back(u);
  Bytes raw = FfmpegRaw(a);
  const Bytes rawB = FfmpegRaw(b);
  raw.insert(raw.end(), rawB.begin(), rawB.end());
  Decoded d;
  DecodeUnits(units, {}, 2, false, &d);
  ExpectEqualToFfmpeg(d, raw, "two sequences");
}

// A second sequence of another size is handed on in the first one's plane
// sizes: its top-left part as decoded, the rest black, never read past.
TEST(SequentialDecodeSequences, SecondSequenceOfAnotherSizeKeepsTheFirstGeometry) {
  const fs::path a = MakeStream("sequence_a", "320x240", "bframes=2", "", 7);
  ASSERT_FALSE(a.empty());
  for (const char* size : {"352x288", "176x144"}) {
    const fs::path b = MakeStream(std::string("sequence_") + size, size, "bframes=1", "", 4);
    ASSERT_FALSE(b.empty());
    auto units = hdtk_test::splitAccessUnits(hdtk_test::readFile(a));
    units.back().insert(units.back().end(), {0, 0, 0, 1, 0x0A});
    for (const Bytes& u : hdtk_test::splitAccessUnits(hdtk_test::readFile(b))) units.push_back(u);
    Decoded d;
    DecodeUnits(units, {}, 0, false, &d);
    ASSERT_EQ(d.pictures.size(), 11u) << size;
    ASSERT_EQ(d.geometry.width, 320);
    const int bw = std::stoi(size), bh = std::stoi(std::strchr(size, 'x') + 1);
    const Bytes rawB = FfmpegRaw(b);
    const VideoPicture* p = d.pictures[7];
    const int32_t pitch = d.geometry.lumaWidth;
    for (int y : {0, 100, 239}) {
      for (int x : {0, 150, 319}) {
        const uint8_t got = p->plane[0][size_t(y) * pitch + x];
        if (x < bw && y < bh) {
          EXPECT_EQ(got, rawB[size_t(y) * bw + x]) << size << " at " << x << "," << y;
        } else {
          EXPECT_EQ(got, 16) << size << " at " << x << "," << y;
        }
      }
    }
  }
}

// The picture record's scan words, against the interlaced and
// top_field_first flags ffprobe reports for each picture.
TEST(AvcdLayer, FieldOrderAndProgressiveFlag) {
  struct Case {
    const char* name;
    const char* size;
    const char* x264;
    const char* extra;
  };
  const Case cases[] = {
      {"mbaff_tff", "704x480", "tff=1:bframes=3:b-pyramid=normal", "-flags +ildct+ilme"},
      {"mbaff_bff_slices", "704x480", "bff=1:slices=4", "-flags +ildct+ilme"},
      {"mbaff_tff_pic_struct", "352x288", "tff=1:pic-struct=1", "-flags +ildct+ilme"},
      {"mbaff_bff_pic_struct", "352x288", "bff=1:pic-struct=1", "-flags +ildct+ilme"},
      {"cavlc", "320x240", "cabac=0:bframes=2", ""},
  };
  for (const Case& c : cases) {
    const fs::path stream = MakeStream(c.name, c.size, c.x264, c.extra);
    ASSERT_FALSE(stream.empty());
    std::string probe;
    ASSERT_EQ(hdtk_test::runCommand("ffprobe -v error -show_entries "
                                    "frame=interlaced_frame,top_field_first -of csv=p=0 " +
                                        hdtk_test::shellQuote(stream.string()),
                                    &probe),
              0);
    std::vector<std::pair<int32_t, int32_t>> expected;
    std::istringstream lines(probe);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.size() < 3) continue;
      const bool interlaced = line[0] == '1', tff = line[2] == '1';
      expected.emplace_back(interlaced ? 0 : 1, interlaced && !tff ? 4 : 0);
    }
    static std::vector<std::pair<int32_t, int32_t>> seen;
    seen.clear();
    avcd_callbacks callbacks{};
    callbacks.picture_out = [](const avcd_picture* p) {
      seen.emplace_back(p->progressive_frame, p->field_order);
    };
    avcd_decoder* d = avcd_init_decoder(&callbacks);
    avcd_slice_decoder* slice = avcd_init_slice_decoder(d);
    const Bytes bytes = hdtk_test::readFile(stream);
    NalWalker walk(bytes.data(), bytes.size());
    const uint8_t* nal;
    size_t size;
    while (walk.next(&nal, &size)) {
      const int type = NalType(nal);
      if (type == 1 || type == 5) {
        avcd_decode_slice(slice, nal, uint32_t(size));
      } else {
        avcd_set_parameter(d, nal, uint32_t(size));
      }
    }
    avcd_flush_decoder(d);
    EXPECT_EQ(d->frame_output, 20) << c.name;
    avcd_deinit_slice_decoder(slice);
    avcd_deinit_decoder(d);
    EXPECT_EQ(seen, expected) << c.name;
  }
}

// What one decoder outputs, picture by picture: the visible rows of every
// plane with the record's geometry and scan words.
struct LayerPicture {
  int32_t width, height, progressive, fieldOrder;
  Bytes rows;
  bool operator==(const LayerPicture&) const = default;
};
std::vector<LayerPicture> gLayerOut;

void KeepLayerPicture(const avcd_picture* p) {
  LayerPicture k{p->width, p->height, p->progressive_frame, p->field_order, {}};
  const int32_t cw = (p->width + 1) / 2;
  for (int32_t y = 0; y < p->height; ++y)
    k.rows.insert(k.rows.end(), p->y + size_t(y) * p->luma_pitch,
                  p->y + size_t(y) * p->luma_pitch + p->width);
  for (const uint8_t* plane : {p->cb, p->cr})
    for (int32_t y = 0; y < p->chroma_height; ++y)
      k.rows.insert(k.rows.end(), plane + size_t(y) * p->chroma_pitch,
                    plane + size_t(y) * p->chroma_pitch + cw);
  gLayerOut.push_back(std::move(k));
}

// Feeds the first count NAL units of bytes (all of them when count < 0).
void FeedLayer(avcd_decoder* d, avcd_slice_decoder* slice, const Bytes& bytes, int count) {
  NalWalker walk(bytes.data(), bytes.size());
  const uint8_t* nal;
  size_t size;
  for (int i = 0; (count < 0 || i < count) && walk.next(&nal, &size); ++i) {
    const int type = NalType(nal);
    if (type == 1 || type == 5) {
      avcd_decode_slice(slice, nal, uint32_t(size));
    } else {
      avcd_set_parameter(d, nal, uint32_t(size));
    }
  }
}

// A decoder kept from one stream to the next: after a reset it decodes the
// next stream as a new decoder does, whatever it was left holding (a unit
// gathered half-way, pictures still waiting for output, another picture
// size, another entropy coder), and the reset itself outputs nothing.
TEST(AvcdLayer, ResetDecoderDecodesTheNextStreamAsANewOne) {
  struct Case {
    const char* before;
    int units;  // of the first stream fed before the reset; -1 all and flushed
    const char* after;
  };
  const Case cases[] = {
      {"mbaff_tff", 37, "progressive_pyramid"},      // a unit gathered, pictures held
      {"progressive_pyramid", 20, "mbaff_tff"},      // another size and scan
      {"cavlc", 11, "mbaff_bff_slices"},             // another entropy coder
      {"mbaff_bff_slices", -1, "mbaff_bff_slices"},  // a worker's next group
  };
  auto bytesOf = [](const char* name) {
    for (const auto& c : kCases)
      if (std::string(c.name) == name)
        return hdtk_test::readFile(MakeStream(c.name, c.size, c.x264, c.extra));
    return Bytes{};
  };
  for (const Case& c : cases) {
    const Bytes first = bytesOf(c.before), second = bytesOf(c.after);
    ASSERT_FALSE(first.empty() || second.empty()) << c.before;
    avcd_callbacks callbacks{};
    callbacks.picture_out = KeepLayerPicture;

    gLayerOut.clear();
    avcd_decoder* fresh = avcd_init_decoder(&callbacks);
    avcd_slice_decoder* freshSlice = avcd_init_slice_decoder(fresh);
    FeedLayer(fresh, freshSlice, second, -1);
    avcd_flush_decoder(fresh);
    const std::vector<LayerPicture> want = gLayerOut;
    avcd_deinit_slice_decoder(freshSlice);
    avcd_deinit_decoder(fresh);
    ASSERT_EQ(want.size(), 20u) << c.after;

    avcd_decoder* kept = avcd_init_decoder(&callbacks);
    avcd_slice_decoder* keptSlice = avcd_init_slice_decoder(kept);
    FeedLayer(kept, keptSlice, first, c.units);
    if (c.units < 0) avcd_flush_decoder(kept);
    const size_t before = gLayerOut.size();
    avcd_reset_decoder(kept);
    EXPECT_EQ(gLayerOut.size(), before) << c.before;
    EXPECT_EQ(kept->frame_output, 0) << c.before;
    gLayerOut.clear();
    FeedLayer(kept, keptSlice, second, -1);
    avcd_flush_decoder(kept);
    EXPECT_EQ(kept->frame_output, 20) << c.before << " then " << c.after;
    avcd_deinit_slice_decoder(keptSlice);
    avcd_deinit_decoder(kept);
    ASSERT_EQ(gLayerOut.size(), want.size()) << c.before << " then " << c.after;
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_TRUE(gLayerOut[i] == want[i]) << c.before << " then " << c.after << " picture " << i;
  }
}

std::vector<int64_t> ProbeInts(const std::string& command) {
  std::string out;
  std::vector<int64_t> values;
  if (hdtk_test::runCommand(command, &out) != 0) return values;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) values.push_back(std::stoll(line));
  }
  return values;
}

hdtk_test::MdpmEntries WordsFor(int64_t pts) {
  hdtk_test::MdpmEntries e;
  e.hasTimeCode = e.hasUserWord = e.hasDateTime = true;
  for (int i = 0; i < 4; ++i) {
    e.timeCode[i] = uint8_t(pts >> (8 * i));
    e.userWord[i] = uint8_t((pts * 7 + 1) >> (8 * i));
  }
  const uint8_t date[4] = {0x12, 0x20, 0x09, 0x10};
  const int seconds = int(pts / 3600) % 60;
  const uint8_t time[4] = {0x25, 0x14, 0x30, uint8_t((seconds / 10) << 4 | seconds % 10)};
  std::memcpy(e.date, date, 4);
  std::memcpy(e.time, time, 4);
  return e;
}

// With B pyramids the units' stamps arrive out of order by more than one
// step; every output picture must still get the stamp ffprobe gives it and
// the camera words of its own unit.
TEST(SequentialDecodeStamps, PyramidStampsAndCameraWordsFollowTheirPictures) {
  const fs::path ts = hdtk_test::ffmpegMedia(
      "avc_decode/pyramid_stamps.ts",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 40 -c:v libx264 -preset veryfast "
      "-b:v 1M -x264-params aud=1:bframes=3:b-pyramid=normal:keyint=30 -f mpegts");
  ASSERT_FALSE(ts.empty());
  const fs::path stream = hdtk_test::cachedFile(ts.string() + ".h264", [&](const fs::path& tmp) {
    return hdtk_test::runCommand("ffmpeg -nostdin -loglevel error -y -i " +
                                 hdtk_test::shellQuote(ts.string()) + " -c copy -f h264 " +
                                 hdtk_test::shellQuote(tmp.string())) == 0;
  });
  ASSERT_FALSE(stream.empty());
  const std::string probe = "ffprobe -v error -select_streams v ";
  const auto packetPts = ProbeInts(probe + "-show_entries packet=pts -of csv=p=0 " +
                                   hdtk_test::shellQuote(ts.string()));
  const auto framePts = ProbeInts(probe + "-show_entries frame=pts -of csv=p=0 " +
                                  hdtk_test::shellQuote(ts.string()));
  auto units = hdtk_test::splitAccessUnits(hdtk_test::readFile(stream));
  ASSERT_EQ(units.size(), packetPts.size());
  std::vector<PictureInfo> infos(units.size());
  bool outOfOrderByTwo = false;
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = hdtk_test::insertMdpmSei(units[i], WordsFor(packetPts[i]));
    AvcEsBuffer b;
    b.data = units[i].data();
    b.used = b.payloadLength = uint32_t(units[i].size());
    infos[i].timestamp = packetPts[i];
    ReadMdpm(&b, &infos[i].timeCode, &infos[i].userWord, &infos[i].date, &infos[i].time);
    b.data = nullptr;
    if (i >= 2 && packetPts[i] < packetPts[i - 2]) outOfOrderByTwo = true;
  }
  ASSERT_TRUE(outOfOrderByTwo) << "the stream has no pyramid";
  Decoded d;
  DecodeUnits(units, infos, 2, true, &d);
  ASSERT_EQ(d.pictures.size(), framePts.size());
  for (size_t k = 0; k < d.pictures.size(); ++k) {
    const PictureInfo& info = d.pictures[k]->info;
    ASSERT_EQ(info.timestamp, framePts[k]) << "picture " << k;
    const int64_t pts = info.timestamp;
    EXPECT_EQ(info.timeCode, pts & 0xFFFFFFFF) << k;
    EXPECT_EQ(info.userWord, (pts * 7 + 1) & 0xFFFFFFFF) << k;
    EXPECT_EQ((info.time >> 8) & 0xFF, WordsFor(pts).time[3]) << k;
    EXPECT_EQ(info.date, 0x0910E5C9) << k;
  }
}

}  // namespace
