// ADTS frames read from the audio queue, the decoder's output slot turned
// into delivered PCM, and the channel tables of the decoder's codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "aac_queue_run.h"
#include "audio/aac_decoder.h"
#include "audio/aac_pcm_convert.h"
#include "audio/aac_tables.h"
#include "audio/adts_frame.h"
#include "audio/decoded_audio_format.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"

namespace {

// A 7- or 9-byte ADTS header with the given fields, then zero payload up to
// the frame length (at least the header).
std::vector<uint8_t> Frame(int length, bool crc = false, int layer = 0, int blocks = 0,
                           int fullness = 0x7FF, int config = 2, uint8_t firstRaw = 0x21) {
  // The vector never gets shorter than the header, so a length below 7 still yields a complete
  // header whose length field is wrong: Frame(3) is 7 bytes that claim 3.
  std::vector<uint8_t> f(std::max(length, crc ? 9 : 7), 0);
  f[0] = 0xFF;
  f[1] = uint8_t(0xF0 | layer << 1 | (crc ? 0 : 1));
  f[2] = uint8_t(1 << 6 | 3 << 2 | (config >> 2));  // LC, 48 kHz
  // The 13-bit length is spread over three bytes: two bits here, eight in the next, three at the
  // top of f[5]. Length 100 gives 0, 12 and 4.
  f[3] = uint8_t((config & 3) << 6 | (length >> 11 & 3));
  f[4] = uint8_t(length >> 3);
  f[5] = uint8_t((length & 7) << 5 | fullness >> 6);
  f[6] = uint8_t((fullness & 63) << 2 | blocks);
  const size_t raw = crc ? 9 : 7;
  // The top three bits of the first raw byte name the syntax element: 0x21 gives 1, a channel
  // pair, and 0xA0 gives 5, a program config element.
  if (f.size() > raw) f[raw] = firstRaw;
  return f;
}

// Puts a fresh queue into a running job for each test. Tests fill it through Queue before they
// read, all on one thread, so the whole stream has to fit.
class AudioQueueTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetJobWords();
    gJobState = kJobRunning;
    // 64 KB holds the longest stream queued here, 5376 bytes, so a put never has to wait for a
    // reader that does not exist.
    ASSERT_EQ(CreateByteQueue(&gReader.audioQueue, 1 << 16), 1);
  }
  void TearDown() override {
    DestroyByteQueue(&gReader.audioQueue);
    gReaderEnded = 0;
    ResetJobWords();
  }
  // The whole stream is queued and the reader has ended.
  void Queue(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) {
      ASSERT_EQ(ByteQueuePut(gReader.audioQueue, bytes.data(), uint32_t(bytes.size())), 1);
    }
    // Set only after the bytes are in. With the reader ended, a read that runs short can return 0
    // instead of waiting for more data.
    gReaderEnded = 1;
  }
};

TEST_F(AudioQueueTest, HeaderFieldsUnpackInStreamOrder) {
  // Worked by hand: 0x4C is 01 0011 0 0, so profile 1, rate index 3 and a clear top bit of the
  // channel configuration, whose low bits 10 come from 0x80. The length is 46 * 8 + 3 = 371.
  const uint8_t bytes[7] = {0xFF, 0xF9, 0x4C, 0x80, 0x2E, 0x7F, 0xFC};
  AdtsHeader h;
  ParseAdtsHeader(bytes, &h);
  EXPECT_EQ(h.syncword, 0xFFF);
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(h.layer, 0);
  EXPECT_EQ(h.protectionAbsent, 1);
  EXPECT_EQ(h.profile, 1);
  EXPECT_EQ(h.samplingIndex, 3);
  EXPECT_EQ(h.channelConfig, 2);
  EXPECT_EQ(h.frameLength, 0x2E << 3 | 0x7F >> 5);
  EXPECT_EQ(h.bufferFullness, 0x7FF);
  EXPECT_EQ(h.rawBlocksMinusOne, 0);
  EXPECT_EQ(AdtsHeaderLength(h), 7);
}

// One stream and what ReadAdtsFrame must return for it: 1 for a whole frame, 0 when the stream
// ends first, -1 for a header it refuses.
struct FrameCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int32_t result;
};

TEST_F(AudioQueueTest, FramesOutsideTheReadableFormAreRefused) {
  std::vector<uint8_t> noSync = Frame(100);
  // Clears one bit of the syncword and leaves the layer and CRC bits as they were, so only the
  // sync check can refuse the frame.
  noSync[1] = 0xE1;
  std::vector<uint8_t> cut = Frame(400);
  // The header still claims 400 bytes while 200 are queued.
  cut.resize(200);
  std::vector<uint8_t> shortHeader = Frame(100);
  shortHeader.resize(5);
  const FrameCase cases[] = {
      {"plain frame", Frame(100), 1},
      {"frame with CRC", Frame(100, true), 1},
      {"no syncword", noSync, -1},
      {"layer 1", Frame(100, false, 1), -1},
      {"two raw blocks", Frame(100, false, 0, 1), -1},
      {"length 5375", Frame(5375), 1},
      {"length 5376", Frame(5376), -1},
      {"length of the bare header", Frame(7), -1},
      {"length below the header", Frame(3), -1},
      // A CRC header is 9 bytes: a length of 8 or 9 leaves no raw block.
      {"CRC header without its bytes", Frame(8, true), -1},
      {"CRC header and nothing more", Frame(9, true), -1},
      {"stream ends inside the frame", cut, 0},
      {"stream ends inside the header", shortHeader, 0},
      {"empty", {}, 0},
  };
  for (const FrameCase& c : cases) {
    // All cases share one test body, so the fixture is renewed by hand. Otherwise bytes of the
    // previous case would still be queued and the reader would already count as ended.
    TearDown();
    SetUp();
    Queue(c.bytes);
    AdtsHeader h;
    // The payload is mostly zeros, so a 0xAA fill makes bytes that were never copied show up in
    // the comparison.
    std::vector<uint8_t> buffer(kAdtsFrameBufferBytes, 0xAA);
    EXPECT_EQ(ReadAdtsFrame(&h, kAdtsFrameBufferBytes, buffer.data()), c.result) << c.name;
    if (c.result == 1) {
      EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), buffer.begin())) << c.name;
      // Peeked, not taken.
      EXPECT_EQ(gReader.audioQueue->stored.load(), c.bytes.size()) << c.name;
    }
  }
}

TEST_F(AudioQueueTest, FramesBeforeTheFirstProgramConfigAreDropped) {
  std::vector<uint8_t> s;
  for (int i = 0; i < 3; ++i) {
    // Channel configuration 0 leaves the layout to a program config element, which these frames
    // lack. The lengths 50, 51 and 52 differ from the 80 of the frame sought, so frameLength tells
    // which one was found.
    auto f = Frame(50 + i, false, 0, 0, 0x7FF, 0, 0x21);
    s.insert(s.end(), f.begin(), f.end());
  }
  auto pce = Frame(80, false, 0, 0, 0x7FF, 0, 0xA0);
  s.insert(s.end(), pce.begin(), pce.end());
  Queue(s);
  AdtsHeader h;
  std::vector<uint8_t> buffer(kAdtsFrameBufferBytes);
  // SkipToPceFrame starts from a frame already peeked into h and buffer, so this read has to come
  // first.
  ASSERT_EQ(ReadAdtsFrame(&h, kAdtsFrameBufferBytes, buffer.data()), 1);
  ASSERT_EQ(SkipToPceFrame(&h, kAdtsFrameBufferBytes, buffer.data()), 1);
  EXPECT_EQ(h.frameLength, 80);
  EXPECT_EQ(gReader.audioQueue->stored.load(), 80u);

  // Without one the search ends with the stream.
  TearDown();
  SetUp();
  Queue(Frame(50, false, 0, 0, 0x7FF, 0, 0x21));
  ASSERT_EQ(ReadAdtsFrame(&h, kAdtsFrameBufferBytes, buffer.data()), 1);
  EXPECT_EQ(SkipToPceFrame(&h, kAdtsFrameBufferBytes, buffer.data()), 0);
}

// Samples scale by 32768 or 8388608, so 0.5 becomes 16384 at 16 bits, while 1.0 would be 32768 and
// is held to 32767. The limits must apply before the conversion, because casting an out-of-range
// float or a NaN to an integer is undefined in C++. 1.9 / 32768 at 24 bits is 486.4, cut to 486.
TEST(AacPcmConvert, SamplesAreHeldToTheRangeAndNanIsSilence) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    float in;
    int32_t s16, s24;
  } rows[] = {
      {0.0f, 0, 0},
      {0.5f, 16384, 4194304},
      {-0.5f, -16384, -4194304},
      {1.0f, 32767, 8388607},
      {-1.0f, -32768, -8388608},
      {1.7f, 32767, 8388607},
      {-3e9f, -32768, -8388608},
      {inf, 32767, 8388607},
      {-inf, -32768, -8388608},
      {nan, 0, 0},
      {-nan, 0, 0},
      // Truncated toward zero, on both sides.
      {1.9f / 32768, 1, 486},
      {-1.9f / 32768, -1, -486},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(AacSampleToInt(r.in, 16), r.s16) << r.in;
    EXPECT_EQ(AacSampleToInt(r.in, 24), r.s24) << r.in;
  }
}

// Each row lists the decoder planes in delivered order, L R C LFE Ls Rs. Code 6 has its centre in
// plane 0 and its LFE in plane 5, hence 1, 2, 0, 5, 3, 4. A layout without centre or LFE leaves
// those planes out, and code 7 delivered as 3/2 omits planes 5 and 6.
TEST(AacTables, PlaneOrderFollowsTheDeliveredChannelOrder) {
  struct Row {
    int32_t code, layout;
    bool lfe;
    std::vector<int32_t> planes;
  } rows[] = {
      {6, kLayout3_2, true, {1, 2, 0, 5, 3, 4}},
      {6, kLayout3_2, false, {1, 2, 0, 3, 4}},
      {7, kLayout3_2, true, {1, 2, 0, 7, 3, 4}},
      {6, kLayout2_2, false, {1, 2, 3, 4}},
      {4, kLayout3_1, false, {1, 2, 0, 3}},
      {8, kLayout2_1, false, {0, 1, 2}},
      {9, kLayout2_2, false, {0, 1, 2, 3}},
      {2, kLayout2_0, false, {0, 1}},
      {10, kLayout2_0, false, {0, 1}},
      {1, kLayout1_0, false, {0}},
      {5, kLayout1_0, false, {0}},
  };
  for (const Row& r : rows) {
    int32_t map[kAacPositions], order[kAacPositions];
    AacPlaneMap(r.code, map);
    const int32_t n = AacPlaneOrder(map, r.layout, r.lfe, order);
    // Only the first n entries of order are compared; n itself must match the channel count of the
    // layout.
    EXPECT_EQ(std::vector<int32_t>(order, order + n), r.planes) << r.code << " " << r.layout;
    EXPECT_EQ(n, LayoutChannelCount(r.layout, r.lfe));
  }
  EXPECT_STREQ(AacChannelLayoutName(7), "3/4.1");
  EXPECT_EQ(AacChannelCount(7), 8);
  EXPECT_STREQ(AacChannelLayoutName(11), "0/0");
  EXPECT_EQ(AacChannelCount(0), 0);
  EXPECT_EQ(AacSampleRate(4), 44100);
  EXPECT_EQ(AacSampleRate(12), 0);
  EXPECT_EQ(AacBitRateOrDefault(-1), 224000);
  EXPECT_EQ(AacBitRateOrDefault(128000), 128000);
}

// The output function against a stand-in decoder: what reaches the sink
// for each status of the slot.
class AacPcmOutTest : public testing::Test {
 protected:
  // Static because the sink is a plain function pointer that has no fixture object to write to.
  // The values outlive a test, so SetUp clears them.
  static std::vector<uint8_t> gSunk;
  static int gSinkCalls;
  static int32_t Sink(AacDecodeJob*, const uint8_t* pcm, int32_t frames) {
    ++gSinkCalls;
    // Two channels of two bytes each, matching the channelCount and bitsPerSample set in SetUp.
    const size_t bytes = size_t(frames) * 2 * 2;
    gSunk.insert(gSunk.end(), pcm, pcm + bytes);
    return frames;
  }
  void SetUp() override {
    ResetJobWords();
    gSunk.clear();
    gSinkCalls = 0;
    job_ = AacDecodeJob{};
    job_.channelCount = 2;
    job_.bitsPerSample = 16;
    job_.planeOrder[0] = 1;  // the planes swap places
    job_.planeOrder[1] = 0;
    job_.sink = Sink;
    // AacPcmOut gets only the decoder and the slot, so the job is reached through this pointer.
    decoder_.user = &job_;
    for (int i = 0; i < AAC_FRAME_SAMPLES; ++i) {
      // The planes lie one after the other, and their different levels show which plane each
      // delivered sample came from.
      planes_[i] = 0.25f;
      planes_[AAC_FRAME_SAMPLES + i] = -0.5f;
    }
  }
  // Builds the slot as the output function reads it: the address of the planes with the block
  // status in its low bits.
  int32_t Out(uintptr_t status) {
    void* slot = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(planes_) | status);
    return AacPcmOut(&decoder_, &slot);
  }

  AacDecodeJob job_;
  aac_dec decoder_{};
  // The 16-byte alignment keeps the low four address bits zero, which leaves room for the status.
  alignas(16) float planes_[2 * AAC_FRAME_SAMPLES];
};
std::vector<uint8_t> AacPcmOutTest::gSunk;
int AacPcmOutTest::gSinkCalls = 0;

// Plane 1 comes first after the swap: -0.5 * 32768 = -16384, then 0.25 * 32768 = 8192. Checking
// frame 1023 as well shows that the block is converted to its end.
TEST_F(AacPcmOutTest, DecodedFrameIsReadThroughTheSlot) {
  EXPECT_EQ(Out(AAC_BLOCK_DECODED), 0);
  ASSERT_EQ(gSinkCalls, 1);
  ASSERT_EQ(gSunk.size(), size_t(AAC_FRAME_SAMPLES) * 4);
  std::vector<int16_t> s(gSunk.size() / 2);
  memcpy(s.data(), gSunk.data(), gSunk.size());
  EXPECT_EQ(s[0], -16384);
  EXPECT_EQ(s[1], 8192);
  EXPECT_EQ(s[2 * 1023], -16384);
  EXPECT_EQ(s[2 * 1023 + 1], 8192);
}

// The planes still hold non-zero samples here, so the zeros after a lost block must come from the
// output function. A lost block keeps its full length and leaves the job result at 1.
TEST_F(AacPcmOutTest, EndOfStreamDeliversNothingAndALostBlockSilence) {
  EXPECT_EQ(Out(AAC_BLOCK_EMPTY), 0);
  EXPECT_EQ(gSinkCalls, 0);
  EXPECT_EQ(Out(AAC_BLOCK_LOST), 0);
  ASSERT_EQ(gSinkCalls, 1);
  EXPECT_EQ(gSunk, std::vector<uint8_t>(size_t(AAC_FRAME_SAMPLES) * 4, 0));
  EXPECT_EQ(GetJobResult(), 1);
}

}  // namespace

namespace {

// A short stereo stream (the ADTS seed of the frame walk's fuzz corpus)
// decoded twice, aaccodec loaded and unloaded for each probe and each run as
// in a job: every frame but the first is delivered.
TEST(AacQueueRun, EachLoadOfTheLibraryDecodesTheStream) {
  std::ifstream in(std::string(HDTK_SOURCE_DIR) + "/fuzz/corpus/adts_frames_fuzz/stereo.adts",
                   std::ios::binary);
  const std::vector<uint8_t> s((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  // A seed file that cannot be opened reads as an empty vector and stops the test here.
  ASSERT_GT(s.size(), 1000u);
  size_t frames = 0;
  // Counts frames by stepping from header to header, which needs a seed made of whole, valid
  // frames.
  for (size_t at = 0; at + 7 <= s.size(); ++frames) {
    at += size_t(s[at + 3] & 3) << 11 | size_t(s[at + 4]) << 3 | s[at + 5] >> 5;
  }
  for (int run = 0; run < 2; ++run) {
    audio_test::QueueRun r = audio_test::RunQueue(s, 1);
    ASSERT_EQ(r.probeResult, 1);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.format.sourceSampleRate, 44100);
    EXPECT_EQ(r.format.sourceChannelCount, 2);
    // 1024 samples of two 16-bit channels, 4096 bytes for each delivered frame.
    EXPECT_EQ(r.pcm.size(), (frames - 1) * 1024 * 4);
    // The size alone would also fit a run that delivered nothing but silence.
    EXPECT_TRUE(std::any_of(r.pcm.begin(), r.pcm.end(), [](uint8_t b) { return b != 0; }));
  }
}

}  // namespace
