// The report inside the module: what reaches the hook and what the job
// keeps of the host's answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/aac_decoder_library.h"
#include "audio/decoded_audio_format.h"
#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "hdtk_test/ts_pmt_packet.h"
#include "job/job_settings.h"
#include "probe/stream_format.h"
#include "probe/stream_info_report.h"
#include "progstream/ps_reader.h"
#include "reader_harness.h"

namespace {

struct Host {
  std::string texts;
  int records = 0;
  SourceStreamInfo record{};
  int32_t aspect[2] = {0, 0};  // written into the record when not 0
};

int32_t HostFunction(int32_t kind, void* value, void* info, void* context) {
  auto* h = static_cast<Host*>(context);
  if (kind != kHostText) return 1;
  if (info == nullptr) {
    h->texts += static_cast<const char*>(value);
    return 1;
  }
  auto* s = static_cast<SourceStreamInfo*>(value);
  if (h->aspect[0] != 0) {
    s->aspectX = h->aspect[0];
    s->aspectY = h->aspect[1];
  }
  h->record = *s;
  ++h->records;
  return 1;
}

int32_t Report(const std::string& path, Host& host) {
  InstallProgramStreamReader();
  ResetJobWords();
  gAudioEnabled = 1;
  gCameraMetadataWanted = 1;
  RequestAudioDecodeFormat(1);
  gHostHook = HostHook{HostFunction, &host};
  int32_t r = ReportMp2StreamInfo(reinterpret_cast<const SourceFileGroup*>(path.c_str()));
  gHostHook = HostHook{};
  return r;
}

std::string Source(const char* name, const std::string& extra) {
  return hdtk_test::ffmpegMedia(name,
                                "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 "
                                "-f lavfi -i sine=frequency=500:sample_rate=48000 -ac 2 -t 1 " +
                                    extra)
      .string();
}

TEST(Report, TextsAndOneRecordReachTheHook) {
  std::string path =
      Source("report_ps.vob", "-c:v mpeg2video -b:v 5M -aspect 16:9 -c:a mp2 -b:a 224k -f vob");
  Host host;
  ASSERT_EQ(Report(path, host), 1);
  EXPECT_EQ(host.records, 1);
  // The stream probe's own lines ("Ch=2 Freq=48000" alone) are held back.
  EXPECT_EQ(host.texts.find("Ch=2 Freq=48000\n"), std::string::npos) << host.texts;
  const std::string width = "Width=720 Height=480";
  EXPECT_EQ(host.texts.find(width), host.texts.rfind(width)) << host.texts;
  EXPECT_NE(host.texts.find("Length=1.00 "), std::string::npos) << host.texts;
  EXPECT_NE(host.texts.find("Width=720 Height=480 FrameRate=29.970030\n"), std::string::npos);
  EXPECT_NE(host.texts.find("MP2 Ch=2 Freq=48000 BitRate=224000\n"), std::string::npos)
      << host.texts;
  EXPECT_EQ(host.record.aspectX, 16);
  EXPECT_EQ(host.record.aspectY, 9);
  EXPECT_EQ(gDecodedAudio.wave.channels, 2);
  EXPECT_EQ(gStreamFormat.audio.samplesPerSec, 48000u);
  EXPECT_EQ(gStreamFormat.audioLength, 2147483647);
}

TEST(Report, HostAspectIsTakenBackHalved) {
  std::string path = Source("report_ps_43.vob", "-c:v mpeg2video -aspect 4:3 -c:a mp2 -f vob");
  Host host;
  host.aspect[0] = 32;
  host.aspect[1] = 18;
  ASSERT_EQ(Report(path, host), 1);
  EXPECT_EQ(gStreamFormat.aspectX, 16);
  EXPECT_EQ(gStreamFormat.aspectY, 9);
  EXPECT_EQ(gStreamFormat.displayWidth, 0);
}

// H.264 video is not MPEG video: no picture width, the source is refused
// before anything is sent.
TEST(Report, H264SourceIsRefused) {
  std::string path = Source("report_h264.ts", "-c:v libx264 -preset ultrafast -c:a mp2 -f mpegts");
  ASSERT_FALSE(path.empty());
  Host host;
  EXPECT_EQ(Report(path, host), -8);
  EXPECT_EQ(host.records, 0);
}

// A source without audio: no audio words, no audio line, the stream
// description's audio block all 0.
TEST(Report, SourceWithoutAudio) {
  std::string path = hdtk_test::ffmpegMedia(
                         "report_noaudio.vob",
                         "-f lavfi -i testsrc2=size=720x576:rate=25 -t 1 -c:v mpeg2video -f vob")
                         .string();
  Host host;
  ASSERT_EQ(Report(path, host), 1);
  EXPECT_EQ(host.records, 1);
  EXPECT_EQ(host.record.audioChannels, 0);
  EXPECT_EQ(host.texts.find("MP2"), std::string::npos);
  const uint8_t* audio = reinterpret_cast<const uint8_t*>(&gStreamFormat.audio);
  for (size_t i = 0; i < sizeof gStreamFormat.audio; ++i) ASSERT_EQ(audio[i], 0) << i;
  EXPECT_EQ(gStreamFormat.audioLength, 0);
}

// Without its decoder's library an AAC source ends the job as a missing
// library does; the record still goes out.
TEST(Report, AacWithoutItsLibrary) {
  Host host;
  const char* name = gAacDecoderLibraryName;
  gAacDecoderLibraryName = "missing_aaccodec.dll";
  EXPECT_EQ(Report(Source("report_aac.ts", "-c:v mpeg2video -c:a aac -f mpegts"), host), -15);
  gAacDecoderLibraryName = name;
  EXPECT_EQ(host.records, 1);
  EXPECT_EQ(host.record.width, 720);
  EXPECT_EQ(host.record.audioChannels, 0);
}

// LPCM needs no library, AC-3 and AAC have their own: each reports its audio.
TEST(Report, DecodedSourcesReportTheirAudio) {
  struct Case {
    const char* name;
    const char* args;
  } cases[] = {
      {"report_lpcm.vob", "-c:v mpeg2video -c:a pcm_dvd -f vob"},
      {"report_ac3.ts", "-c:v mpeg2video -c:a ac3 -f mpegts"},
      {"report_aac.ts", "-c:v mpeg2video -c:a aac -f mpegts"},
  };
  for (const Case& c : cases) {
    Host host;
    EXPECT_EQ(Report(Source(c.name, c.args), host), 1) << c.name;
    EXPECT_EQ(host.records, 1) << c.name;
    EXPECT_EQ(host.record.width, 720) << c.name;
    EXPECT_EQ(host.record.audioChannels, 2) << c.name;
    EXPECT_EQ(host.record.audioSampleRate, 48000) << c.name;
  }
}

// The camera's recording date and time of a transport stream with DVPK
// packs, as the host reads them.
TEST(Report, CameraDateAndTime) {
  using namespace reader_test;
  auto base = hdtk_test::ffmpegMedia(
      "report_cam_base.ts",
      "-f lavfi -i testsrc=size=352x288:rate=25:duration=1 -f lavfi -i sine=sample_rate=48000 "
      "-t 1 -ac 2 -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts");
  std::vector<uint8_t> ts = ReadAll(base);
  hdtk_test::replacePmt(ts, hdtk_test::pmtPacket({0x02, 0xE1, 0x00, 0xF0, 0x00, 0x03, 0xE1, 0x01,
                                                  0xF0, 0x00, 0xA2, 0xE1, 0xFF, 0xF0, 0x00}));
  const uint32_t date = 0x26071500, time = 0x00203040;
  std::vector<uint8_t> dv(188, 0xFF);
  const uint8_t head[] = {0x47, 0x01, 0xFF, 0x20, 183, 0x02, 25, 'D', 'V', 'P', 'K', 0x00};
  memcpy(dv.data(), head, sizeof head);
  size_t at = sizeof head;
  for (auto [id, word] : {std::pair<uint8_t, uint32_t>{0x13, 0x00102000u},
                          {0x14, 0x1234u},
                          {0x92, date},
                          {0x93, time}}) {
    dv[at++] = id;
    for (int i = 0; i < 4; ++i) dv[at++] = uint8_t(word >> (8 * i));
  }
  size_t pmtAt = 0;
  while (hdtk_test::packetPid(&ts[pmtAt]) != 0x1000) pmtAt += 188;
  ts.insert(ts.begin() + long(pmtAt + 188), dv.begin(), dv.end());
  auto path = WriteMedia("report_dvpk.ts", ts);

  Host host;
  ASSERT_EQ(Report(path.string(), host), 1);
  EXPECT_NE(host.texts.find("Date=2026/ 7/15 Time=00:20:30\n"), std::string::npos) << host.texts;
}

}  // namespace

// A fuzz-grown transport stream whose first group of pictures left the
// reader's first video stamp unknown: the job's first stamp is 0, not the
// unknown mark, and nothing is added to that mark.
TEST(Report, UnknownFirstVideoStampCountsAsZero) {
  const std::string path =
      std::string(HDTK_SOURCE_DIR) + "/fuzz/corpus/probe_job/regress_unstamped_first_gop.ts";
  Host host;
  gJobBaseStamp = 12345;
  Report(path, host);
  EXPECT_EQ(gJobBaseStamp.load(), 0);
  EXPECT_LT(gJobLastStamp.load(), int64_t(1) << 40);
}
