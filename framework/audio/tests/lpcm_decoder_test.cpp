// The LPCM header cases of the probe and the packet walk of the header form.
#include "audio/lpcm_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "audio/ac3_decoder.h"
#include "audio/decoded_audio_format.h"
#include "audio/pcm_delivery.h"
#include "common/job_words.h"
#include "reader/reader_state.h"

namespace {

struct HeaderCase {
  uint8_t h[4];
  bool usable;
  int32_t channels, rate, bitRate;
};

TEST(LpcmProbe, FirstHeaderCases) {
  const HeaderCase cases[] = {
      {{0x03, 0xC0, 0x31, 0x60}, true, 2, 48000, 1536000},  // start flag
      {{0x03, 0xC0, 0x31, 0x40}, true, 2, 48000, 1536000},  // the fixed values
      // Recorders and discs leave the start flag clear: the codes decide.
      {{0x01, 0xE0, 0x31, 0x40}, true, 2, 48000, 1536000},
      {{0x03, 0xC0, 0x11, 0x40}, true, 1, 48000, 768000},  // mono beside a padding channel
      {{0x01, 0xE0, 0x21, 0x60}, true, 1, 48000, 768000},  // mono
      {{0x03, 0xC0, 0x32, 0x60}, true, 2, 44100, 1411200},
      {{0x03, 0xC0, 0x33, 0x60}, true, 2, 32000, 1024000},
      {{0x03, 0xC0, 0x31, 0xA0}, false, 0, 0, 0},  // 20 bits
      {{0x03, 0xC0, 0x51, 0x60}, false, 0, 0, 0},  // unlisted channel code
      {{0x03, 0xC0, 0x34, 0x60}, false, 0, 0, 0},  // 96 kHz
      {{0x0B, 0x40, 0x91, 0x40}, false, 0, 0, 0},  // 5.1
  };
  ByteQueue* q = nullptr;
  ASSERT_EQ(CreateByteQueue(&q, 4096), 1);
  gReader.audioQueue = q;
  for (const HeaderCase& c : cases) {
    ResetDecodedAudioFormat();
    RequestAudioDecodeFormat(1);
    ByteQueueGet(q, nullptr, q->stored.load());
    ByteQueuePut(q, c.h, 4);
    ProbeLpcmHeader();
    EXPECT_EQ(LpcmFormatUsable(), c.usable) << int(c.h[2]) << " " << int(c.h[3]);
    if (!c.usable) continue;
    EXPECT_EQ(gDecodedAudio.wave.channels, c.channels);
    EXPECT_EQ(gDecodedAudio.wave.samplesPerSec, uint32_t(c.rate));
    EXPECT_EQ(gDecodedAudio.sourceBitRate, c.bitRate);
    EXPECT_EQ(gDecodedAudio.wave.formatTag, kWaveFormatPcm);
  }
  gReader.audioQueue = nullptr;
  DestroyByteQueue(&q);
}

std::vector<uint8_t> Packet(const uint8_t code[2], uint8_t low, const std::vector<uint8_t>& pcm) {
  std::vector<uint8_t> p(4 + pcm.size());
  p[0] = uint8_t(pcm.size() >> 8);
  p[1] = uint8_t(pcm.size());
  p[2] = code[0];
  p[3] = uint8_t(code[1] | low);
  std::copy(pcm.begin(), pcm.end(), p.begin() + 4);
  return p;
}

struct Walk {
  int32_t result;
  std::vector<uint8_t> frames;
};

Walk RunWalk(const std::vector<uint8_t>& bytes, int32_t frameBytes = 4,
             LpcmReference ref = {3, 1, 1, 8}) {
  size_t at = 0;
  Walk w;
  w.result = WalkLpcmPackets(
      ref, frameBytes,
      [&](uint8_t* d, uint32_t n) {
        if (bytes.size() - at < n) return false;
        memcpy(d, bytes.data() + at, n);
        at += n;
        return true;
      },
      [&](const uint8_t* f, uint32_t count) {
        w.frames.insert(w.frames.end(), f, f + size_t(count) * frameBytes);
        return true;
      });
  return w;
}

TEST(LpcmPackets, SwapCheckAndEnd) {
  const uint8_t stereo48[2] = {0x31, 0x60 & 0xC0};
  const std::vector<uint8_t> pcm = {1, 2, 3, 4, 5, 6, 7, 8};
  // Big-endian samples are swapped; a header with low bits set is not.
  Walk a = RunWalk(Packet(stereo48, 0x20, pcm));
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.frames, (std::vector<uint8_t>{2, 1, 4, 3, 6, 5, 8, 7}));
  Walk b = RunWalk(Packet(stereo48, 0x01, pcm));
  EXPECT_EQ(b.frames, pcm);
  // A payload size change alone is fine; a rate change ends with -33.
  std::vector<uint8_t> two = Packet(stereo48, 0, pcm);
  std::vector<uint8_t> longer = Packet(stereo48, 0, std::vector<uint8_t>(12, 9));
  two.insert(two.end(), longer.begin(), longer.end());
  EXPECT_EQ(RunWalk(two).frames.size(), 20u);
  const uint8_t stereo44[2] = {0x32, 0x40};
  std::vector<uint8_t> changed = Packet(stereo48, 0, pcm);
  std::vector<uint8_t> other = Packet(stereo44, 0, pcm);
  changed.insert(changed.end(), other.begin(), other.end());
  Walk c = RunWalk(changed);
  EXPECT_EQ(c.result, -33);
  EXPECT_EQ(c.frames.size(), 8u);
  // A last packet cut short, and a payload size past the input: dropped.
  std::vector<uint8_t> cut = Packet(stereo48, 0, pcm);
  cut.insert(cut.end(), cut.begin(), cut.begin() + 7);
  Walk d = RunWalk(cut);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.frames.size(), 8u);
  // An odd byte count: the whole frames only.
  Walk e = RunWalk(Packet(stereo48, 0, std::vector<uint8_t>(10, 1)));
  EXPECT_EQ(e.frames.size(), 8u);
}

// A recorder's mono packet carries each sample beside an empty padding
// channel: the padding goes, at the source's speed.
TEST(LpcmPackets, MonoBesideItsPaddingChannel) {
  const uint8_t mono48[2] = {0x11, 0x40};
  const std::vector<uint8_t> pcm = {1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0};
  std::vector<uint8_t> two = Packet(mono48, 0, pcm);
  const std::vector<uint8_t> cut = Packet(mono48, 0, {7, 8, 0, 0, 9, 10});
  two.insert(two.end(), cut.begin(), cut.end());
  const Walk w = RunWalk(two, 2, {1, 1, 1, 12});
  EXPECT_EQ(w.result, 1);
  // The second packet's half frame is not a frame.
  EXPECT_EQ(w.frames, (std::vector<uint8_t>{2, 1, 4, 3, 6, 5, 8, 7}));
}

// A block larger than the whole queue (an LPCM packet of 64 KB into one
// second of 32 kHz mono) is delivered in pieces instead of failing.
TEST(PcmDelivery, BlockLargerThanTheQueueArrivesWhole) {
  ResetJobWords();
  ResetDecodedAudioFormat();
  gDecodedAudio.bits = 16;
  gDecodedAudio.channelCount = 1;
  gDecodedAudio.wave.samplesPerSec = 32000;
  ASSERT_EQ(CreatePcmQueues(1), 1);
  ASSERT_EQ(gPcmQueue->capacity, 64000u);
  std::vector<uint8_t> block(65534);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  std::vector<uint8_t> got;
  std::thread consumer([&] {
    while (got.size() < block.size()) {
      uint32_t n = gPcmQueue->stored.load();
      if (n == 0) {
        gPcmQueue->dataEvent.wait(50);
        continue;
      }
      size_t old = got.size();
      got.resize(old + n);
      ByteQueueGet(gPcmQueue, got.data() + old, n);
    }
  });
  PcmDelivery d{2, 0};
  gJobState = kJobRunning;
  EXPECT_TRUE(DeliverPcm(d, block.data(), uint32_t(block.size() / 2)));
  consumer.join();
  EXPECT_EQ(got, block);
  EXPECT_EQ(GetJobResult(), 1);
  DestroyPcmQueues();
  ResetJobWords();
}

TEST(Ac3Probe, BitRateCodes) {
  EXPECT_EQ(Ac3BitRateFromCode(0), 32000);
  EXPECT_EQ(Ac3BitRateFromCode(18), 640000);
  EXPECT_EQ(Ac3BitRateFromCode(19), 0);
  EXPECT_EQ(Ac3BitRateFromCode(-1), 0);
}

}  // namespace
