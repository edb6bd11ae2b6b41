// The stream report of H.264 transport streams made by ffmpeg and libx264:
// the record and texts against ffprobe, the rate corrections on rewritten
// stamps, the recorders' descriptors, the probe decode step on damaged
// first groups, and bad inputs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "audio/decoded_audio_format.h"
#include "avcsource/avc_es_buffer.h"
#include "avcsource/avc_probe_decode.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/avc_stream_report.h"
#include "avcsource/source_camera_words.h"
#include "avcsource/ts_demux.h"
#include "common/job_words.h"
#include "hdtk_test/avc_units.h"
#include "hdtk_test/media.h"
#include "hdtk_test/ts_patch.h"
#include "hdtk_test/ts_pmt_packet.h"
#include "hdtk_test/ts_rewrite.h"
#include "probe/stream_format.h"
#include "probecommon/job_error.h"
#include "reader/frame_slots.h"
#include "reader/reader_state.h"
#include "ts_source_harness.h"
#include "video/video_picture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using hdtk_test::shellQuote;

// What one report handed to the host: its return value, the last record with the number of
// records, and the texts joined in the order they came.
struct ReportRun {
  int32_t result = 0;
  int records = 0;
  SourceStreamInfo record{};
  std::string texts;
};
// Set only while Report() runs; with null here the hook drops what it is given.
ReportRun* gRun = nullptr;

// Stands in for the host. One kind of call carries both outputs, and the info argument tells them
// apart: null means value is a text, anything else means value is a SourceStreamInfo.
int32_t Hook(int32_t kind, void* value, void* info, void*) {
  if (kind != kHostText || gRun == nullptr) return 1;
  if (info == nullptr) {
    gRun->texts += static_cast<const char*>(value);
  } else {
    // This copies the structure but not what its pointers lead to. The tests read the descriptors
    // and the SPS through the copy after the report has returned, so that data has to outlive the
    // call.
    gRun->record = *static_cast<const SourceStreamInfo*>(value);
    gRun->records += 1;
  }
  return 1;
}

// pauseBytes: the probe's reader waits there until the report lets it go
// on, as a reader held by a slow consumer would.
ReportRun Report(const fs::path& path, int32_t viewMode = 3, int64_t pauseBytes = 0) {
  // The job is made new first and the settings of this run are put in after it, so that nothing a
  // former run left in them takes part.
  NewAvcJob(30000, 1001, -1, 2);
  gAvcViewMode = viewMode;
  gAvcSource.readPauseBytes = pauseBytes;
  gDecodedAudio = DecodedAudioFormat{};
  SetAudioDecodeFormat(16, "2/0", 2);
  ReportRun run;
  gRun = &run;
  gHostHook = HostHook{Hook, nullptr};
  // Keeps the characters alive for the whole call, as the report gets only a pointer to them.
  const std::string p = path.string();
  run.result = ReportAvcStreamInfo(reinterpret_cast<const SourceFileGroup*>(p.c_str()));
  // The hook goes first and then the pointer, which would otherwise be left aiming at a local of
  // this function.
  gHostHook = HostHook{};
  gRun = nullptr;
  return run;
}

// Picture size and rate go unchanged into the ffmpeg source filter, and x264 holds encoder
// parameters without a leading colon. The rate counts frames, so an interlaced shape at 25 has 50
// fields a second.
struct Shape {
  const char* name;
  const char* size;
  const char* x264;
  const char* rate;
};
const Shape kTff{"tff", "1920x1080", "interlaced=1:tff=1", "25"};
const Shape kBff{"bff", "1440x1080", "interlaced=1:bff=1", "25"};
const Shape k720{"720p", "1280x720", "", "50"};
const Shape k720ntsc{"720p30", "1280x720", "", "30000/1001"};

// A 2-second stream; extra holds more ffmpeg output options.
fs::path Stream(const Shape& s, const std::string& tag, const std::string& x264,
                const std::string& extra, bool m2ts) {
  // The name comes from shape, tag and container alone, not from the encoder options. Calls that
  // share a shape and a tag therefore have to pass the same options, or one name would stand for
  // two different streams.
  const std::string name =
      std::string("avcreport_") + s.name + "_" + tag + (m2ts ? ".m2ts" : ".ts");
  // Asks for access unit delimiters in every stream. The shape's parameters get their colon here,
  // while the x264 argument must bring its own, as in \":nal-hrd=cbr\".
  std::string params = std::string("aud=1") + (s.x264[0] ? std::string(":") + s.x264 : "") + x264;
  auto path = hdtk_test::ffmpegMedia(
      name, std::string("-f lavfi -i testsrc2=size=") + s.size + ":rate=" + s.rate +
                ":duration=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -ac 2 "
                "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 12 -x264-params " +
                params + " " + extra + (m2ts ? " -mpegts_m2ts_mode 1" : "") + " -f mpegts");
  EXPECT_FALSE(path.empty()) << name;
  return path;
}

// The stream with a recorder's registration descriptors on its video (and
// LPCM) entries.
fs::path WithHdmv(const fs::path& path, uint8_t formatAndRate, bool lpcm = false) {
  // formatAndRate holds the format in its high four bits and the rate in the low four: 0x43 is
  // split into 4 and 3. The extension decides the packet length, 192 bytes for .m2ts and 188 for
  // the rest, so derived files have to keep it.
  Bytes d = hdtk_test::readFile(path);
  const uint32_t packet = path.extension() == ".m2ts" ? 192 : 188;
  const auto descriptor =
      hdtk_test::hdmvVideoDescriptor(formatAndRate >> 4, formatAndRate & 0x0F, 3);
  EXPECT_TRUE(hdtk_test::addEsDescriptor(d, packet, 0x1B, descriptor)) << path;
  if (lpcm) {
    EXPECT_TRUE(hdtk_test::addEsDescriptor(d, packet, 0x80, hdtk_test::hdmvLpcmDescriptor()));
  }
  // The byte becomes part of the file name, so the same source with 0x57 and with 0x54 gives two
  // files instead of one overwriting the other.
  char tag[16];
  snprintf(tag, sizeof tag, ".hdmv%02x", formatAndRate);
  const fs::path out = path.string() + tag + path.extension().string();
  hdtk_test::writeFileAtomic(out, d);
  return out;
}

// The stream's video stamps rewritten by a setts expression (90 kHz).
fs::path WithStamps(const fs::path& path, const std::string& tag, const std::string& ts) {
  // In the expression N is the picture's index and the result its new stamp. The pictures are
  // copied, not encoded again, and the output is a .ts with 188-byte packets whatever the input
  // was.
  auto out = hdtk_test::ffmpegMedia(path.filename().string() + "." + tag + ".ts",
                                    "-i " + shellQuote(path.string()) +
                                        " -map 0 -c copy -bsf:v setts=ts=" + shellQuote(ts) +
                                        " -f mpegts");
  EXPECT_FALSE(out.empty()) << tag;
  return out;
}

// The stream without its SEI NAL units. libx264 marks every interlaced
// frame with pic_struct 3 and no clock time stamps, which the report reads
// as a camera's progressive frames carried as field pairs; without the SEI
// the decoded field order decides.
fs::path WithoutSei(const fs::path& path) {
  // NAL type 6 is SEI. The container and extension of the input are kept, because WithHdmv reads
  // the packet length off the extension.
  auto out = hdtk_test::ffmpegMedia(
      path.filename().string() + ".nosei" + path.extension().string(),
      "-i " + shellQuote(path.string()) + " -map 0 -c copy -bsf:v filter_units=remove_types=6" +
          (path.extension() == ".m2ts" ? " -mpegts_m2ts_mode 1" : "") + " -f mpegts");
  EXPECT_FALSE(out.empty()) << path;
  return out;
}

// The reference values of the first video stream; a key that ffprobe does not print leaves its
// zero or empty default.
struct Probed {
  int32_t width = 0, height = 0, frames = 0, rateNum = 0, rateDen = 0;
  std::string fieldOrder;
};

// Frames are counted by reading the whole stream, not taken from a header. The output is one
// key=value a line; lines without an equals sign are skipped, and a key seen twice keeps its last
// value.
Probed Ffprobe(const fs::path& path) {
  std::string out;
  hdtk_test::runCommand(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=width,height,r_frame_rate,field_order,nb_read_frames "
      "-of default=nw=1 " +
          shellQuote(path.string()),
      &out);
  Probed p;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "width") p.width = std::stoi(value);
    if (key == "height") p.height = std::stoi(value);
    if (key == "nb_read_frames") p.frames = std::stoi(value);
    if (key == "field_order") p.fieldOrder = value;
    if (key == "r_frame_rate") sscanf(value.c_str(), "%d/%d", &p.rateNum, &p.rateDen);
  }
  return p;
}

// The SPS's NAL HRD entry 0 as ffmpeg's header trace shows it.
bool TraceHrd(const fs::path& path, uint64_t* rate, int* cbr) {
  // Copies one video frame through the header-tracing filter. The trace goes to the error stream,
  // hence the redirection into the captured output.
  std::string out;
  hdtk_test::runCommand("ffmpeg -v trace -nostdin -i " + shellQuote(path.string()) +
                            " -map 0:v -c copy -frames:v 1 -bsf:v trace_headers -f null - 2>&1",
                        &out);
  // The matches point into the captured output, so that string must stay unchanged while they are
  // in use.
  std::smatch m;
  // A trace line has the field's name, its bits and then its value after an equals sign; only the
  // last number is captured. The first match in the output counts.
  const std::regex scale(R"(bit_rate_scale\s+\S+\s*=\s*(\d+))");
  const std::regex value(R"(bit_rate_value_minus1\[0\]\s+\S+\s*=\s*(\d+))");
  const std::regex flag(R"(cbr_flag\[0\]\s+\S+\s*=\s*(\d+))");
  // The rate is (v + 1) << (6 + s): a value of 999 with scale 4 gives 1000 << 10 = 1,024,000. If
  // one of the three fields is missing, the function returns false before it writes either result.
  uint64_t s = 0, v = 0;
  if (!std::regex_search(out, m, scale)) return false;
  s = std::stoull(m[1]);
  if (!std::regex_search(out, m, value)) return false;
  v = std::stoull(m[1]);
  if (!std::regex_search(out, m, flag)) return false;
  *cbr = std::stoi(m[1]);
  *rate = (v + 1) << (6 + s);
  return true;
}

// One stream to generate and what the report must say of it. The audio tag is part of the file
// name, and the tag \"lpcm\" also asks for an LPCM descriptor. The rate is the one to be reported,
// and the last three values describe the audio.
struct OracleCase {
  const char* what;
  const Shape* shape;
  const char* audioTag;
  const char* audioArgs;
  const char* hrd;  // x264 parameters of the HRD
  const char* vbv;  // ffmpeg rate options
  uint8_t hdmv;     // format and rate byte; 0 none
  bool m2ts;
  int32_t rateNum, rateDen;
  int32_t audioKind, audioChannels, audioBitRate;
};

class AvcReportOracle : public testing::TestWithParam<OracleCase> {};

// Generates the stream, adds the descriptors the case asks for, reports it, and compares the
// record with what ffprobe and the header trace read from that same final file. The printed line
// and the values the job keeps are checked last.
TEST_P(AvcReportOracle, RecordMatchesFfprobe) {
  const OracleCase& c = GetParam();
  fs::path path =
      Stream(*c.shape, c.audioTag, c.hrd, std::string(c.vbv) + " " + c.audioArgs, c.m2ts);
  ASSERT_FALSE(path.empty());
  // Shapes are compared by address. The progressive one keeps its SEI; from the interlaced ones it
  // is removed so that the decoded field order is what gets reported.
  if (c.shape != &k720) path = WithoutSei(path);
  const bool lpcm = std::string(c.audioTag) == "lpcm";
  if (c.hdmv != 0 || lpcm) path = WithHdmv(path, c.hdmv != 0 ? c.hdmv : 0, lpcm);
  // Counted before and after the report, to show that the threads it started have ended by the
  // time it returns.
  const int threads = SettledThreadCount();
  const ReportRun run = Report(path);
  EXPECT_EQ(SettledThreadCount(), threads) << c.what;
  ASSERT_EQ(run.result, 1) << c.what << "\n" << run.texts;
  ASSERT_EQ(run.records, 1) << c.what;
  const SourceStreamInfo& s = run.record;
  const Probed want = Ffprobe(path);
  EXPECT_EQ(s.size, int32_t(sizeof(SourceStreamInfo)));
  EXPECT_EQ(s.width, want.width) << c.what;
  EXPECT_EQ(s.height, want.height) << c.what;
  EXPECT_EQ(s.decodedWidth, want.width) << c.what;
  EXPECT_EQ(s.decodedHeight, want.height) << c.what;
  EXPECT_EQ(s.frameRateNum, c.rateNum) << c.what;
  EXPECT_EQ(s.frameRateDen, c.rateDen) << c.what;
  if (c.hdmv != 0) {
    // ffprobe's rate of an interlaced H.264 stream is its frame rate here.
    EXPECT_EQ(int64_t(s.frameRateNum) * want.rateDen, int64_t(want.rateNum) * s.frameRateDen)
        << c.what;
    EXPECT_EQ(s.codedFrameRateNum, c.rateNum) << c.what;
    EXPECT_EQ(s.videoKind, 2) << c.what;
    ASSERT_NE(s.videoDescriptors, nullptr) << c.what;
    EXPECT_EQ(memcmp(s.videoDescriptors + 3, "HDMV", 4), 0) << c.what;
  } else {
    EXPECT_EQ(s.codedFrameRateNum, 0) << c.what;
    EXPECT_EQ(s.videoKind, 1) << c.what;
    EXPECT_EQ(s.videoDescriptors, nullptr) << c.what;
  }
  EXPECT_EQ(s.aspectX, 16) << c.what;
  EXPECT_EQ(s.aspectY, 9) << c.what;
  const std::string order = want.fieldOrder;
  const int32_t wantScan1 = order == "progressive" ? 1 : 0;
  // The record states 2 for progressive, 1 for bottom field first and 0 for the other orders.
  const int32_t wantScan2 = order == "progressive" ? 2 : (order == "bb" || order == "bt") ? 1 : 0;
  EXPECT_EQ(s.progressive, wantScan1) << c.what << " " << order;
  EXPECT_EQ(s.fieldOrder, wantScan2) << c.what << " " << order;
  // This value only separates progressive from interlaced here: the bottom-first stream is
  // expected to give 0 like the top-first one.
  EXPECT_EQ(s.codedFieldOrder, wantScan1 == 1 ? 2 : 0) << c.what;
  // Duration within one picture of ffprobe's count at the stream's rate;
  // the count is the duration in pictures at the reported rate.
  const int64_t period = int64_t(s.frameRateDen) * 90000 / s.frameRateNum;
  // The length of a picture by ffprobe's rate, apart from the reported one. At 25/1 it is 3600
  // ticks, so 50 pictures make 180,000, with 3600 allowed either way.
  const int64_t truePeriod = int64_t(want.rateDen) * 90000 / want.rateNum;
  EXPECT_NEAR(double(s.duration), double(want.frames) * truePeriod, double(truePeriod)) << c.what;
  EXPECT_EQ(s.frameCount, s.duration / period) << c.what;
  if (c.hdmv != 0) {
    EXPECT_NEAR(s.frameCount, want.frames, 1) << c.what;
  }
  uint64_t hrdRate = 0;
  int cbr = -1;
  ASSERT_TRUE(TraceHrd(path, &hrdRate, &cbr)) << c.what;
  EXPECT_EQ(uint64_t(s.videoBitRate), hrdRate) << c.what;
  // A constant rate is kind 1 and a maximum rate kind 2; the text below differs in the same way,
  // with \"(max)\" for the second.
  EXPECT_EQ(s.rateKind, cbr == 1 ? 1 : 2) << c.what;
  ASSERT_NE(s.avcSps, nullptr);
  EXPECT_EQ(s.avcSps->nal_hrd_parameters_present_flag, 1);

  EXPECT_EQ(s.audioKind, c.audioKind) << c.what;
  EXPECT_EQ(s.audioChannels, c.audioChannels) << c.what;
  // Every generated tone is sampled at 48 kHz, so only a case without audio could expect 0.
  EXPECT_EQ(s.audioSampleRate, c.audioChannels != 0 ? 48000 : 0) << c.what;
  EXPECT_EQ(s.audioBitRate, c.audioBitRate) << c.what;

  char line[128];
  // The descriptor changes the name in the text too: AVCHD with it, MPEG4 AVC without. The line
  // must match to the last digit of the rate.
  snprintf(line, sizeof line, "%s Width=%d Height=%d FrameRate=%f\n",
           c.hdmv != 0 ? "AVCHD" : "MPEG4 AVC", want.width, want.height,
           double(c.rateNum) / c.rateDen);
  EXPECT_NE(run.texts.find(line), std::string::npos) << run.texts;
  EXPECT_NE(run.texts.find("Length="), std::string::npos) << run.texts;
  if (c.hdmv != 0) {
    EXPECT_NE(run.texts.find("Length=2.00 "), std::string::npos) << run.texts;
  }
  EXPECT_NE(run.texts.find(cbr == 1 ? "Bitrate=" : "(max)"), std::string::npos) << run.texts;

  // What the job keeps: the record's description and the trimmed geometry.
  EXPECT_EQ(gEncodeStreamFormat.picture.width, want.width);
  EXPECT_EQ(gEncodeStreamFormat.frameRateNum, c.rateNum);
  EXPECT_EQ(gAvcFrameRateNum.load(), uint32_t(c.rateNum));
  EXPECT_EQ(gAvcFirstScanWord.load(), wantScan1);
  const SequenceInfo* geometry = gSequenceInfo.load();
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->width, want.width);
  EXPECT_EQ(geometry->height, want.height);
  // Only a lower bound, since a decoded plane may be wider than the picture shown.
  EXPECT_GE(geometry->lumaWidth, want.width);
  EXPECT_EQ(gAvcVideoKind.load(), s.videoKind);
}

// The first two cases use one encoded stream, once without and once with the descriptor. Where
// there is a descriptor its rate has to agree with the stream's own: 0x43 goes with 25/1 and 0x56
// with 50/1. LPCM's bit rate is 48000 * 16 * 2 = 1,536,000.
const OracleCase kOracleCases[] = {
    // Without a recorder's descriptor the SPS's timing gives the rate.
    {"1080i tff MP2, no descriptor", &kTff, "mp2", "-c:a mp2 -b:a 192k", ":nal-hrd=cbr",
     "-b:v 4M -minrate 4M -maxrate 4M -bufsize 4M", 0, false, 25, 1, 2, 2, 192000},
    {"1080i tff MP2, HDMV", &kTff, "mp2", "-c:a mp2 -b:a 192k", ":nal-hrd=cbr",
     "-b:v 4M -minrate 4M -maxrate 4M -bufsize 4M", 0x43, false, 25, 1, 2, 2, 192000},
    {"1440x1080i bff AC-3", &kBff, "ac3", "-c:a ac3 -b:a 192k", ":nal-hrd=vbr",
     "-b:v 3M -maxrate 6M -bufsize 6M", 0x43, true, 25, 1, 0, 2, 192000},
    {"720p LPCM", &k720, "lpcm", "-c:a pcm_bluray", ":nal-hrd=vbr",
     "-b:v 3M -maxrate 5M -bufsize 5M", 0x56, true, 50, 1, 1, 2, 1536000},
};

INSTANTIATE_TEST_SUITE_P(Sources, AvcReportOracle, testing::ValuesIn(kOracleCases),
                         [](const testing::TestParamInfo<OracleCase>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so blanks and punctuation are dropped: \"720p LPCM\" becomes
                           // \"720pLPCM\". What remains must still differ between the cases.
                           std::string name;
                           for (const char* p = info.param.what; *p != 0; ++p) {
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// The last stamp is the file's whether the probe's reader had read a tenth
// of it (the tail is scanned) or most of it (the reader reads on).
TEST(AvcReportTail, DurationWhereverTheProbeStopped) {
  fs::path path = Stream(kTff, "mp2", ":nal-hrd=cbr",
                         "-b:v 4M -minrate 4M -maxrate 4M -bufsize 4M -c:a mp2 -b:a 192k", false);
  ASSERT_FALSE(path.empty());
  path = WithHdmv(WithoutSei(path), 0x43);
  const int64_t size = int64_t(fs::file_size(path));
  // The pause is a share of the file's size. Each run has to find the same end: 50 pictures of
  // 3600 ticks, 180,000 in all.
  for (int percent : {0, 10, 80}) {
    const ReportRun run = Report(path, 3, size * percent / 100);
    ASSERT_EQ(run.result, 1) << percent << "\n" << run.texts;
    EXPECT_EQ(run.record.duration, 50 * 3600) << percent;
    EXPECT_EQ(run.record.frameCount, 50) << percent;
  }
  // Report() sets this on each run, but the last value, 80 percent of the file, would otherwise
  // stay for code that runs without it.
  gAvcSource.readPauseBytes = 0;
}

// The MP4/MOV reader's "AVC1" block: the track's display height trims the
// decoded 1088 lines to 1080, and its tail carries the camcorder's
// divided-recording and file-break data.
TEST(AvcReportMp4Block, TrimmedHeightAndCamcorderTail) {
  // Asking for 1088 lines makes the encoder code them all as visible, so the decoder delivers 1088
  // and the trimming can come only from the block added below.
  const Shape k1088{"1088p", "1920x1088", "", "25"};
  fs::path path = Stream(k1088, "plain", "", "-bf 0 -b:v 1M -an", false);
  ASSERT_FALSE(path.empty());
  Bytes d = hdtk_test::readFile(path);
  // Tag 5 and length 14 are followed by 14 bytes. The display height is big-endian, 0x04 0x38 =
  // 1080. Near the end stand the region byte 0x0B and the previous file's number 0x0007, which the
  // record must return as they are.
  const Bytes avc1 = {5,    14,   'A',  'V',  'C',  '1',  0xFF, 0x1B,
                      0x03, 0x3F, 0x04, 0x38, 0x01, 0x0B, 0x00, 0x07};
  ASSERT_TRUE(hdtk_test::addEsDescriptor(d, 188, 0x1B, avc1));
  const fs::path clip = path.string() + ".avc1.ts";
  hdtk_test::writeFileAtomic(clip, d);
  const ReportRun run = Report(clip);
  ASSERT_EQ(run.result, 1) << run.texts;
  const SourceStreamInfo& s = run.record;
  EXPECT_EQ(s.width, 1920);
  EXPECT_EQ(s.height, 1080);
  EXPECT_EQ(s.decodedWidth, 1920);
  EXPECT_EQ(s.decodedHeight, 1088);
  EXPECT_EQ(s.frameRateNum, 25);
  EXPECT_EQ(s.videoKind, 1);
  // MP4 clip, trimmed, multi-slice mark, no bit rate.
  EXPECT_EQ(s.sourceFlags, 1 | 2 | 4 | 8);
  EXPECT_EQ(s.dividedRegion, 0x0B);
  EXPECT_EQ(s.previousFile, 7);
  EXPECT_NE(run.texts.find("MPEG4 AVC Width=1920 Height=1080 FrameRate=25.000000\n"
                           "divided Region=BL Overlap=yes\n"
                           "File Break Previous File No = 7\n"),
            std::string::npos)
      << run.texts;
  EXPECT_EQ(gEncodeStreamFormat.picture.height, 1080);
  const SequenceInfo* g = gSequenceInfo.load();
  ASSERT_NE(g, nullptr);
  // The planes are trimmed along with the picture: chroma has half the lines of luma, 540 for
  // 1080, where the decoded 1088 would give 544.
  EXPECT_EQ(g->height, 1080);
  EXPECT_EQ(g->lumaHeight, 1080);
  EXPECT_EQ(g->chromaHeight, 540);
}

// Streams without B pictures whose stamps are rewritten: the rate the
// stamps show replaces the descriptor's for progressive pictures only.
TEST(AvcReportRates, CorrectionsFromThePictureSteps) {
  // Without B pictures the decode order is the display order, so stamps computed from the picture
  // index rise from one picture to the next.
  const fs::path p30 = Stream(k720ntsc, "nob", "", "-bf 0 -b:v 2M -an", false);
  const fs::path i25 = Stream(kTff, "nob", "", "-bf 0 -b:v 2M -an", false);
  ASSERT_FALSE(p30.empty());
  ASSERT_FALSE(i25.empty());
  struct Case {
    const char* what;
    fs::path path;
    int32_t num, den;
  };
  // The pulldown expression gives 126000, 129003, 133507 and 136510 for the first four pictures,
  // which are steps of 3003, 4504 and 3003. The interlaced case drops the SEI first, since with it
  // the pictures would be read as progressive and could be corrected.
  const Case cases[] = {
      // Pictures every 3003 ticks under a 59.94 Hz descriptor.
      {"two periods", WithHdmv(p30, 0x57), 30000, 1001},
      {"one period", WithHdmv(p30, 0x54), 30000, 1001},
      // 3:2 pulldown: steps of 3003 and 4504.
      {"pulldown",
       WithHdmv(WithStamps(p30, "pulldown", "126000+trunc(N/2)*7507+(N-2*trunc(N/2))*3003"), 0x54),
       24000, 1001},
      // Interlaced pictures every second period are left as stated.
      {"interlaced", WithHdmv(WithStamps(WithoutSei(i25), "double", "126000+N*6006"), 0x47), 30000,
       1001},
  };
  for (const Case& c : cases) {
    const ReportRun run = Report(c.path);
    ASSERT_EQ(run.result, 1) << c.what << "\n" << run.texts;
    EXPECT_EQ(run.record.frameRateNum, c.num) << c.what;
    EXPECT_EQ(run.record.frameRateDen, c.den) << c.what;
    // The rate kept as a floating-point number has to follow the corrected fraction, not the
    // descriptor.
    EXPECT_NEAR(gStreamFormat.frameRate, double(c.num) / c.den, 1e-9) << c.what;
  }
}

// libx264's interlaced frames with their pic_timing (pic_struct 3, no clock
// time stamps) read as progressive frames carried as field pairs.
TEST(AvcReportScan, PicStructThreeWithoutClockStampsIsProgressive) {
  // One encoded stream serves both halves of the test, so the SEI is the only thing that differs
  // between the two reports.
  const fs::path i25 = Stream(kTff, "nob", "", "-bf 0 -b:v 2M -an", false);
  ASSERT_FALSE(i25.empty());
  const ReportRun with = Report(WithHdmv(i25, 0x43));
  ASSERT_EQ(with.result, 1) << with.texts;
  EXPECT_EQ(with.record.progressive, 1);
  EXPECT_EQ(with.record.fieldOrder, 2);
  // The decoder itself delivered interlaced frames.
  EXPECT_EQ(with.record.codedFieldOrder, 0);
  // Without it the decoded field order decides, as it does for ffprobe.
  const fs::path noSei = WithHdmv(WithoutSei(i25), 0x43);
  const ReportRun without = Report(noSei);
  ASSERT_EQ(without.result, 1) << without.texts;
  EXPECT_EQ(without.record.progressive, 0);
  EXPECT_EQ(without.record.fieldOrder, Ffprobe(noSei).fieldOrder == "bb" ? 1 : 0);
}

// A 188-byte stream whose PMT also lists a dependent view (stream type
// 0x20 on PID 0x1011): one PES per picture, holding only its delimiter.
Bytes WithDependentView(const Bytes& ts) {
  Bytes out;
  // At most each packet is doubled, so this holds the result without growing again.
  out.reserve(ts.size() * 2);
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    out.insert(out.end(), ts.begin() + at, ts.begin() + at + 188);
    if (hdtk_test::packetPid(&ts[at]) == 0x100) {
      out.insert(out.end(), ts.begin() + at, ts.begin() + at + 188);
      // Taken after the insertion, which may move the buffer. The copy keeps the upper three flag
      // bits of byte 1 and gets PID 0x1011 in the lower five and in byte 2. Its continuity counter
      // is the original's, so the new PID counts without gaps.
      uint8_t* copy = &out[out.size() - 188];
      copy[1] = uint8_t((copy[1] & 0xE0) | 0x10);
      copy[2] = 0x11;
    }
  }
  // Each entry is a stream type, a PID under three set bits and an empty descriptor length: 0xE1
  // 0x00 is PID 0x100 and 0xF0 0x11 is PID 0x1011. The PMT is replaced before the payloads, which
  // are then rewritten for the new PID only.
  hdtk_test::replacePmt(out, hdtk_test::pmtPacket({0x1B, 0xE1, 0x00, 0xF0, 0x00,  //
                                                   0x20, 0xF0, 0x11, 0xF0, 0x00}));
  return hdtk_test::rewritePesPayloads(out, 188, 0x1011,
                                       [](const Bytes&) { return Bytes{0, 0, 0, 1, 0x18, 0xF0}; });
}

// The libavcodec layer decodes the base view only: a 3D source is reported
// as such, decoded as its left view, and refused when only the right view
// is asked for.
TEST(AvcReport3d, BaseViewOnlyWithThisDecoder) {
  const fs::path plain = Stream(k720, "es", "", "-bf 0 -b:v 1M -an", false);
  ASSERT_FALSE(plain.empty());
  const fs::path dir = hdtk_test::mediaDir() / "avcreport_3d";
  fs::create_directories(dir);
  const Bytes twoViews = WithDependentView(hdtk_test::readFile(plain));
  hdtk_test::writeFileAtomic(dir / "mvc.ts", twoViews);
  // Starts from the stream that already has both views, so the two files differ only in the
  // descriptor, which moves the expected kind from 15 to 14.
  Bytes hdmv = twoViews;
  ASSERT_TRUE(hdtk_test::addEsDescriptor(hdmv, 188, 0x1B, hdtk_test::hdmvVideoDescriptor(5, 6, 3)));
  hdtk_test::writeFileAtomic(dir / "mvc_hdmv.ts", hdmv);
  const char* kLeftOnly = "\n3D source: only the base (left) view is decoded\n";
  struct Case {
    const char* what;
    fs::path path;
    int32_t viewMode;
    int32_t result, kind, inForce;
    bool leftText;
  };
  // View mode 1 asks for the left view, 2 for the right and 3 for both. Asking for both ends with
  // mode 1 in force and a text saying so; asking for the right alone ends with -10 and no record.
  const Case cases[] = {
      {"both views asked", dir / "mvc.ts", 3, 1, 15, 1, true},
      {"left view asked", dir / "mvc.ts", 1, 1, 15, 1, true},
      {"AVCHD 3D", dir / "mvc_hdmv.ts", 3, 1, 14, 1, true},
      {"right view asked", dir / "mvc.ts", 2, -10, 0, 2, false},
      // A 2D source ignores the view mode.
      {"2D, right view asked", plain, 2, 1, 1, 0, false},
  };
  for (const Case& c : cases) {
    const int threads = SettledThreadCount();
    const ReportRun run = Report(c.path, c.viewMode);
    EXPECT_EQ(SettledThreadCount(), threads) << c.what;
    EXPECT_EQ(run.result, c.result) << c.what << "\n" << run.texts;
    EXPECT_EQ(run.records, c.result == 1 ? 1 : 0) << c.what;
    EXPECT_EQ(gAvcDemux.viewModeInForce, c.inForce) << c.what;
    // Checked both ways: the text must be there in the left-view cases and must be missing in the
    // others.
    EXPECT_EQ(run.texts.find(kLeftOnly) != std::string::npos, c.leftText) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(run.record.videoKind, c.kind) << c.what;
      EXPECT_EQ(gAvcVideoKind.load(), c.kind) << c.what;
      EXPECT_EQ(run.record.width, 1280) << c.what;
    } else {
      EXPECT_NE(run.texts.find("3D source: the right view alone cannot be decoded"),
                std::string::npos)
          << c.what;
    }
    // The job's own view mode is narrowed as well, also where both views were asked for.
    if (c.leftText) {
      EXPECT_EQ(gAvcViewMode.load(), 1) << c.what;
    }
  }
}

TEST(AvcReportTexts, RecordingDateOfTheFirstUnit) {
  const fs::path plain = Stream(k720, "es", "", "-bf 0 -b:v 1M -an", false);
  ASSERT_FALSE(plain.empty());
  // The pack is put into the bare H.264 stream and the result wrapped again, so that ffmpeg builds
  // the transport packets around the longer units.
  auto es = hdtk_test::ffmpegMedia(plain.filename().string() + ".h264",
                                   "-i " + shellQuote(plain.string()) + " -c copy -f h264");
  ASSERT_FALSE(es.empty());
  const Bytes withMdpm = hdtk_test::insertMdpmSeiIntoStream(hdtk_test::readFile(es), [](size_t) {
    hdtk_test::MdpmEntries e;
    e.hasDateTime = true;
    // The digits are packed two to a byte: 0x20 0x24 0x03 reads as 2024 and month 3, and the time
    // starts with day 0x15, followed by 10:20:30. Reading these bytes as plain binary would give
    // other numbers.
    const uint8_t date[4] = {0x00, 0x20, 0x24, 0x03};
    const uint8_t time[4] = {0x15, 0x10, 0x20, 0x30};
    memcpy(e.date, date, 4);
    memcpy(e.time, time, 4);
    return e;
  });
  const fs::path mdpmEs = es.string() + ".mdpm.h264";
  hdtk_test::writeFileAtomic(mdpmEs, withMdpm);
  auto ts = hdtk_test::ffmpegMedia(
      mdpmEs.filename().string() + ".ts",
      "-framerate 50 -f h264 -i " + shellQuote(mdpmEs.string()) + " -c copy -f mpegts");
  ASSERT_FALSE(ts.empty());
  const ReportRun run = Report(ts);
  ASSERT_EQ(run.result, 1) << run.texts;
  // A search backwards from position 0 succeeds only at the very start, so this asks for the date
  // to be the first text of the report.
  EXPECT_EQ(run.texts.rfind("Date=2024/ 3/15 Time=10:20:30\n", 0), 0u) << run.texts;
  EXPECT_NE(gSourceCameraWords.date, -1);
  EXPECT_EQ(uint32_t(gSourceCameraWords.time), 0x10203000u);  // hours, minutes, seconds, 0
  EXPECT_EQ(gSourceCameraWords.timeCode, -1);

  // Without the pack there is no date, and every camera word is absent.
  const ReportRun none = Report(plain);
  // The plain stream is reported second on purpose: the words of the run before must have been set
  // back to -1.
  ASSERT_EQ(none.result, 1);
  EXPECT_EQ(none.texts.find("Date="), std::string::npos);
  EXPECT_EQ(gSourceCameraWords.date, -1);
  EXPECT_EQ(gSourceCameraWords.time, -1);
}

TEST(AvcReportBadInput, ClearErrorsNoRecordNoThreadLeft) {
  const fs::path good = Stream(k720, "es", "", "-bf 0 -b:v 1M -an", false);
  ASSERT_FALSE(good.empty());
  const Bytes bytes = hdtk_test::readFile(good);
  const fs::path dir = hdtk_test::mediaDir() / "avcreport_bad";
  fs::create_directories(dir);
  Bytes garbage(200000);
  uint32_t x = 12345;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same bytes on every
  // run.
  for (uint8_t& b : garbage) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
  hdtk_test::writeFileAtomic(dir / "garbage.ts", garbage);
  hdtk_test::writeFileAtomic(dir / "empty.ts", {});
  hdtk_test::writeFileAtomic(dir / "tables_only.ts", Bytes(bytes.begin(), bytes.begin() + 188 * 3));
  // Every video packet's payload turned to zeros: no unit starts a GOP.
  Bytes noPictures = bytes;
  for (size_t at = 0; at + 188 <= noPictures.size(); at += 188) {
    if (((noPictures[at + 1] & 0x1F) << 8 | noPictures[at + 2]) == 0x100) {
      // Only the four header bytes stay, so PID and continuity counter are still those of the
      // video stream while its content is gone.
      std::fill(noPictures.begin() + at + 4, noPictures.begin() + at + 188, 0);
    }
  }
  hdtk_test::writeFileAtomic(dir / "no_pictures.ts", noPictures);
  struct Case {
    const char* what;
    fs::path path;
    int32_t result;
  };
  const Case cases[] = {
      {"missing", dir / "missing.ts", -3},        {"empty", dir / "empty.ts", 0},
      {"garbage", dir / "garbage.ts", 0},         {"tables only", dir / "tables_only.ts", 0},
      {"no pictures", dir / "no_pictures.ts", 0},
  };
  for (const Case& c : cases) {
    const int threads = SettledThreadCount();
    const ReportRun run = Report(c.path);
    EXPECT_LT(run.result, 0) << c.what;
    // A 0 in the table means that any negative result will do; only the missing file has its exact
    // code, -3, checked.
    if (c.result != 0) {
      EXPECT_EQ(run.result, c.result) << c.what;
    }
    EXPECT_EQ(run.records, 0) << c.what;
    EXPECT_EQ(SettledThreadCount(), threads) << c.what;
  }
}

// The decode step on a hand-filled first group.
struct SlotFixture {
  FrameSlot slot;
  // The queue is sized in bytes for kFrameSlotUnits pointers; it holds pointers to the units, not
  // the units themselves.
  SlotFixture() { CreateByteQueue(&slot.units, kFrameSlotUnits * sizeof(void*)); }
  // Units left in the queue are released before it is destroyed, as the queue knows only their
  // addresses. After a decode that emptied the slot the loop finds nothing.
  ~SlotFixture() {
    while (EsUnit* u = TakeFrameSlotUnit(&slot)) ReleaseEsUnit(u);
    DestroyByteQueue(&slot.units);
  }
  void Add(const Bytes& payload) {
    // The whole buffer is payload: capacity, used and payload length are equal and there is no
    // header. The slot is marked busy, and it is for the decode step to clear that mark.
    AvcEsBuffer* b = nullptr;
    ASSERT_EQ(CreateAvcEsBuffer(&b), 1);
    // Units own their bytes as the reader allocates them.
    b->data = static_cast<uint8_t*>(malloc(payload.size()));
    memcpy(b->data, payload.data(), payload.size());
    b->capacity = b->used = b->payloadLength = uint32_t(payload.size());
    b->headerLength = 0;
    slot.busy = 1;
    // Puts the bytes of the pointer itself into the queue, which passes the unit on to whoever
    // takes it out.
    ByteQueuePut(slot.units, &b, sizeof b);
  }
};

// The unit without its NAL units of one type.
Bytes Without(const Bytes& unit, int type) {
  Bytes out;
  size_t i = 0;
  // The positions of the three-byte start codes. A unit without one leaves this list empty, and
  // the result is then empty too.
  std::vector<size_t> starts;
  for (; i + 3 <= unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) starts.push_back(i);
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    // The first piece begins at 0, so a zero byte before the first start code is kept with it.
    // Later start codes of four bytes leave their extra zero at the end of the piece before.
    const size_t from = k == 0 ? 0 : starts[k];
    const size_t to = k + 1 < starts.size() ? starts[k + 1] : unit.size();
    // The type is in the low five bits of the byte after the start code; the callers drop 7 for
    // the SPS, 8 for the PPS and 5 for the IDR slices.
    if ((unit[starts[k] + 3] & 0x1F) == type) continue;
    out.insert(out.end(), unit.begin() + from, unit.begin() + to);
  }
  return out;
}

TEST(AvcProbeDecode, FirstGroupWithoutParameterSetsOrPictures) {
  const fs::path plain = Stream(k720, "es", "", "-bf 0 -b:v 1M -an", false);
  auto es = hdtk_test::ffmpegMedia(plain.filename().string() + ".h264",
                                   "-i " + shellQuote(plain.string()) + " -c copy -f h264");
  ASSERT_FALSE(es.empty());
  const auto units = hdtk_test::splitAccessUnits(hdtk_test::readFile(es));
  ASSERT_GE(units.size(), 3u);
  Bytes damaged = units[0];
  // The slices of the first unit cut to their first bytes.
  for (size_t i = 0; i + 4 < damaged.size(); ++i) {
    if (damaged[i] == 0 && damaged[i + 1] == 0 && damaged[i + 2] == 1 &&
        (damaged[i + 3] & 0x1F) == 5) {
      // Keeps the start code, the NAL header and four bytes of the slice. All that followed in the
      // unit goes as well, so no later slice remains to fill the picture.
      damaged.resize(i + 8);
      break;
    }
  }
  struct Case {
    const char* what;
    std::vector<Bytes> units;
    int32_t result;
    const char* text;
  };
  // A missing parameter set in the first unit ends with -8 and a text, even though another unit
  // follows. Parameter sets without slices end with -18 and no text. An empty slot counts as one
  // without an SPS.
  const Case cases[] = {
      {"whole", {units[0], units[1]}, 1, ""},
      {"one unit", {units[0]}, 1, ""},
      {"no SPS", {Without(units[0], 7), units[1]}, -8, "\nno 1st SPS\n"},
      {"no PPS", {Without(units[0], 8), units[1]}, -8, "\nno 1st PPS\n"},
      // libavcodec conceals what a cut slice lacks: a picture, no crash.
      {"slice cut short", {damaged}, 1, ""},
      {"no slices", {Without(units[0], 5)}, -18, ""},
      {"no units", {}, -8, "\nno 1st SPS\n"},
  };
  for (const Case& c : cases) {
    // The decode step reports through the job and the global findings, so both are set up anew for
    // each case and the job is put in the running state before the call.
    NewAvcJob(30000, 1001, -1, 2);
    gJobState = kJobRunning;
    ResetAvcProbeFindings();
    ReportRun run;
    gRun = &run;
    gHostHook = HostHook{Hook, nullptr};
    {
      SlotFixture f;
      for (const Bytes& u : c.units) f.Add(u);
      // Called directly and not as a thread, so its results can be read as soon as it returns.
      ProbeDecodeThread(&f.slot);
      EXPECT_EQ(f.slot.busy, 0u) << c.what;
      // The queue must be empty after failures too: a refused group may not leave units behind in
      // the slot.
      EXPECT_EQ(f.slot.units->stored.load(), 0u) << c.what;
    }
    gHostHook = HostHook{};
    gRun = nullptr;
    // Done is set for the failing cases as well; whether a picture was found is told by videoFound
    // alone.
    EXPECT_EQ(gProbeDone.load(), 1) << c.what;
    EXPECT_EQ(GetJobResult(), c.result) << c.what;
    EXPECT_EQ(run.texts, c.text) << c.what;
    EXPECT_EQ(gAvcProbe.videoFound.load(), c.result == 1 ? 1 : 0) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(gAvcProbe.width, 1280);
      EXPECT_EQ(gAvcProbe.height, 720);
      EXPECT_EQ(gAvcProbe.firstScanWord, 1);
    }
    gJobState = kJobFinished;
  }
}

}  // namespace
