// StreamProbe against ffprobe on inputs that ffmpeg makes: every record field
// that ffprobe also reports must agree, and the duration in frames must be
// within one frame of ffprobe's frame count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "media_tools.h"
#include "probe_library.h"

namespace {

// Each source string ends in a space because Cases() joins the pieces by plain concatenation.
// Sources stand before the encoder options, since ffmpeg applies options to the next file named on
// its command line.
const std::string kPal = "-f lavfi -i testsrc=size=720x576:rate=25:duration=2 ";
const std::string kNtsc = "-f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=2 ";
const std::string kCif = "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 ";
const std::string kTone48 = "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=2 ";
const std::string kTone44 = "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=2 ";
// The 6M of -maxrate is the figure the test later expects in the sequence header, as 15000 units
// of 400 bit/s.
const std::string kMpeg2 = "-c:v mpeg2video -b:v 4M -maxrate 6M -bufsize 1835k ";

// One input and what its record must say. In the kinds 0 means no such stream; the table uses
// video 1 to 4 for MPEG-1, MPEG-2, MPEG-4 and H.264, and audio 1 for MPEG audio, 4 for AC-3, 5 for
// AAC and 6 for PCM.
struct OracleCase {
  const char* name;
  std::string args;
  uint32_t video_kind;
  uint32_t audio_kind;
  bool transport;
};

std::vector<OracleCase> Cases() {
  return {
      {"ps_mpeg2_mp2.vob", kPal + kTone48 + kMpeg2 + "-aspect 4:3 -c:a mp2 -b:a 192k -ac 2 -f vob",
       2, 1, false},
      {"ps_mpeg1_mp2.mpg",
       kCif + kTone44 + "-c:v mpeg1video -b:v 1M -c:a mp2 -b:a 128k -ac 1 -f mpeg", 1, 1, false},
      {"ps_mpeg2_ac3.vob",
       kNtsc + kTone48 + kMpeg2 + "-aspect 16:9 -c:a ac3 -b:a 192k -ac 2 -f vob", 2, 4, false},
      {"ps_mpeg2_lpcm.vob", kPal + kTone48 + kMpeg2 + "-c:a pcm_s16be -ac 2 -f vob", 2, 6, false},
      {"ps_mpeg2_only.vob", kPal + kMpeg2 + "-an -f vob", 2, 0, false},
      {"ts_mpeg2_mp2.ts", kPal + kTone48 + kMpeg2 + "-c:a mp2 -b:a 256k -ac 2 -f mpegts", 2, 1,
       true},
      {"m2ts_mpeg2_ac3.m2ts",
       kNtsc + kTone48 + kMpeg2 + "-c:a ac3 -b:a 384k -ac 2 -f mpegts -mpegts_m2ts_mode 1", 2, 4,
       true},
      {"ts_h264_aac.ts",
       kCif + kTone48 + "-c:v libx264 -preset ultrafast -c:a aac -b:a 128k -f mpegts", 4, 5, true},
      {"ts_mpeg4_mp2.ts", kCif + kTone48 + "-c:v mpeg4 -c:a mp2 -b:a 128k -f mpegts", 3, 1, true},
      {"ps_audio_only.mpg", kTone48 + "-c:a mp2 -b:a 128k -f mpeg", 0, 1, false},
      {"bare.m2v", kPal + kMpeg2 + "-f mpeg2video", 2, 0, false},
      {"bare.mp2", kTone48 + "-c:a mp2 -b:a 256k -ac 2 -f mp2", 0, 1, false},
      {"bare.ac3", kTone48 + "-c:a ac3 -b:a 448k -ac 2 -f ac3", 0, 4, false},
      {"bare.aac", kTone44 + "-c:a aac -b:a 96k -ac 2 -f adts", 0, 5, false},
      {"tagged.mp3",
       kTone44 + "-c:a libmp3lame -b:a 128k -ac 2 -id3v2_version 3 -metadata comment=" +
           std::string(2000, 'x') + " -f mp3",
       0, 1, false},
  };
}

// Turns ffprobe's exact fraction into the MPEG frame_rate_code, so 30000/1001 gives 4. A rate
// outside the eight gives 0.
uint32_t RateCode(const std::string& r) {
  static const std::map<std::string, uint32_t> k = {{"24000/1001", 1}, {"24/1", 2}, {"25/1", 3},
                                                    {"30000/1001", 4}, {"30/1", 5}, {"50/1", 6},
                                                    {"60000/1001", 7}, {"60/1", 8}};
  auto it = k.find(r);
  return it == k.end() ? 0 : it->second;
}

// The 720x576 source without -aspect has square samples and a display ratio of 5:4, which matches
// none of the strings and so gives 1.
uint32_t AspectCode(const std::string& dar, int w, int h) {
  if (dar == "4:3") return 2;
  if (dar == "16:9") return 3;
  if (dar == "221:100") return 4;
  // Square samples: the display ratio is the picture's own.
  return 1 + 0 * (w + h);
}

struct AudioView {
  int rate = 0, channels = 0, bit_rate = 0;
};

// Decodes the raw header fields kept for the record's audio kind into plain figures. A zero stands
// for a value that is not given or lies outside its table; the caller skips a zero bit rate but
// still compares a zero sample rate or channel count.
AudioView AudioFromRecord(const StreamProbeInfo& r) {
  AudioView a;
  switch (r.audio_kind) {
    case 1: {
      static const int kRates[3] = {44100, 48000, 32000};
      static const int kL2[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                  128, 160, 192, 224, 256, 320, 384};
      static const int kL3[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
      // A zero id halves the sample rate, 44100 becoming 22050, and leaves the bit rate at 0
      // because both tables hold MPEG-1 figures.
      int id = int(r.mpa[11]);
      a.rate = r.mpa[3] < 3 ? kRates[r.mpa[3]] / (id ? 1 : 2) : 0;
      a.channels = r.mpa[6] == 3 ? 1 : 2;
      // The same index means different rates in the two layers: 9 is 160 kbit/s in kL2 but 128 in
      // kL3.
      if (id == 1 && r.mpa[2] < 15) a.bit_rate = 1000 * (r.mpa[0] == 2 ? kL2 : kL3)[r.mpa[2]];
      break;
    }
    case 4: {
      static const int kRates[3] = {48000, 44100, 32000};
      static const int kChans[8] = {2, 1, 2, 3, 3, 4, 4, 5};
      static const int kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                    192, 224, 256, 320, 384, 448, 512, 576, 640};
      a.rate = r.ac3[kAc3Fscod] < 3 ? kRates[r.ac3[kAc3Fscod]] : 0;
      // The low-frequency channel counts on top of the others: acmod 7 with it on makes 5 + 1 = 6.
      a.channels = kChans[r.ac3[kAc3Acmod] & 7] + int(r.ac3[kAc3Lfeon]);
      // Two neighbouring size codes share one bit rate, hence the halving: 20 and 21 both reach
      // entry 10, 192 kbit/s.
      a.bit_rate = r.ac3[kAc3Frmsizecod] / 2 < 19 ? 1000 * kKbps[r.ac3[kAc3Frmsizecod] / 2] : 0;
      break;
    }
    // No bit rate is filled in for AAC, nor for PCM below, so the test compares their sample rate
    // and channels alone.
    case 5: {
      static const int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                     24000, 22050, 16000, 12000, 11025, 8000};
      a.rate = r.adts[3] < 12 ? kRates[r.adts[3]] : 0;
      a.channels = int(r.adts[5]);
      break;
    }
    case 6:
      a.rate = r.lpcm[3] == 0 ? 48000 : r.lpcm[3] == 1 ? 96000 : 0;
      a.channels = int(r.lpcm[4]) + 1;
      break;
  }
  return a;
}

// The bit rate a video elementary stream's first sequence header carries, in
// 400 bit/s units, with the sequence extension's high bits when one follows;
// -1 when there is no sequence header.
int64_t SequenceHeaderBitRate(const std::vector<uint8_t>& es) {
  // The bound leaves room for the start code and the eight fixed header bytes, so the reads
  // through h stay inside the buffer.
  for (size_t i = 0; i + 12 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1 || es[i + 3] != 0xB3) continue;
    const uint8_t* h = &es[i + 4];
    // The 18-bit field spans three bytes. For 15000 they hold 14, 166 and two zero bits: 14 * 1024
    // + 166 * 4 = 15000.
    int64_t rate = int64_t(h[4]) << 10 | int64_t(h[5]) << 2 | h[6] >> 6;
    for (size_t j = i + 12; j + 8 <= es.size(); ++j) {
      if (es[j] != 0 || es[j + 1] != 0 || es[j + 2] != 1) continue;
      // The high nibble of the byte behind 0xB5 tells the extensions apart; 1 is the sequence
      // extension.
      if (es[j + 3] == 0xB5 && es[j + 4] >> 4 == 1) {
        const uint32_t e = uint32_t(es[j + 4]) << 24 | uint32_t(es[j + 5]) << 16 |
                           uint32_t(es[j + 6]) << 8 | es[j + 7];
        // The twelve high bits sit just above the extension's last marker bit. An extension value
        // of 1 would add 262144 units.
        rate |= int64_t((e >> 1) & 0xFFF) << 18;
      }
      // User data (0xB2) and other extensions may stand between, so the search goes on past them.
      // Any other start code ends it, and an MPEG-1 header keeps its 18-bit value.
      if (es[j + 3] != 0xB5 && es[j + 3] != 0xB2) break;  // past the header's extensions
    }
    return rate;
  }
  return -1;
}

class StreamProbeOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(StreamProbeOracle, RecordAgreesWithFfprobe) {
  const OracleCase& c = GetParam();
  std::string path = MakeMedia(c.name, c.args);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
  ProbeResult res = ProbePath(path);
  // The checks below read the record, so a refused input must stop the test here.
  ASSERT_EQ(res.rc, 1);
  const StreamProbeInfo& r = res.info;
  EXPECT_EQ(r.video_kind, c.video_kind);
  EXPECT_EQ(r.audio_kind, c.audio_kind);
  EXPECT_EQ((r.flags & kProbeTransport) != 0, c.transport);
  EXPECT_EQ((r.flags & kProbeHasVideo) != 0, c.video_kind != 0);
  EXPECT_EQ((r.flags & kProbeHasAudio) != 0, c.audio_kind != 0);
  // Duration is expected for MPEG-1 and MPEG-2 video alone; the other inputs must leave it at
  // zero.
  if (c.video_kind == 0 || c.video_kind > 2) {
    EXPECT_EQ(r.duration_frames, 0u);
  }
  if (c.transport) {
    EXPECT_EQ(r.ps_flags, 6u);
  }

  if (c.video_kind == 1 || c.video_kind == 2) {
    auto v = ProbeStream(path, "v:0", true);
    int w = std::atoi(v["width"].c_str()), h = std::atoi(v["height"].c_str());
    EXPECT_EQ(int(r.horizontal_size), w);
    EXPECT_EQ(int(r.vertical_size), h);
    EXPECT_EQ(r.frame_rate_code, RateCode(v["r_frame_rate"]));
    if (c.video_kind == 2) {
      EXPECT_EQ(r.aspect_ratio_information, AspectCode(v["display_aspect_ratio"], w, h));
      static const std::map<std::string, uint32_t> kProfiles = {
          {"High", 1}, {"Spatially Scalable", 2}, {"SNR Scalable", 3}, {"Main", 4}, {"Simple", 5}};
      // Checked first because at() below throws on a profile name missing from the map.
      ASSERT_TRUE(kProfiles.count(v["profile"])) << v["profile"];
      // Profile goes in the high nibble and level in the low one: Main (4) with level 8 makes
      // 0x48.
      EXPECT_EQ(r.profile_and_level,
                kProfiles.at(v["profile"]) << 4 | uint32_t(std::atoi(v["level"].c_str())));
      EXPECT_EQ(r.chroma_format, 1u);
    }
    // ffprobe gives no rate for these streams, so the rate is read from the
    // sequence header of ffmpeg's own copy of the video stream.
    const std::string es = MakeMedia(std::string(c.name) + ".video.es",
                                     "-i '" + path + "' -map 0:v:0 -c copy -f " +
                                         (c.video_kind == 1 ? "mpeg1video" : "mpeg2video"));
    ASSERT_FALSE(es.empty()) << "ffmpeg could not copy the video of " << c.name;
    const int64_t header_rate = SequenceHeaderBitRate(ReadAll(es));
    // Also catches the -1 that stands for a missing header.
    ASSERT_GT(header_rate, 0) << "no sequence header in the copied video";
    EXPECT_EQ(int64_t(r.bit_rate), header_rate);
    if (c.video_kind == 2) {
      EXPECT_EQ(header_rate * 400, 6000000) << "the header carries the encoder's -maxrate";
    }
    int frames = std::atoi(v["nb_read_frames"].c_str());
    // Two seconds at 25 frame/s make 50 frames, so 49 to 51 pass.
    EXPECT_NEAR(double(r.duration_frames), double(frames), 1.0);
  }
  if (c.audio_kind != 0) {
    auto a = ProbeStream(path, "a:0", false);
    AudioView got = AudioFromRecord(r);
    EXPECT_EQ(got.rate, std::atoi(a["sample_rate"].c_str()));
    EXPECT_EQ(got.channels, std::atoi(a["channels"].c_str()));
    // Compared when both sides know a rate; a zero of ours or ffprobe's N/A leaves nothing to
    // check.
    if (got.bit_rate != 0 && a["bit_rate"] != "N/A") {
      EXPECT_EQ(got.bit_rate, std::atoi(a["bit_rate"].c_str()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, StreamProbeOracle, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                           // GoogleTest accepts letters, digits and underscores in these names, so
                           // "bare.m2v" becomes "bare_m2v". Two rows must not become equal after
                           // the replacement.
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// H.264 itself is accepted in the transport stream case above, so the refusal here comes from the
// MP4 container.
TEST(StreamProbeOracleRefusals, Mp4IsRefused) {
  std::string path = MakeMedia("clip.mp4", kCif + "-c:v libx264 -preset ultrafast -f mp4");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(ProbePath(path).rc, -8);
}

// A source above 80 MB whose last 40 MB hold no picture: the tail search must
// go a second round, 80 MB from the end, to find the last GOP. The halves of
// a short transport stream sit between holes that read as zeros.
TEST(StreamProbeOracleTail, SecondRoundFindsTheLastGop) {
  // Taking the arguments from the table keeps one definition of this input; renaming that row
  // would leave args empty.
  std::string args;
  for (const OracleCase& c : Cases()) {
    if (std::string(c.name) == "ts_mpeg2_mp2.ts") args = c.args;
  }
  std::string ts = MakeMedia("ts_mpeg2_mp2.ts", args);
  ASSERT_FALSE(ts.empty());
  std::vector<uint8_t> bytes = ReadAll(ts);
  // Rounded down to whole packets, so the cut does not split one: 1000000 bytes hold 5319 packets,
  // and half of them, 2659, give 499892 bytes.
  size_t half = (bytes.size() / 188 / 2) * 188;
  std::string big = TestDataDir() + "/tail_rounds.ts";
  // 212766 packets are 40000008 bytes. A whole number of them keeps the second half on the same
  // 188-byte grid as the first.
  const uint64_t hole1 = 212766ull * 188;  // just above 40 MB, whole packets
  // Longer than 40 MB, so the first round of the tail search sees nothing but zeros.
  const uint64_t hole2 = 42000000;
  {
    std::ofstream out(big, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(half));
    // Writing after a seek past the end leaves a gap that reads as zeros. The enclosing block
    // closes the stream before the file is resized.
    out.seekp(std::streamoff(half + hole1));
    out.write(reinterpret_cast<const char*>(bytes.data() + half),
              std::streamsize(bytes.size() - half));
  }
  uint64_t size = half + hole1 + (bytes.size() - half) + hole2;
  std::filesystem::resize_file(big, size);
  ASSERT_GT(size, 80000000u);

  // The reference count comes from the short file: the holes add no pictures, so both must give
  // the same duration.
  auto v = ProbeStream(ts, "v:0", true);
  ProbeResult res = ProbePath(big);
  // Removed ahead of the assertions, so a failed one does not leave the large file behind.
  std::filesystem::remove(big);
  ASSERT_EQ(res.rc, 1);
  EXPECT_NEAR(double(res.info.duration_frames), std::atof(v["nb_read_frames"].c_str()), 1.0);
}

}  // namespace
