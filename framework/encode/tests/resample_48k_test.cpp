// The 48 kHz resampler against the interpolation formula, its block ratio,
// its timing over long runs and its quality on a sine.
#include "encode/resample_48k.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/job_words.h"

namespace {

// The interpolation as it stood with rate / 320 input frames to 150 output
// frames (147 to 160 at 44.1 kHz), for the rates where those blocks are
// exact.
ResampleBlocks OldBlocks(int32_t rate) {
  if (rate == 44100) return {147, 160};
  return {rate / 320, 150};
}

TEST(ResampleBlocks, ExactRatioForEveryRate) {
  struct Case {
    int32_t rate, input, output;
  } cases[] = {{44100, 147, 160}, {48000, 150, 150}, {32000, 100, 150}, {96000, 300, 150},
               {22050, 147, 320}, {11025, 147, 640}, {12000, 1, 4},     {88200, 147, 80},
               {16000, 50, 150},  {24000, 75, 150}};
  for (const Case& c : cases) {
    const ResampleBlocks b = ResampleBlocksOf(c.rate);
    EXPECT_EQ(b.input, c.input) << c.rate;
    EXPECT_EQ(b.output, c.output) << c.rate;
    EXPECT_EQ(int64_t(b.input) * 48000, int64_t(b.output) * c.rate) << c.rate;
  }
  EXPECT_EQ(ResampleBlocksOf(0).input, 0);
}

// Reference values of output frame k of a block, per sample form.
int16_t Ref16(int16_t a, int16_t b, int32_t f, int32_t out) {
  return int16_t(a + (int32_t(b) - a) * f / out);
}
int32_t Ref24(int32_t a, int32_t b, int32_t f, int32_t out) {
  const int64_t sa = int64_t(a) * 256, sb = int64_t(b) * 256;
  return int32_t((sa + (sb - sa) * f / out)) >> 8;
}

void Put24(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
int32_t Get24(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) << 8 | p[1] << 16 | p[2] << 24) >> 8;
}

TEST(ResampleBlock, EachFormMatchesTheFormulaAtExactPositions) {
  std::mt19937 rng(7);
  for (int32_t rate : {44100, 32000, 96000, 16000}) {
    const ResampleBlocks b = OldBlocks(rate);
    ASSERT_EQ(ResampleBlocksOf(rate).input, b.input);
    ASSERT_EQ(ResampleBlocksOf(rate).output, b.output);
    const int32_t ch = 2, n = b.input;
    std::vector<int16_t> in16(size_t(n + 1) * ch), out16(size_t(b.output) * ch);
    std::vector<uint8_t> in24(size_t(n + 1) * ch * 3), out24(size_t(b.output) * ch * 3);
    std::vector<float> inF(size_t(n + 1) * ch), outF(size_t(b.output) * ch);
    for (size_t i = 0; i < in16.size(); ++i) {
      in16[i] = int16_t(rng());
      Put24(&in24[i * 3], int32_t(rng() % 16777216) - 8388608);
      inF[i] = float(int32_t(rng() % 2000001) - 1000000) / 1000000.0f;
    }
    ASSERT_EQ(ResampleBlock(reinterpret_cast<uint8_t*>(in16.data()), n, b, 16, ch,
                            reinterpret_cast<uint8_t*>(out16.data())),
              b.output);
    ASSERT_EQ(ResampleBlock(in24.data(), n, b, 24, ch, out24.data()), b.output);
    ASSERT_EQ(ResampleBlock(reinterpret_cast<uint8_t*>(inF.data()), n, b, 32, ch,
                            reinterpret_cast<uint8_t*>(outF.data())),
              b.output);
    for (int32_t k = 0; k < b.output; ++k) {
      const int32_t p = k * b.input, i = p / b.output, f = p % b.output;
      for (int32_t c = 0; c < ch; ++c) {
        const size_t a = size_t(i) * ch + c, bb = a + ch, o = size_t(k) * ch + c;
        ASSERT_EQ(out16[o], Ref16(in16[a], in16[bb], f, b.output)) << rate << " k " << k;
        ASSERT_EQ(Get24(&out24[o * 3]),
                  Ref24(Get24(&in24[a * 3]), Get24(&in24[bb * 3]), f, b.output))
            << rate << " k " << k;
        const float ref = float((double(inF[bb]) - double(inF[a])) * f / b.output + double(inF[a]));
        ASSERT_EQ(outF[o], ref) << rate << " k " << k;
      }
    }
  }
}

TEST(ResampleBlock, At44100FrameOneLies147Of160In) {
  const ResampleBlocks b = ResampleBlocksOf(44100);
  std::vector<int16_t> in(148, 0), out(160);
  in[0] = 0;
  in[1] = 16000;
  ASSERT_EQ(ResampleBlock(reinterpret_cast<uint8_t*>(in.data()), 147, b, 16, 1,
                          reinterpret_cast<uint8_t*>(out.data())),
            160);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 16000 * 147 / 160);
}

TEST(ResampleBlock, StopsBeforeTheLeftFrameReachesTheInputCount) {
  const ResampleBlocks b = ResampleBlocksOf(44100);
  std::vector<int16_t> in(148, 100), out(160, -1);
  // Three input frames give the output frames whose left frame is 0, 1 or 2.
  const int32_t k = ResampleBlock(reinterpret_cast<uint8_t*>(in.data()), 3, b, 16, 1,
                                  reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_EQ(k, 4);  // positions 0, 0.92, 1.84, 2.76
  EXPECT_EQ(out[4], -1);
}

// Output frames of a whole run of `frames` input frames, block by block as
// the thread takes them.
int64_t RunFrames(int32_t rate, int64_t frames) {
  const ResampleBlocks b = ResampleBlocksOf(rate);
  std::vector<int16_t> in(size_t(b.input) + 1, 0), out(size_t(b.output));
  int64_t left = frames - 1, made = 0;
  while (left > 0) {
    const int32_t n = int32_t(std::min<int64_t>(left, b.input));
    made += ResampleBlock(reinterpret_cast<uint8_t*>(in.data()), n, b, 16, 1,
                          reinterpret_cast<uint8_t*>(out.data()));
    left -= n;
  }
  return made;
}

TEST(ResampleBlock, KeepsTimeAtEveryRate) {
  for (int32_t rate : {22050, 44100, 32000, 11025}) {
    // A minute run block by block, and an hour in whole blocks.
    EXPECT_EQ(RunFrames(rate, int64_t(rate) * 60 + 1), int64_t(60) * 48000) << rate;
    const ResampleBlocks b = ResampleBlocksOf(rate);
    const int64_t hour = int64_t(rate) * 3600;
    ASSERT_EQ(hour % b.input, 0) << rate;
    EXPECT_EQ(hour / b.input * RunFrames(rate, b.input + 1), int64_t(3600) * 48000) << rate;
  }
}

// The thread over a queue: whole blocks, a short one at the end, and the
// last pass, which holds the final frame instead of reusing older input.
TEST(ResamplerThread, ConvertsAWholeRunWithoutStaleFrames) {
  gJobState = kJobRunning;
  gCancelFlag = 0;
  ByteQueue* pcm = nullptr;
  ASSERT_EQ(CreateByteQueue(&pcm, 1 << 20), 1);
  const int32_t frames = 147 * 3 + 1 + 20;
  std::vector<int16_t> in(size_t(frames) * 2);
  for (int32_t i = 0; i < frames; ++i) {
    in[size_t(2 * i)] = int16_t(i < frames - 30 ? (i * 37) % 3000 : 7000);
    in[size_t(2 * i + 1)] = int16_t(-in[size_t(2 * i)]);
  }
  ASSERT_EQ(ByteQueuePut(pcm, in.data(), uint32_t(in.size() * 2)), 1);
  std::atomic<int32_t> done{1};
  ResamplerInput r;
  r.source = pcm;
  r.sourceDone = &done;
  r.sampleRate = 44100;
  ASSERT_EQ(StartResampler(r), 1);
  std::vector<int16_t> out;
  for (;;) {
    const uint32_t n = gResampledPcmQueue->stored.load();
    if (n == 0 && gResamplerDone.load() != 0) break;
    if (n == 0) {
      gResampledPcmQueue->dataEvent.wait(50);
      continue;
    }
    const size_t at = out.size();
    out.resize(at + n / 2);
    ASSERT_EQ(ByteQueueGet(gResampledPcmQueue, &out[at], n), 1);
  }
  StopResampler();
  DestroyByteQueue(&pcm);
  const size_t outFrames = out.size() / 2;
  // Three whole blocks, 22 frames of the short block of 20 (positions
  // below 20), and the last pass's 2 within the final frame.
  EXPECT_EQ(outFrames, size_t(3 * 160 + 22 + 2));
  for (size_t k = 0; k < outFrames; ++k) {
    EXPECT_EQ(out[2 * k], -out[2 * k + 1]) << k;
    if (k * 147 >= size_t(frames - 29) * 160) {
      EXPECT_EQ(out[2 * k], 7000) << k;
    }
  }
}

// THD+N of a 1 kHz sine at 44.1 kHz through the resampler, against the
// exact sine at the 48 kHz positions.
TEST(ResampleBlock, SineKeepsItsPurity) {
  const int32_t rate = 44100;
  const ResampleBlocks b = ResampleBlocksOf(rate);
  const int32_t blocks = 300;
  std::vector<int16_t> in(size_t(blocks * b.input + 1));
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = int16_t(lrint(16000 * std::sin(2 * M_PI * 1000 * double(i) / rate)));
  }
  std::vector<int16_t> out(size_t(blocks * b.output));
  for (int32_t j = 0; j < blocks; ++j) {
    ResampleBlock(reinterpret_cast<uint8_t*>(&in[size_t(j * b.input)]), b.input, b, 16, 1,
                  reinterpret_cast<uint8_t*>(&out[size_t(j * b.output)]));
  }
  double signal = 0, noise = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    const double ref = 16000 * std::sin(2 * M_PI * 1000 * double(k) / 48000);
    signal += ref * ref;
    noise += (out[k] - ref) * (out[k] - ref);
  }
  const double thdnDb = 10 * std::log10(noise / signal);
  EXPECT_LT(thdnDb, -40.0);
}

}  // namespace
