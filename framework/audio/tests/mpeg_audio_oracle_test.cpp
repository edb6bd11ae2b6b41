// MPEG audio of a source decoded the way a job does it (probe run, then a
// conversion run with the decoder thread), against ffmpeg's float decode;
// audio that starts before or after the video comes out aligned with it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>

#include "audio/decoded_audio_format.h"
#include "audio/mpeg_audio_decoder.h"
#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "job/job_settings.h"
#include "job_decode.h"
#include "probe/stream_info_report.h"
#include "progstream/ps_reader.h"
#include "reader/stream_reader.h"

namespace {

using hdtk_test::ffmpegMedia;
using hdtk_test::shellQuote;

struct Decoded {
  int32_t probeResult = 0;
  int32_t startResult = 0;
  int32_t result = 0;
  int64_t avStartOffset = 0;
  std::vector<int16_t> pcm;
  WaveFormatExtensible wave{};
};

Decoded DecodeLikeAJob(const std::filesystem::path& path, int32_t audioMode = 1) {
  audio_test::Decoded d =
      audio_test::DecodeLikeAJob(path, audioMode, StartMpegAudioDecoder, StopMpegAudioDecoder);
  Decoded out{d.probeResult, d.startResult, d.result, d.avStartOffset, {}, d.wave};
  out.pcm.resize(d.pcm.size() / 2);
  // A refused start delivers nothing: no copy from an empty vector's null.
  if (!out.pcm.empty()) memcpy(out.pcm.data(), d.pcm.data(), out.pcm.size() * 2);
  return out;
}

std::vector<float> FfmpegFloatDecode(const std::filesystem::path& source) {
  auto out = ffmpegMedia(
      source.filename().string() + ".f32",
      "-c:a mp2float -i " + shellQuote(source.string()) + " -map 0:a:0 -c:a pcm_f32le -f f32le");
  std::vector<uint8_t> bytes = hdtk_test::readFile(out);
  std::vector<float> f(bytes.size() / 4);
  memcpy(f.data(), bytes.data(), f.size() * 4);
  return f;
}

int64_t StartPts(const std::filesystem::path& source, const char* stream) {
  std::string text;
  hdtk_test::runCommand(std::string("ffprobe -v error -select_streams ") + stream +
                            " -show_entries stream=start_pts -of csv=p=0 " +
                            shellQuote(source.string()),
                        &text);
  return std::stoll(text);
}

struct Accuracy {
  double rms = 0;
  double max = 0;
  size_t compared = 0;
};

// ours[i + oursFrom] against theirs[i + theirsFrom], full scale 1.0.
Accuracy Compare(const std::vector<int16_t>& ours, size_t oursFrom,
                 const std::vector<float>& theirs, size_t theirsFrom) {
  Accuracy a;
  double sum = 0;
  for (size_t i = 0; i + oursFrom < ours.size() && i + theirsFrom < theirs.size(); ++i) {
    double d = ours[i + oursFrom] / 32768.0 - theirs[i + theirsFrom];
    sum += d * d;
    a.max = std::max(a.max, std::fabs(d));
    ++a.compared;
  }
  a.rms = a.compared ? std::sqrt(sum / a.compared) : 1;
  return a;
}

const std::string kVideo = "-f lavfi -i testsrc2=size=352x288:rate=25 ";
const std::string kChirp =
    "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*(200+2000*t)*t)|0.4*sin(2*PI*(3000-900*t)*t)+0.05*"
    "random(0):s=%d\" ";

std::string Chirp(int rate) {
  char buf[256];
  snprintf(buf, sizeof buf, kChirp.c_str(), rate);
  return buf;
}

struct Case {
  const char* name;
  std::string args;
  int rate;
  int channels;
};

// ISO/IEC 11172-4 accuracy of a 16-bit decoder: the rms of the difference
// from the exact decode below 2^-15 / sqrt(12) (what rounding to 16 bits
// alone gives, with a little room for ffmpeg's own float rounding) and no
// sample more than 2^-14 off.
void ExpectAccurate(const Accuracy& a, const char* what) {
  EXPECT_GT(a.compared, 40000u) << what;
  EXPECT_LT(a.rms, std::pow(2.0, -15) / std::sqrt(12.0) * 1.1) << what;
  EXPECT_LE(a.max, std::pow(2.0, -14)) << what;
}

TEST(MpegAudioDecode, LayerTwoMeetsTheAccuracyCriteria) {
  const Case cases[] = {
      {"dec_ps_48k.vob", kVideo + Chirp(48000) + "-t 2 -c:v mpeg2video -c:a mp2 -b:a 256k -f vob",
       48000, 2},
      {"dec_ts_44k.ts", kVideo + Chirp(44100) + "-t 2 -c:v mpeg2video -c:a mp2 -b:a 192k -f mpegts",
       44100, 2},
      {"dec_ps_mono.mpg",
       kVideo + Chirp(48000) + "-t 2 -c:v mpeg2video -c:a mp2 -ac 1 -b:a 128k -f vob", 48000, 1},
  };
  for (const Case& c : cases) {
    auto path = ffmpegMedia(c.name, c.args);
    ASSERT_FALSE(path.empty()) << c.name;
    Decoded d = DecodeLikeAJob(path);
    ASSERT_EQ(d.probeResult, 1) << c.name;
    ASSERT_EQ(d.startResult, 1) << c.name;
    EXPECT_EQ(d.result, 1) << c.name;
    EXPECT_EQ(d.wave.formatTag, 1) << c.name;
    EXPECT_EQ(d.wave.channels, c.channels) << c.name;
    EXPECT_EQ(d.wave.samplesPerSec, uint32_t(c.rate)) << c.name;
    EXPECT_EQ(d.wave.blockAlign, 2 * c.channels) << c.name;
    EXPECT_EQ(d.wave.avgBytesPerSec, uint32_t(2 * c.channels * c.rate)) << c.name;
    std::vector<float> ref = FfmpegFloatDecode(path);
    ASSERT_FALSE(ref.empty());
    const int32_t relCnt = static_cast<int32_t>(d.avStartOffset * c.rate / 90000);
    size_t oursFrom = relCnt < 0 ? size_t(-relCnt) * c.channels : 0;
    size_t refFrom = relCnt > 0 ? size_t(relCnt) * c.channels : 0;
    Accuracy a = Compare(d.pcm, oursFrom, ref, refFrom);
    ExpectAccurate(a, c.name);
    // Nothing lost at the end: every decoded frame past the alignment.
    EXPECT_EQ(d.pcm.size() - oursFrom, ref.size() - refFrom) << c.name;
  }
}

// Audio that starts 100 ms after the video is preceded by exactly that
// much silence; audio that starts 100 ms before loses exactly that much.
TEST(MpegAudioDecode, StartAlignedWithTheVideo) {
  struct Shift {
    const char* name;
    const char* videoOffset;
    const char* audioOffset;
    int32_t sign;  // of the expected count: -1 silence, +1 dropped
  } shifts[] = {
      {"dec_audio_late.vob", "0", "0.1", -1},
      {"dec_audio_early_neg.vob", "0", "-0.1", 1},
      {"dec_audio_late.ts", "0", "0.1", -1},
  };
  for (const Shift& s : shifts) {
    bool ts = strstr(s.name, ".ts") != nullptr;
    std::string args = std::string("-itsoffset ") + s.videoOffset + " " + kVideo + "-itsoffset " +
                       s.audioOffset + " " + Chirp(48000) +
                       "-t 2 -c:v mpeg2video -g 12 -bf 0 -c:a mp2 -b:a 256k -f " +
                       (ts ? "mpegts" : "vob");
    auto path = ffmpegMedia(s.name, args);
    ASSERT_FALSE(path.empty()) << s.name;
    const int64_t offset = StartPts(path, "v:0") - StartPts(path, "a:0");
    const int32_t relCnt = static_cast<int32_t>(offset * 48000 / 90000);
    ASSERT_EQ(relCnt > 0 ? 1 : -1, s.sign) << s.name << " " << offset;
    EXPECT_NEAR(std::abs(relCnt), 4800, 1000) << s.name;

    Decoded d = DecodeLikeAJob(path);
    ASSERT_EQ(d.startResult, 1) << s.name;
    EXPECT_EQ(d.avStartOffset, offset) << s.name;
    std::vector<float> ref = FfmpegFloatDecode(path);
    size_t oursFrom = relCnt < 0 ? size_t(-relCnt) * 2 : 0;
    size_t refFrom = relCnt > 0 ? size_t(relCnt) * 2 : 0;
    ASSERT_GE(d.pcm.size(), oursFrom) << s.name;
    for (size_t i = 0; i < oursFrom; ++i) ASSERT_EQ(d.pcm[i], 0) << s.name << " " << i;
    ExpectAccurate(Compare(d.pcm, oursFrom, ref, refFrom), s.name);
    // One frame off would not be accurate.
    EXPECT_GT(Compare(d.pcm, oursFrom + 2, ref, refFrom).rms, 1e-3) << s.name;
  }
}

// An engine that cannot make an instance ends the start with the MPEG
// audio decode error instead of starting a thread on a null instance.
int32_t EngineWithoutInstances(MpegAudioEngineFunctions* f) {
  f->initialize = [](const mad_params*) -> mad_instance* { return nullptr; };
  f->decode = [](mad_instance*) -> int32_t { return 0; };
  f->deinitialize = [](mad_instance*) {};
  return 1;
}

TEST(MpegAudioDecode, NoEngineInstanceEndsTheStart) {
  auto path = ffmpegMedia("dec_ps_48k.vob",
                          kVideo + Chirp(48000) + "-t 2 -c:v mpeg2video -c:a mp2 -b:a 256k -f vob");
  ASSERT_FALSE(path.empty());
  const MpegAudioEngineLoader engine = gMpegAudioEngineLoader;
  gMpegAudioEngineLoader = EngineWithoutInstances;
  Decoded d = DecodeLikeAJob(path);
  gMpegAudioEngineLoader = engine;
  EXPECT_EQ(d.probeResult, 1);
  EXPECT_EQ(d.startResult, -21);
  EXPECT_EQ(d.result, -21);
  EXPECT_EQ(gAudioDecoderDone.load(), 1);
}

}  // namespace
