// The decoder's frame loop on streams of our own encoder: split input, CRC,
// time stamps, stop requests, the input callback and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "audio/mad.h"
#include "audio_test_util.h"

using namespace mpa_test;

namespace {

// Encodes a sweep and returns the bare bytes; mode 3 takes a one-channel signal, the other modes
// two.
std::vector<uint8_t> stream(int layer, int rate, int kbps, int mode, bool crc,
                            double seconds = 1.0) {
  return encode(params(layer, rate, kbps, mode, crc),
                make_signal(kSweep, rate, mode == 3 ? 1 : 2, seconds))
      .bytes;
}

// 384 kbit/s at 48 kHz: every frame is 1152 bytes.
std::vector<uint8_t> crc_stream() { return stream(2, 48000, 384, 1, true); }
// Frames are 576 bytes: 192000 bit/s * 1152 samples / 48000 Hz / 8.
std::vector<uint8_t> stereo_stream() { return stream(2, 48000, 192, 0, false); }
// Frames are 144 bytes by the same sum.
std::vector<uint8_t> mono_stream() { return stream(2, 32000, 32, 3, false); }

// The reference run gets all input in one call. 20000 bytes hold 17 frames of 1152 and 416 bytes
// of another, so the cut-off tail is covered too.
TEST(MadDecode, InputSplitAtAnyByteGivesTheSameOutput) {
  std::vector<uint8_t> s = crc_stream();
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
  std::vector<uint8_t> good = crc_stream();
  // 384 kbit/s at 48 kHz: every frame is 1152 bytes.
  ASSERT_EQ(good[0], 0xFF);
  // Confirms the frame size that the offsets below rely on.
  ASSERT_EQ(good[1152], 0xFF);
  std::vector<uint8_t> bad = good;
  // Four header bytes and two CRC bytes come first, so byte 6 starts the allocation, which the CRC
  // covers.
  bad[5 * 1152 + 6] ^= 0x40;  // an allocation bit of frame 5
  Decoded a = decode(good), b = decode(bad);
  EXPECT_EQ(a.crc_errors, 0u);
  EXPECT_EQ(b.crc_errors, 1u);
  ASSERT_EQ(a.frames, b.frames);
  const size_t frame = 1152 * 2;
  // Frames before the damage are untouched, frame 5 differs, and the
  // filterbank has forgotten it two frames later.
  EXPECT_TRUE(std::equal(a.pcm.begin(), a.pcm.begin() + 5 * frame, b.pcm.begin()));
  EXPECT_FALSE(
      std::equal(a.pcm.begin() + 5 * frame, a.pcm.begin() + 6 * frame, b.pcm.begin() + 5 * frame));
  // Frame 6 is left out because the filterbank still carries some of frame 5 into it.
  EXPECT_TRUE(std::equal(a.pcm.begin() + 7 * frame, a.pcm.end(), b.pcm.begin() + 7 * frame));
}

// Kept in a static by the test, since the callback captures nothing and can reach no locals.
struct StampRun {
  std::vector<int64_t> times;
  std::vector<uint32_t> counts;
};

// The first frame must carry the given stamp exactly; later times must follow from the running
// sample count.
TEST(MadDecode, StampGivenWithTheFirstChunkTimesEveryFrame) {
  std::vector<uint8_t> s = stereo_stream();  // 48 kHz layer II
  static StampRun run;
  run = {};
  mad_params p{};
  p.pcm_out = [](mad_instance* m, int16_t*) {
    run.times.push_back(m->frame_time);
    run.counts.push_back(m->sample_count);
  };
  mad_instance* m = mad_initialize(&p);
  // Three seconds in 27 MHz ticks, plus 123 so that the stamp falls between two samples.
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
  // Adding half the divisor rounds to the nearest sample: 144000.2 becomes 144000.
  const uint32_t first = static_cast<uint32_t>((48000 * stamp + 13500000) / 27000000);
  for (size_t i = 0; i < run.times.size(); ++i) {
    EXPECT_EQ(run.counts[i], first + 1152 * i);
    if (i > 0) {
      // The odd 123 ticks are gone from here on: frame 1 has count 145152, which gives 81648000.
      EXPECT_EQ(run.times[i], static_cast<int64_t>(first + 1152 * i) * 27000000 / 48000);
    }
  }
  mad_deinitialize(m);
}

// Once io_end is set, input is still reported as taken in full, but no more PCM is delivered, in
// the same call or the next. Callers thus see no leftover bytes after a stop.
TEST(MadDecode, PcmCallbackThatSetsEndTakesTheRestOfTheInput) {
  std::vector<uint8_t> s = stereo_stream();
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
  // The flag has to be cleared here, or the decode below would swallow the input without a
  // callback.
  EXPECT_FALSE(m->head.flags & io_end);
  m->head.data = s.data();
  m->head.length = static_cast<int32_t>(s.size());
  mad_decode(m);
  EXPECT_EQ(calls, 2);
  mad_deinitialize(m);
}

// The decoder fetches its own input from one mad_decode call that starts with an empty buffer.
TEST(MadDecode, InputCallbackFeedsChunksAndEndsTheLoop) {
  static std::vector<uint8_t> s;
  static size_t pos;
  static int frames;
  s = mono_stream();
  pos = 0;
  frames = 0;
  mad_params p{};
  p.pcm_out = [](mad_instance*, int16_t*) { ++frames; };
  p.input = [](void* inst) {
    auto* m = static_cast<mad_instance*>(inst);
    // Chunks of 333 bytes do not line up with the 144-byte frames. At the end n is 0, and this
    // empty chunk is what ends the loop.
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
  // Pulling the input must give as many frames as pushing it.
  Decoded whole = decode(s);
  EXPECT_EQ(frames, whole.frames);
  mad_deinitialize(m);
}

// Returning from decode() at all is the main check; the frame limits are wide where the outcome
// depends on chance and tight where it can be counted.
TEST(MadDecode, BadInputNeverCrashes) {
  std::vector<uint8_t> good = stereo_stream();
  std::vector<uint8_t> mono = mono_stream();
  std::mt19937 rng(7);
  std::vector<uint8_t> garbage(50000);
  for (auto& b : garbage) b = static_cast<uint8_t>(rng());
  // Every even offset holds 0xFF followed by a byte with its top four bits set, so a sync pattern
  // turns up every two bytes.
  std::vector<uint8_t> syncs(20000);
  for (size_t i = 0; i < syncs.size(); ++i)
    syncs[i] = i % 2 ? static_cast<uint8_t>(0xF0 | (rng() & 15)) : 0xFF;
  // 7680 bytes are 13 stereo frames and a third of another, so the switch to mono comes in
  // mid-frame.
  std::vector<uint8_t> changed(good.begin(), good.begin() + 7680);
  changed.insert(changed.end(), mono.begin(),
                 mono.begin() + static_cast<long>(std::min<size_t>(5000, mono.size())));
  // Five whole frames and 100 bytes of a sixth, which must give exactly 5.
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 576 * 5 + 100);
  // 200 kbit/s is not in the Layer II bit-rate table.
  std::vector<uint8_t> free_format = stream(2, 48000, 200, 0, false, 0.3);
  std::vector<uint8_t> layer1 = stream(1, 44100, 192, 1, true, 0.3);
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
      {"free format", free_format, 0, 100000},
      {"layer I truncated", {layer1.begin(), layer1.begin() + 1000}, 4, 5},
  };
  for (auto& c : cases) {
    // Single bytes exercise each possible break in the input; 4096 exercises several frames per
    // call.
    for (size_t chunk : {size_t{1}, size_t{4096}}) {
      Decoded d = decode(c.data, chunk);
      EXPECT_GE(d.frames, c.min_frames) << c.name;
      EXPECT_LE(d.frames, c.max_frames) << c.name;
    }
  }
}

// The SNR helper of the oracle tests proves nothing about what it did not
// compare: no decoded samples, or a silent reference, must fail any floor.
TEST(AudioTestUtil, NothingComparedIsNoMatch) {
  const std::vector<int16_t> tone = {1000, -1000, 2000, -2000, 1000, -1000};
  // An empty coded signal leaves every delay uncompared, so the -1e9 start value comes back.
  EXPECT_LT(snr_db(tone, {}, 2, 4, nullptr), 0.0);
  EXPECT_LT(snr_db(std::vector<int16_t>(6, 0), std::vector<int16_t>(6, 0), 2, 0, nullptr), 0.0);
  // An exact match returns the fixed 200 dB.
  EXPECT_GT(snr_db(tone, tone, 2, 0, nullptr), 100.0);
}

}  // namespace
