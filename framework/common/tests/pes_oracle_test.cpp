// PES packets built from stamped buffers, wrapped in a minimal program
// stream and read back by ffprobe: the time stamps it reports are the ones
// we wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/job_words.h"
#include "common/stamped_es_buffer.h"
#include "hdtk_test/media.h"

namespace {

// Makes a file with ffmpeg once; later runs reuse it.
std::vector<uint8_t> Make(const std::string& name, const std::string& args) {
  const std::filesystem::path path = hdtk_test::ffmpegMedia("mp2framework/" + name, args);
  EXPECT_FALSE(path.empty()) << "ffmpeg " << args;
  return path.empty() ? std::vector<uint8_t>() : hdtk_test::readFile(path);
}

// An MPEG-2 pack header with the given system clock (90 kHz part only).
void PackHeader(std::vector<uint8_t>& out, uint64_t scr) {
  uint8_t p[14] = {0, 0, 1, 0xBA};
  p[4] = uint8_t(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03));
  p[5] = uint8_t(scr >> 20);
  p[6] = uint8_t(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03));
  p[7] = uint8_t(scr >> 5);
  p[8] = uint8_t(((scr << 3) & 0xF8) | 0x04);
  p[9] = 0x01;  // extension 0, marker
  p[10] = 0x01;
  p[11] = 0x89;
  p[12] = 0xC3;  // mux rate 25200 (x 50 byte/s), markers
  p[13] = 0xF8;  // no stuffing
  out.insert(out.end(), p, p + 14);
}

struct Probed {
  std::string type;
  std::string pts, dts;
};

std::vector<Probed> ProbePackets(const std::string& path) {
  std::string cmd =
      "ffprobe -v error -show_entries packet=codec_type,pts,dts -of csv=p=0 '" + path + "'";
  std::vector<Probed> packets;
  std::string text;
  hdtk_test::runCommand(cmd, &text);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::stringstream s(line);
    Probed p;
    std::getline(s, p.type, ',');
    std::getline(s, p.pts, ',');
    std::getline(s, p.dts);
    while (!p.dts.empty() && (p.dts.back() == '\n' || p.dts.back() == '\r')) p.dts.pop_back();
    packets.push_back(p);
  }
  return packets;
}

// Offsets of the picture start codes of an MPEG video elementary stream.
std::vector<uint32_t> PictureStarts(const std::vector<uint8_t>& es) {
  std::vector<uint32_t> starts;
  for (uint32_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) starts.push_back(i);
  }
  return starts;
}

TEST(PesOracleTest, FfprobeReadsTheStampsWeWrote) {
  ResetJobWords();
  std::vector<uint8_t> video =
      Make("pes_video.m2v",
           "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 4 -c:v mpeg2video -g 1 -bf 0 "
           "-f mpeg2video");
  std::vector<uint8_t> audio =
      Make("pes_audio.mp2",
           "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.12 -c:a mp2 -b:a 128k -f mp2");
  ASSERT_FALSE(video.empty());
  ASSERT_GE(audio.size(), 4u * 384u);

  std::vector<uint32_t> pictures = PictureStarts(video);
  ASSERT_EQ(pictures.size(), 4u);
  pictures[0] = 0;  // the sequence header travels with the first picture
  pictures.push_back(uint32_t(video.size()));

  StampedEsBuffer* vbuf = nullptr;
  StampedEsBuffer* abuf = nullptr;
  ASSERT_EQ(CreateStampedEsBuffer(&vbuf, 2), 1);
  ASSERT_EQ(CreateStampedEsBuffer(&abuf, 16), 1);
  const int64_t kVideoBase = 0x12345678;  // 90 kHz
  const int64_t kAudioBase = 0x12340000;
  std::vector<int64_t> wantVideoPts, wantVideoDts, wantAudioPts;

  std::vector<uint8_t> stream;
  for (int i = 0; i < 4; ++i) {
    uint32_t n = pictures[i + 1] - pictures[i];
    int64_t dts = kVideoBase + i * 3600;
    int64_t pts = dts + 3600;
    wantVideoPts.push_back(pts);
    wantVideoDts.push_back(dts);
    ASSERT_EQ(AppendStampedEsBuffer(nullptr, vbuf, n, video.data() + pictures[i], pts, dts, nullptr,
                                    nullptr),
              1);
    vbuf->unitEnd = n;
    EsUnit* unit = nullptr;
    ASSERT_EQ(CreateEmptyEsUnit(&unit), 1);
    ASSERT_EQ(BuildEsUnitPes(vbuf, unit, nullptr, nullptr, true), 1);
    // Video units leave their length open; a program stream needs it stated.
    uint32_t length = unit->used - 6;
    ASSERT_LE(length, 0xFFFFu);
    unit->data[4] = uint8_t(length >> 8);
    unit->data[5] = uint8_t(length);
    PackHeader(stream, uint64_t(kVideoBase - 9000 + i * 3600));
    stream.insert(stream.end(), unit->data, unit->data + unit->used);
    ReleaseEsUnit(unit);

    // One Layer II frame (384 bytes at 128 kbit/s, 48 kHz) per audio packet.
    int64_t apts = kAudioBase + i * 2160;
    wantAudioPts.push_back(apts);
    ASSERT_EQ(audio[i * 384], 0xFF);
    ASSERT_EQ(AppendStampedEsBuffer(nullptr, abuf, 384, audio.data() + i * 384, apts, -1, nullptr,
                                    nullptr),
              1);
    abuf->unitEnd = 384;
    ASSERT_EQ(CreateEmptyEsUnit(&unit), 1);
    ASSERT_EQ(BuildEsUnitPes(abuf, unit, nullptr, nullptr, false), 1);
    PackHeader(stream, uint64_t(kVideoBase - 9000 + i * 3600));
    stream.insert(stream.end(), unit->data, unit->data + unit->used);
    ReleaseEsUnit(unit);
  }
  const uint8_t end[4] = {0, 0, 1, 0xB9};
  stream.insert(stream.end(), end, end + 4);
  FreeStampedEsBuffer(&vbuf);
  FreeStampedEsBuffer(&abuf);

  const std::string path = (hdtk_test::mediaDir() / "mp2framework" / "pes_oracle.mpg").string();
  std::filesystem::create_directories(hdtk_test::mediaDir() / "mp2framework");
  hdtk_test::writeFileAtomic(path, stream);
  std::vector<Probed> packets = ProbePackets(path);
  std::vector<int64_t> videoPts, videoDts, audioPts;
  for (const Probed& p : packets) {
    if (p.type == "video") {
      videoPts.push_back(std::stoll(p.pts));
      videoDts.push_back(std::stoll(p.dts));
    } else if (p.type == "audio") {
      audioPts.push_back(std::stoll(p.pts));
    }
  }
  EXPECT_EQ(videoPts, wantVideoPts);
  EXPECT_EQ(videoDts, wantVideoDts);
  EXPECT_EQ(audioPts, wantAudioPts);
}

}  // namespace
