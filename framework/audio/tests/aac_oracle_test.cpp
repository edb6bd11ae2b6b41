// AAC audio of ffmpeg-made sources through aaccodec the way a job decodes
// it: the probe, the bit rate, the delivered PCM against ffmpeg's own
// decode, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "aac_queue_run.h"
#include "audio/aac_decoder.h"
#include "audio/aac_decoder_library.h"
#include "audio/aac_probe.h"
#include "audio/decoded_audio_format.h"
#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "job_decode.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"

namespace {

using audio_test::Decoded;
using audio_test::DecodeLikeAJob;
using audio_test::QueueRun;
using audio_test::QueueStream;
using audio_test::RunQueue;
using hdtk_test::ffmpegMedia;
using hdtk_test::shellQuote;

const std::string kVideo = "-f lavfi -i testsrc2=size=176x144:rate=25 ";

std::string Tones(const std::string& layout, const std::vector<int>& freqs, int rate,
                  double amplitude = 0.3) {
  std::string exprs;
  for (int f : freqs) {
    if (!exprs.empty()) exprs += "|";
    exprs += std::to_string(amplitude) + "*sin(2*PI*" + std::to_string(f) + "*t)";
  }
  return "-f lavfi -i \"aevalsrc=" + exprs + ":c=" + layout + ":s=" + std::to_string(rate) + "\" ";
}

std::vector<float> FfmpegFloats(const std::filesystem::path& src) {
  auto out = ffmpegMedia(src.filename().string() + ".f32le",
                         "-i " + shellQuote(src.string()) + " -map 0:a:0 -c:a pcm_f32le -f f32le");
  std::vector<uint8_t> b = hdtk_test::readFile(out);
  std::vector<float> f(b.size() / 4);
  memcpy(f.data(), b.data(), f.size() * 4);
  return f;
}

// ADTS frames of a raw stream: offset and length of each.
std::vector<std::pair<size_t, size_t>> AdtsFrames(const std::vector<uint8_t>& s) {
  std::vector<std::pair<size_t, size_t>> frames;
  for (size_t at = 0; at + 7 <= s.size();) {
    const size_t n = size_t(s[at + 3] & 3) << 11 | size_t(s[at + 4]) << 3 | s[at + 5] >> 5;
    if (n < 7 || at + n > s.size()) break;
    frames.emplace_back(at, n);
    at += n;
  }
  return frames;
}

void SetLength(uint8_t* h, size_t n) {
  h[3] = uint8_t((h[3] & 0xFC) | (n >> 11 & 3));
  h[4] = uint8_t(n >> 3);
  h[5] = uint8_t((h[5] & 0x1F) | (n & 7) << 5);
}

void SetFullness(uint8_t* h, int f) {
  h[5] = uint8_t((h[5] & 0xE0) | (f >> 6 & 31));
  h[6] = uint8_t((h[6] & 3) | (f & 63) << 2);
}

// The stream as a constant-rate encoder marks it: each frame padded after
// its raw block to a whole number of fullness units (32 bits per channel
// but the LFE) from the frame budget, and the fullness following the budget
// (ffmpeg writes 0x7FF throughout).
std::vector<uint8_t> AsConstantRate(const std::vector<uint8_t>& s, int bitRate, int rate,
                                    int fullRangeChannels) {
  const long budget = std::lround(double(bitRate) * 1024 / 8 / rate);
  const long unit = 4L * fullRangeChannels;
  std::vector<uint8_t> out;
  long fullness = 1000;
  for (auto [at, n] : AdtsFrames(s)) {
    std::vector<uint8_t> f(s.begin() + long(at), s.begin() + long(at + n));
    const long pad = ((budget - long(n)) % unit + unit) % unit;
    f.resize(n + size_t(pad), 0);
    fullness += (budget - long(f.size())) / unit;
    fullness = std::clamp(fullness, 0L, 0x7FEL);
    SetLength(f.data(), f.size());
    SetFullness(f.data(), int(fullness));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// ffmpeg's encoder without noise substitution: the noise each decoder
// makes of it is its own, and no two decoders can be compared there.
const std::string kAac = "-c:a aac -aac_pns 0 ";

std::filesystem::path Adts(const std::string& name, const std::string& audio,
                           const std::string& codecArgs) {
  return ffmpegMedia(name, audio + "-t 2 " + kAac + codecArgs + " -f adts");
}

// SNR of our 16-bit (or float) PCM against ffmpeg's float decode from frame
// `from` of the reference on. Ours is truncated toward zero, which costs the
// loud tones of these sources about 92 dB at 16 bits.
double Snr(const std::vector<uint8_t>& ours, int bits, const std::vector<float>& ref, size_t from,
           int channels) {
  const size_t n = ours.size() / (bits / 8);
  double sig = 0, err = 0;
  for (size_t i = 0; i < n && from * channels + i < ref.size(); ++i) {
    double v;
    if (bits == 16) {
      int16_t s;
      memcpy(&s, ours.data() + 2 * i, 2);
      v = s / 32768.0;
    } else {
      float s;
      memcpy(&s, ours.data() + 4 * i, 4);
      v = s;
    }
    double r = ref[from * channels + i];
    // 16-bit PCM ends at full scale, ffmpeg's s16 as much as ours.
    if (bits == 16) r = std::clamp(r, -1.0, 32767.0 / 32768);
    sig += r * r;
    err += (v - r) * (v - r);
  }
  return err == 0 ? 200 : 10 * std::log10(sig / err);
}

double Goertzel(const std::vector<uint8_t>& pcm, int channels, int ch, double freq, double rate) {
  const double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = size_t(ch); i < pcm.size() / 2; i += size_t(channels)) {
    int16_t v;
    memcpy(&v, pcm.data() + 2 * i, 2);
    const double s = v + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The decoder gives nothing for the first frame of a stream: its output is
// ffmpeg's from the second frame on, one frame shorter. A transport
// stream's stamp marks that first frame, so the delivery puts the frame's
// length of silence in its place.
constexpr size_t kFirstFrame = 1024;

struct Source {
  const char* name;
  std::string args;  // the whole ffmpeg input and codec part, TS output
  int32_t audioMode;
  int32_t bits;
  int channels;
  int rate;
};

TEST(AacJobDecode, DeliveredPcmIsFfmpegsDecodeAfterTheAlignment) {
  const std::string loud = Tones("stereo", {440, 660}, 48000, 0.9);
  const Source sources[] = {
      {"aacsrc_128k.ts", kVideo + loud + "-t 2 -c:v mpeg2video " + kAac + "-b:a 128k -f mpegts", 1,
       16, 2, 48000},
      {"aacsrc_128k.ts", "", 1, 32, 2, 48000},
      {"aacsrc_256k.ts", kVideo + loud + "-t 2 -c:v mpeg2video " + kAac + "-b:a 256k -f mpegts", 1,
       16, 2, 48000},
      {"aacsrc_256k.ts", "", 1, 32, 2, 48000},
      {"aacsrc_44k.ts",
       kVideo + Tones("stereo", {440, 660}, 44100, 0.9) + "-t 2 -c:v mpeg2video " + kAac +
           "-b:a 128k -f mpegts",
       1, 16, 2, 44100},
      {"aacsrc_51_loud.ts",
       kVideo + Tones("5.1", {300, 500, 700, 60, 1100, 1300}, 48000, 0.9) +
           "-t 2 -c:v mpeg2video " + kAac + "-b:a 384k -f mpegts",
       4, 16, 6, 48000},
  };
  std::filesystem::path src;
  for (const Source& s : sources) {
    if (!s.args.empty()) src = ffmpegMedia(s.name, s.args);
    ASSERT_FALSE(src.empty()) << s.name;
    Decoded d = DecodeLikeAJob(src, s.audioMode, StartAacDecoder, StopAacDecoder, s.bits);
    ASSERT_EQ(d.probeResult, 1) << s.name;
    ASSERT_EQ(d.startResult, 1) << s.name;
    EXPECT_EQ(d.result, 1) << s.name;
    ASSERT_EQ(d.wave.channels, s.channels) << s.name;
    EXPECT_EQ(d.wave.samplesPerSec, uint32_t(s.rate)) << s.name;
    // Delivered frame i is ffmpeg's frame i + rel: where the stamps put it.
    const int32_t rel = int32_t(d.avStartOffset * s.rate / 90000);
    const int64_t lead = int64_t(rel) - int64_t(kFirstFrame);
    const size_t frame = size_t(s.channels) * (s.bits / 8);
    const size_t silence = lead < 0 ? size_t(-lead) : 0;
    for (size_t i = 0; i < silence * frame; ++i) ASSERT_EQ(d.pcm[i], 0) << s.name;
    const std::vector<float> ref = FfmpegFloats(src);
    const size_t refFrames = ref.size() / s.channels;
    const size_t from = kFirstFrame + (lead > 0 ? size_t(lead) : 0);
    ASSERT_EQ(d.pcm.size() / frame - silence, refFrames - from) << s.name;
    const std::vector<uint8_t> ours(d.pcm.begin() + long(silence * frame), d.pcm.end());
    const double snr = Snr(ours, s.bits, ref, from, s.channels);
    RecordProperty(std::string("snr_db ") + s.name + " " + std::to_string(s.bits),
                   std::to_string(snr));
    EXPECT_GE(snr, 90.0) << s.name << " " << s.bits;
  }
}

TEST(AacJobDecode, EachSpeakerLandsInItsDeliveredChannel) {
  const std::vector<int> freqs = {300, 500, 700, 60, 1100, 1300};  // ffmpeg's order
  auto src =
      ffmpegMedia("aacsrc_51_tones.ts", kVideo + Tones("5.1", freqs, 48000, 0.5) +
                                            "-t 2 -c:v mpeg2video " + kAac + "-b:a 384k -f mpegts");
  ASSERT_FALSE(src.empty());
  Decoded d = DecodeLikeAJob(src, 4, StartAacDecoder, StopAacDecoder);
  ASSERT_EQ(d.result, 1);
  ASSERT_EQ(d.wave.channels, 6);
  // Delivered L R C LFE Ls Rs: the source's order here.
  for (int ch = 0; ch < 6; ++ch) {
    int best = 0;
    double power = -1;
    for (int f : freqs) {
      const double p = Goertzel(d.pcm, 6, ch, f, 48000);
      if (p > power) power = p, best = f;
    }
    EXPECT_EQ(best, freqs[ch]) << "channel " << ch;
  }
}

struct RateCase {
  const char* name;
  int rate, kbps, channels;
  bool constant;
};

// Constant rate: the estimate of the first two frames' fullness, within
// 1 kbit/s of the rate the stream was coded for. Variable rate (0x7FF):
// what its first second measures; ffmpeg's encoder holds its target only
// roughly.
TEST(AacJobDecode, BitRateOfTheProbe) {
  const RateCase cases[] = {
      {"48k 128k", 48000, 128, 2, true},  {"48k 256k", 48000, 256, 2, true},
      {"44k 128k", 44100, 128, 2, true},  {"48k 5.1 384k", 48000, 384, 6, true},
      {"48k 128k", 48000, 128, 2, false}, {"48k 256k", 48000, 256, 2, false},
      {"44k 128k", 44100, 128, 2, false},
  };
  for (const RateCase& c : cases) {
    const std::string layout = c.channels == 6 ? "5.1" : "stereo";
    const std::vector<int> freqs = c.channels == 6 ? std::vector<int>{300, 500, 700, 60, 1100, 1300}
                                                   : std::vector<int>{440, 660};
    auto raw = Adts("aacsrc_rate_" + std::to_string(c.rate) + "_" + std::to_string(c.kbps) + "_" +
                        std::to_string(c.channels) + ".aac",
                    Tones(layout, freqs, c.rate), "-b:a " + std::to_string(c.kbps) + "k");
    ASSERT_FALSE(raw.empty()) << c.name;
    std::vector<uint8_t> s = hdtk_test::readFile(raw);
    if (c.constant) s = AsConstantRate(s, c.kbps * 1000, c.rate, c.channels == 6 ? 5 : 2);
    ResetJobWords();
    ResetDecodedAudioFormat();
    RequestAudioDecodeFormat(c.channels == 6 ? 4 : 1);
    gJobState = kJobRunning;
    gReaderEnded = 1;
    QueueStream(s);
    ASSERT_EQ(ProbeAacFormat(), 1) << c.name;
    const int32_t measured = gDecodedAudio.sourceBitRate;
    DestroyByteQueue(&gReader.audioQueue);
    gReaderEnded = 0;
    RecordProperty(std::string(c.constant ? "cbr " : "vbr ") + c.name, std::to_string(measured));
    EXPECT_EQ(measured % 1000, 0) << c.name;
    if (c.constant) {
      EXPECT_NEAR(measured, c.kbps * 1000, 1000) << c.name;
    } else {
      EXPECT_NEAR(measured, c.kbps * 1000, c.kbps * 150) << c.name;
    }
  }
}

// ffmpeg writes a program config element into the first frame of a stream
// whose layout has no configuration number (quad: two pairs) and none
// after it. Put two of the later frames first: they cannot be placed and
// are dropped.
TEST(AacJobDecode, ConfigurationZeroStartsAtTheProgramConfigFrame) {
  auto raw =
      Adts("aacsrc_quad.aac", Tones("quad", {300, 500, 1100, 1300}, 48000, 0.5), "-b:a 256k");
  ASSERT_FALSE(raw.empty());
  const std::vector<uint8_t> plain = hdtk_test::readFile(raw);
  const auto frames = AdtsFrames(plain);
  ASSERT_GT(frames.size(), 10u);
  ASSERT_EQ(plain[3] >> 6 | (plain[2] & 1) << 2, 0);
  ASSERT_EQ(plain[7] >> 5, 5);
  std::vector<uint8_t> s(plain.begin() + long(frames[1].first),
                         plain.begin() + long(frames[3].first));
  s.insert(s.end(), plain.begin(), plain.end());
  const std::vector<float> ref = FfmpegFloats(raw);

  QueueRun r = RunQueue(s, 3);  // 2/2 at most
  ASSERT_EQ(r.probeResult, 1);
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.format.sourceChannelCount, 4);
  ASSERT_EQ(r.format.channelCount, 4);
  EXPECT_EQ(r.format.layout, kLayout2_2);
  ASSERT_EQ(r.pcm.size() / 8, ref.size() / 4 - kFirstFrame);
  EXPECT_GE(Snr(r.pcm, 16, ref, kFirstFrame, 4), 80.0);
}

TEST(AacJobDecode, BlocksWithoutMemoryBecomeSilenceOfTheirLength) {
  auto raw = Adts("aacsrc_stereo.aac", Tones("stereo", {440, 660}, 48000), "-b:a 128k");
  ASSERT_FALSE(raw.empty());
  const std::vector<uint8_t> s = hdtk_test::readFile(raw);
  QueueRun whole = RunQueue(s, 1);
  ASSERT_EQ(whole.result, 1);
  static int calls;
  calls = 0;
  gAacPcmBlockAllocate = [](size_t n) { return ++calls % 4 == 0 ? nullptr : malloc(n); };
  QueueRun gaps = RunQueue(s, 1);
  gAacPcmBlockAllocate = malloc;
  EXPECT_EQ(gaps.result, -2);
  ASSERT_EQ(gaps.pcm.size(), whole.pcm.size());
  const size_t block = 1024 * 4;
  for (size_t b = 0; b * block < whole.pcm.size(); ++b) {
    const auto from = long(b * block), to = long(std::min((b + 1) * block, whole.pcm.size()));
    const bool silent = std::all_of(gaps.pcm.begin() + from, gaps.pcm.begin() + to,
                                    [](uint8_t v) { return v == 0; });
    if ((b + 1) % 4 == 0) {
      EXPECT_TRUE(silent) << b;
    } else {
      EXPECT_TRUE(
          std::equal(gaps.pcm.begin() + from, gaps.pcm.begin() + to, whole.pcm.begin() + from))
          << b;
    }
  }
}

struct BadCase {
  const char* name;
  int frame;  // the frame changed (-1: the stream cut inside its last frame)
  std::function<void(std::vector<uint8_t>&, size_t at, size_t n)> change;
  int32_t probeResult;
  int32_t result;  // 0: 1 or -39, as long as it ends
};

TEST(AacJobDecode, DamagedStreamsEndWithAnErrorOrCleanly) {
  auto raw = Adts("aacsrc_stereo.aac", Tones("stereo", {440, 660}, 48000), "-b:a 128k");
  ASSERT_FALSE(raw.empty());
  const std::vector<uint8_t> plain = hdtk_test::readFile(raw);
  const auto frames = AdtsFrames(plain);
  ASSERT_GT(frames.size(), 40u);
  const BadCase cases[] = {
      {"syncword broken mid-stream", 20, [](auto& s, size_t at, size_t) { s[at + 1] &= 0x0F; }, 1,
       -39},
      {"length 5376", 20, [](auto& s, size_t at, size_t) { SetLength(&s[at], 5376); }, 1, -39},
      {"length past the buffer", 20, [](auto& s, size_t at, size_t) { SetLength(&s[at], 8000); }, 1,
       -39},
      {"length within the header", 20, [](auto& s, size_t at, size_t) { SetLength(&s[at], 6); }, 1,
       -39},
      {"CRC claimed, none there", 20,
       [](auto& s, size_t at, size_t) {
         s[at + 1] &= 0xFE;
         SetLength(&s[at], 9);
       },
       1, -39},
      {"two raw blocks", 20, [](auto& s, size_t at, size_t) { s[at + 6] |= 1; }, 1, -39},
      {"payload garbage", 20,
       [](auto& s, size_t at, size_t n) {
         for (size_t i = 7; i < n; ++i) s[at + i] = uint8_t(i * 37);
       },
       1, 0},
      {"truncated last frame", -1, [](auto& s, size_t at, size_t) { s.resize(at + 11); }, 1, 1},
      {"first header damaged", 0, [](auto& s, size_t at, size_t) { s[at] = 0; }, -39, -39},
      {"main profile", 0,
       [&](auto& s, size_t, size_t) {
         for (auto [a, n] : frames) s[a + 2] &= 0x3F;
       },
       -39, -39},
  };
  for (const BadCase& c : cases) {
    std::vector<uint8_t> s = plain;
    const auto [at, n] = c.frame < 0 ? frames.back() : frames[size_t(c.frame)];
    c.change(s, at, n);
    QueueRun r = RunQueue(s, 1);
    EXPECT_EQ(r.probeResult, c.probeResult) << c.name;
    if (c.result == 0) {
      EXPECT_TRUE(r.result == 1 || r.result == -39) << c.name << " " << r.result;
    } else {
      EXPECT_EQ(r.result, c.result) << c.name;
    }
    if (c.frame > 0 && c.result == -39) {
      // The frames before the damage are delivered.
      EXPECT_GE(r.pcm.size(), size_t(c.frame - 2) * 1024 * 4) << c.name;
    }
    if (c.frame < 0) {
      EXPECT_EQ(r.pcm.size(), (frames.size() - 2) * 1024 * 4) << c.name;
    }
  }
}

}  // namespace

namespace {

// A library missing, or one without the decoder's entries: -15 at the probe
// and at the start, nothing left loaded.
TEST(AacJobDecode, MissingLibraryOrEntryFailsWithDllLoadError) {
  const char* name = gAacDecoderLibraryName;
  for (const char* other : {"missing_aaccodec.dll", "ac3declib.dll"}) {
    gAacDecoderLibraryName = other;
    ResetJobWords();
    EXPECT_EQ(ProbeAacFormat(), -15) << other;
    ResetJobWords();
    EXPECT_EQ(StartAacDecoder(), -15) << other;
    EXPECT_EQ(gAacLibrary.create, nullptr) << other;
  }
  gAacDecoderLibraryName = name;
  ResetJobWords();
}

}  // namespace
