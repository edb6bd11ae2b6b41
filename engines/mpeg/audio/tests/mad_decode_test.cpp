// The layer I/II decoder against ffmpeg's float decoder, and its frame loop:
// split input, CRC, time stamps, stop requests and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "audio/mad.h"
#include "audio_test_util.h"

using namespace mpa_test;

namespace {

// A two-second test signal: a tone, a sweep and some noise, different per
// channel, as a WAV file.
std::string source_wav(int rate, int channels) {
  const std::string name = "src_" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav";
  const std::string expr = channels == 1 ? "0.4*sin(2*PI*440*t)+0.2*sin(2*PI*(200+2000*t)*t)+0.05*(random(0)-0.5)"
                                         : "0.4*sin(2*PI*440*t)+0.05*(random(0)-0.5)|0.3*sin(2*PI*(300+1500*t)*t)+"
                                           "0.2*sin(2*PI*3000*t)";
  return cached(name, "ffmpeg -v error -y -f lavfi -i \"aevalsrc='" + expr + "':s=" + std::to_string(rate) +
                          ":d=2\" -c:a pcm_s16le {out}");
}

struct OracleCase {
  const char* name;
  const char* tool;  // "twolame" or "ffmpeg"
  int rate, channels, kbps;
  const char* options;  // twolame mode/CRC options, or ffmpeg extra options
};

const OracleCase kCases[] = {
    {"tl_48k_stereo_192", "twolame", 48000, 2, 192, "-m s"},
    {"tl_48k_joint_384_crc", "twolame", 48000, 2, 384, "-m j -p"},
    {"tl_44k_joint_128", "twolame", 44100, 2, 128, "-m j"},
    {"tl_44k_stereo_256_crc", "twolame", 44100, 2, 256, "-m s -p"},
    {"tl_32k_mono_32", "twolame", 32000, 1, 32, "-m m"},
    {"tl_32k_dual_64", "twolame", 32000, 2, 64, "-m d"},
    {"tl_24k_stereo_96", "twolame", 24000, 2, 96, "-m s"},
    {"tl_22k_mono_64_crc", "twolame", 22050, 1, 64, "-m m -p"},
    {"tl_16k_joint_48", "twolame", 16000, 2, 48, "-m j"},
    {"ff_44k_stereo_384", "ffmpeg", 44100, 2, 384, ""},
    {"ff_48k_mono_64", "ffmpeg", 48000, 1, 64, ""},
    {"ff_32k_stereo_96", "ffmpeg", 32000, 2, 96, ""},
    {"ff_22k_stereo_64", "ffmpeg", 22050, 2, 64, ""},
};

std::string encode_case(const OracleCase& c) {
  const std::string wav = source_wav(c.rate, c.channels);
  if (wav.empty()) return "";
  if (std::string(c.tool) == "twolame")
    return cached(std::string(c.name) + ".mp2",
                  "twolame --quiet -b " + std::to_string(c.kbps) + " " + c.options + " '" + wav + "' {out}");
  return cached(std::string(c.name) + ".mp2", "ffmpeg -v error -y -i '" + wav + "' -c:a mp2 -b:a " +
                                                  std::to_string(c.kbps) + "k " + c.options + " -f mp2 {out}");
}

class MadOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(MadOracle, MatchesFfmpegWithinIsoAccuracy) {
  const OracleCase& c = GetParam();
  const std::string mp2 = encode_case(c);
  ASSERT_FALSE(mp2.empty()) << "could not make " << c.name;
  Decoded ours = decode(read_bytes(mp2));
  std::vector<int16_t> ref = ffmpeg_decode(mp2, "mp2float", c.channels);
  ASSERT_FALSE(ref.empty());
  EXPECT_EQ(ours.channels, c.channels);
  EXPECT_EQ(ours.rate, c.rate);
  EXPECT_EQ(ours.crc_errors, 0u);
  // ffmpeg's demuxer may pass over the first frames of a stream while it
  // looks for a steady header, and then starts from a silent filterbank:
  // align on whole frames and leave its first frame out.
  Diff d = compare(ours.pcm, ref, c.channels);
  for (int skip = 1; skip <= 3 && d.rms > 1; ++skip) d = compare(ours.pcm, ref, c.channels, skip * 1152, 1152);
  EXPECT_GE(d.compared + 2 * 1152 * c.channels, ref.size());
  // ISO/IEC 11172-4 full accuracy: rms below 2^-15 / sqrt(12) of full scale
  // and no sample off by more than 2^-14 (here in 16-bit steps).
  EXPECT_LT(d.rms, 0.2887) << c.name;
  EXPECT_LE(d.max_abs, 2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, MadOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.name); });

const OracleCase& crc_case() { return kCases[1]; }

TEST(MadDecode, InputSplitAtAnyByteGivesTheSameOutput) {
  std::vector<uint8_t> s = read_bytes(encode_case(crc_case()));
  ASSERT_GT(s.size(), 20000u);
  s.resize(20000);
  Decoded whole = decode(s, s.size());
  for (size_t chunk : {1u, 3u, 7u, 1000u}) {
    Decoded split = decode(s, chunk);
    EXPECT_EQ(split.frames, whole.frames) << chunk;
    EXPECT_EQ(split.pcm, whole.pcm) << chunk;
  }
}

TEST(MadDecode, DamagedAllocationBitCountsACrcErrorAndRepeatsSamples) {
  std::vector<uint8_t> good = read_bytes(encode_case(crc_case()));
  // 384 kbit/s at 48 kHz: every frame is 1152 bytes.
  ASSERT_EQ(good[0], 0xFF);
  ASSERT_EQ(good[1152], 0xFF);
  std::vector<uint8_t> bad = good;
  bad[5 * 1152 + 6] ^= 0x40;  // an allocation bit of frame 5
  Decoded a = decode(good), b = decode(bad);
  EXPECT_EQ(a.crc_errors, 0u);
  EXPECT_EQ(b.crc_errors, 1u);
  ASSERT_EQ(a.frames, b.frames);
  const size_t frame = 1152 * 2;
  // Frames before the damage are untouched, frame 5 differs, and the
  // filterbank has forgotten it two frames later.
  EXPECT_TRUE(std::equal(a.pcm.begin(), a.pcm.begin() + 5 * frame, b.pcm.begin()));
  EXPECT_FALSE(std::equal(a.pcm.begin() + 5 * frame, a.pcm.begin() + 6 * frame, b.pcm.begin() + 5 * frame));
  EXPECT_TRUE(std::equal(a.pcm.begin() + 7 * frame, a.pcm.end(), b.pcm.begin() + 7 * frame));
}

struct StampRun {
  std::vector<int64_t> times;
  std::vector<uint32_t> counts;
};

TEST(MadDecode, StampGivenWithTheFirstChunkTimesEveryFrame) {
  std::vector<uint8_t> s = read_bytes(encode_case(kCases[0]));  // 48 kHz layer II
  static StampRun run;
  run = {};
  mad_params p{};
  p.pcm_out = [](mad_instance* m, int16_t*) {
    run.times.push_back(m->frame_time);
    run.counts.push_back(m->sample_count);
  };
  mad_instance* m = mad_initialize(&p);
  const int64_t stamp = 27000000LL * 3 + 123;
  m->time_in = stamp;
  m->head.flags |= io_time_given;
  m->head.data = s.data();
  m->head.length = static_cast<int32_t>(s.size());
  EXPECT_EQ(mad_decode(m), static_cast<int32_t>(s.size()));
  EXPECT_TRUE(m->head.flags & io_time_valid);
  EXPECT_FALSE(m->head.flags & io_time_given);
  EXPECT_EQ(m->byte_total, s.size());
  EXPECT_EQ(m->head.length, 0);
  ASSERT_GT(run.times.size(), 10u);
  EXPECT_EQ(run.times[0], stamp);
  const uint32_t first = static_cast<uint32_t>((48000 * stamp + 13500000) / 27000000);
  for (size_t i = 0; i < run.times.size(); ++i) {
    EXPECT_EQ(run.counts[i], first + 1152 * i);
    if (i > 0) {
      EXPECT_EQ(run.times[i], static_cast<int64_t>(first + 1152 * i) * 27000000 / 48000);
    }
  }
  mad_deinitialize(m);
}

TEST(MadDecode, PcmCallbackThatSetsEndTakesTheRestOfTheInput) {
  std::vector<uint8_t> s = read_bytes(encode_case(kCases[0]));
  static int calls;
  calls = 0;
  mad_params p{};
  p.pcm_out = [](mad_instance* m, int16_t*) {
    ++calls;
    m->head.flags |= io_end;
  };
  mad_instance* m = mad_initialize(&p);
  m->head.data = s.data();
  m->head.length = static_cast<int32_t>(s.size());
  EXPECT_EQ(mad_decode(m), static_cast<int32_t>(s.size()));
  EXPECT_EQ(m->head.length, 0);
  EXPECT_EQ(calls, 1);
  m->head.data = s.data();
  m->head.length = static_cast<int32_t>(s.size());
  EXPECT_EQ(mad_decode(m), static_cast<int32_t>(s.size()));
  EXPECT_EQ(calls, 1);
  // A resync starts afresh.
  mad_resync(m);
  EXPECT_FALSE(m->head.flags & io_end);
  m->head.data = s.data();
  m->head.length = static_cast<int32_t>(s.size());
  mad_decode(m);
  EXPECT_EQ(calls, 2);
  mad_deinitialize(m);
}

TEST(MadDecode, InputCallbackFeedsChunksAndEndsTheLoop) {
  static std::vector<uint8_t> s;
  static size_t pos;
  static int frames;
  s = read_bytes(encode_case(kCases[4]));
  pos = 0;
  frames = 0;
  mad_params p{};
  p.pcm_out = [](mad_instance*, int16_t*) { ++frames; };
  p.input = [](void* inst) {
    auto* m = static_cast<mad_instance*>(inst);
    size_t n = std::min<size_t>(333, s.size() - pos);
    m->head.data = s.data() + pos;
    m->head.length = static_cast<int32_t>(n);
    pos += n;
  };
  mad_instance* m = mad_initialize(&p);
  m->head.data = nullptr;
  m->head.length = 0;
  mad_decode(m);
  EXPECT_TRUE(m->head.flags & io_end);
  EXPECT_EQ(m->byte_total, s.size());
  Decoded whole = decode(s);
  EXPECT_EQ(frames, whole.frames);
  mad_deinitialize(m);
}

TEST(MadDecode, BadInputNeverCrashes) {
  std::vector<uint8_t> good = read_bytes(encode_case(kCases[0]));
  std::vector<uint8_t> mono = read_bytes(encode_case(kCases[4]));
  std::mt19937 rng(7);
  std::vector<uint8_t> garbage(50000);
  for (auto& b : garbage) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> syncs(20000);
  for (size_t i = 0; i < syncs.size(); ++i) syncs[i] = i % 2 ? static_cast<uint8_t>(0xF0 | (rng() & 15)) : 0xFF;
  std::vector<uint8_t> changed(good.begin(), good.begin() + 576 * 10 * 0 + 7680);
  changed.insert(changed.end(), mono.begin(), mono.begin() + 5000);
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 576 * 5 + 100);
  std::string free_path = cached("free_format.mp2", "twolame --quiet --freeformat -b 192 '" +
                                                        source_wav(48000, 2) + "' {out}");
  struct Bad {
    const char* name;
    std::vector<uint8_t> data;
    int min_frames, max_frames;
  } cases[] = {
      {"empty", {}, 0, 0},
      {"header only", {good.begin(), good.begin() + 4}, 0, 0},
      {"truncated", truncated, 5, 5},
      {"garbage", garbage, 0, 1000},
      {"sync words", syncs, 0, 20000},
      {"rate and mode change", changed, 10, 1000},
      {"free format", free_path.empty() ? std::vector<uint8_t>{} : read_bytes(free_path), 0, 100000},
  };
  for (auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{4096}}) {
      Decoded d = decode(c.data, chunk);
      EXPECT_GE(d.frames, c.min_frames) << c.name;
      EXPECT_LE(d.frames, c.max_frames) << c.name;
    }
  }
}

}  // namespace
