/*
 * Checks that the audio scan cuts a byte stream into whole frames, whatever the size of the pieces
 * it arrives in. Feed appends pieces to gReader.audioBuffer and scans after each one, Drain moves
 * the output from audioQueue into queued, and the tests compare queued with the frames they built.
 * Flush stands for the end of input. All of it works on the global reader state, which the fixture
 * sets up again for each test.
 */
#include "reader/audio_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/job_words.h"
#include "reader/reader_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The header overwrites the first bytes of the fill, so length must be at least the header's size.
// Giving each frame its own fill value lets a comparison notice a lost or swapped frame.
Bytes Frame(std::initializer_list<uint8_t> header, uint32_t length, uint8_t fill) {
  Bytes f(length, fill);
  size_t i = 0;
  for (uint8_t b : header) f[i++] = b;
  return f;
}

// MPEG-1 Layer II, 48 kHz: 192 kbit/s frames of 576 bytes, 128 kbit/s of 384.
Bytes Mp2Frame192(uint8_t fill) { return Frame({0xFF, 0xFD, 0xA4, 0x44}, 576, fill); }
// A Layer II frame has 144 * bitrate / sampling rate bytes: 144 * 128000 / 48000 = 384.
Bytes Mp2Frame128(uint8_t fill) { return Frame({0xFF, 0xFD, 0x84, 0x44}, 384, fill); }
// 44.1 kHz, 128 kbit/s: 417 bytes, 418 with the padding bit.
Bytes Mp2Frame441(bool padding, uint8_t fill) {
  // 144 * 128000 / 44100 is 417.96, cut to 417; the padding bit adds one byte.
  return Frame({0xFF, 0xFD, uint8_t(0x80 | (padding ? 2 : 0)), 0x44}, padding ? 418 : 417, fill);
}
Bytes AdtsFrame(uint32_t length, uint8_t fill) {
  // The 13-bit length is spread over three bytes. For 300 these are 0x80, 0x25 and 0x9F: 0x25 is
  // 37, and 37 * 8 + 4 = 300.
  return Frame({0xFF, 0xF1, 0x50, uint8_t(0x80 | (length >> 11)), uint8_t(length >> 3),
                uint8_t((length & 7) << 5 | 0x1F)},
               length, fill);
}

class AudioScan : public testing::Test {
 protected:
  void SetUp() override {
    ResetJobWords();
    ResetReaderForJob();
    gJobState = kJobRunning;
    ASSERT_EQ(CreateAudioEsQueues(), 1);
    FreeDemuxUnits();
    ASSERT_EQ(CreateEmptyEsUnit(&gReader.audioUnit), 1);
    // Type and kind are both set to MPEG, so no detection takes place unless a test sets the kind
    // back to unknown.
    gReader.audioUnit->streamType = 3;
    gReader.audioFrameKind = kAudioKindMpeg;
    gReader.audioPid = 0x101;
    gReader.audioReaderEnded = 0;
    gReader.endScan = 0;
  }
  void TearDown() override {
    FreeAudioEsQueues();
    FreeDemuxUnits();
  }

  // Appends the bytes in pieces of the given size (the first one stamped
  // with pts when it is not -1) and scans after each piece.
  void Feed(const Bytes& bytes, int64_t pts, uint32_t piece,
            int32_t (*scan)(uint32_t, uint32_t) = ScanAudioFrames) {
    // Only the first piece carries pts; the others get -1, like packets that do not start a PES
    // packet.
    for (size_t at = 0; at < bytes.size(); at += piece) {
      uint32_t n = uint32_t(std::min<size_t>(piece, bytes.size() - at));
      uint32_t first = 0, end = 0;
      ASSERT_EQ(AppendStampedEsBuffer(nullptr, gReader.audioBuffer, n, bytes.data() + at,
                                      at == 0 ? pts : -1, -1, &first, &end),
                1);
      ASSERT_EQ(scan(first, end), 1);
      Drain();
    }
  }
  // Calls ScanAudioFrames for any kind of audio, so audioFrameKind has to match the data by then.
  void Flush() {
    ASSERT_EQ(ScanAudioFrames(0, 0), 1);
    Drain();
  }
  // Adds to what is already in queued, so a test that runs several rounds clears it itself.
  // Emptying the queue after each piece keeps it from filling up.
  void Drain() {
    ByteQueue* q = gReader.audioQueue;
    uint32_t n = q->stored.load();
    size_t old = queued.size();
    queued.resize(old + n);
    if (n > 0) ByteQueueGet(q, queued.data() + old, n);
  }
  Bytes queued;
};

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Each header goes through all three parsers, so a row also checks that the other two refuse it
// with 0.
TEST(AudioHeaders, FrameLengths) {
  struct Case {
    uint8_t h[6];
    uint32_t mpeg, ac3, adts;
  };
  // Bytes not listed are 0. In the AC-3 row with 0x5D the odd size code adds a 16-bit word, giving
  // 836 words or 1672 bytes. The first ADTS row has 0x20 in its length byte: 32 * 8 = 256.
  const Case cases[] = {
      {{0xFF, 0xFD, 0xA4, 0x44}, 576, 0, 0},      // MPEG-1 L2 48 kHz 192 kbit/s
      {{0xFF, 0xFB, 0x90, 0x44}, 417, 0, 0},      // MPEG-1 L3 44.1 kHz 128 kbit/s
      {{0xFF, 0xFF, 0x10, 0x44}, 32, 0, 0},       // MPEG-1 L1 44.1 kHz 32 kbit/s, 34 cut to 32
      {{0xFF, 0xF3, 0x84, 0x44}, 192, 0, 0},      // MPEG-2 L3 24 kHz 64 kbit/s
      {{0xFF, 0xFD, 0xF4, 0x44}, 0, 0, 0},        // bitrate index 15
      {{0xFF, 0xFD, 0xAC, 0x44}, 0, 0, 0},        // sampling index 3
      {{0xFF, 0xE5, 0xA4, 0x44}, 0, 0, 0},        // MPEG 2.5 sync is not taken
      {{0x0B, 0x77, 0, 0, 0x1C, 0}, 0, 1536, 0},  // AC-3 48 kHz 384 kbit/s
      {{0x0B, 0x77, 0, 0, 0x5D, 0}, 0, 1672, 0},  // 44.1 kHz, odd frmsizecod
      {{0x0B, 0x77, 0, 0, 0xDC, 0}, 0, 0, 0},     // fscod 3
      {{0x0B, 0x77, 0, 0, 0x26, 0}, 0, 0, 0},     // frmsizecod 38
      {{0xFF, 0xF1, 0x50, 0x80, 0x20, 0x1F}, 0, 0, 256},  // ADTS LC 44.1 kHz
      {{0xFF, 0xF1, 0xD0, 0x80, 0x20, 0x1F}, 0, 0, 0},    // profile 3
      {{0xFF, 0xF1, 0x70, 0x80, 0x20, 0x1F}, 0, 0, 0},    // sampling index 12
      {{0xFF, 0xF1, 0x50, 0x80, 0x00, 0x1F}, 0, 0, 0},    // length 0 would never advance
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(MpegAudioFrameLength(cases[i].h), cases[i].mpeg) << i;
    EXPECT_EQ(Ac3FrameLength(cases[i].h), cases[i].ac3) << i;
    EXPECT_EQ(AdtsFrameLength(cases[i].h), cases[i].adts) << i;
  }
}

TEST_F(AudioScan, PaddedFramesAlignInAnyPieceSize) {
  // Pieces of one byte split every header, while 1000 bytes hold more than two frames.
  for (uint32_t piece : {1u, 7u, 184u, 1000u}) {
    SetUp();
    queued.clear();
    std::vector<Bytes> frames;
    // Frames 1, 4, 7 and 10 are padded, so a scan that steps by a fixed 417 bytes would lose its
    // place.
    for (int i = 0; i < 12; ++i) frames.push_back(Mp2Frame441(i % 3 == 1, uint8_t(0x10 + i)));
    Feed(Concat(frames), 9000, piece);
    Flush();
    EXPECT_EQ(queued, Concat(frames)) << piece;
    EXPECT_EQ(gReader.firstAudioStamp.load(), 9000);
    TearDown();
  }
}

TEST_F(AudioScan, BitrateChangeRestartsBehindTheLastFrameStart) {
  std::vector<Bytes> frames;
  // The bitrate changes at byte 5 * 576 = 2880, inside the sixteenth piece of 184 bytes, so old
  // and new frames meet within one scan.
  for (int i = 0; i < 5; ++i) frames.push_back(Mp2Frame192(uint8_t(0x10 + i)));
  for (int i = 5; i < 10; ++i) frames.push_back(Mp2Frame128(uint8_t(0x10 + i)));
  Feed(Concat(frames), 0, 184);
  Flush();
  // The frame before the change cannot be confirmed and is lost.
  std::vector<Bytes> expected(frames.begin(), frames.begin() + 4);
  expected.insert(expected.end(), frames.begin() + 5, frames.end());
  EXPECT_EQ(queued, Concat(expected));
}

TEST_F(AudioScan, ShortLastFrameIsNotHandedOnAtTheFlush) {
  std::vector<Bytes> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(Mp2Frame192(uint8_t(0x10 + i)));
  Bytes all = Concat(frames);
  // The last frame keeps 476 of its 576 bytes. Its header is valid, but the frame is not whole.
  Bytes cut(all.begin(), all.end() - 100);
  Feed(cut, 0, 500);
  Flush();
  EXPECT_EQ(queued, Concat({frames[0], frames[1], frames[2]}));
}

TEST_F(AudioScan, AudioBeforeTheFirstStampIsDropped) {
  std::vector<Bytes> frames;
  for (int i = 0; i < 6; ++i) frames.push_back(Mp2Frame192(uint8_t(0x10 + i)));
  // Without a stamp these two frames have no known time. The first stamp comes with the next call
  // and belongs to frames[2], where the output has to begin.
  Feed(Concat({frames[0], frames[1]}), -1, 1152);
  Feed(Concat({frames[2], frames[3], frames[4], frames[5]}), 4320, 4 * 576);
  Flush();
  EXPECT_EQ(queued, Concat({frames[2], frames[3], frames[4], frames[5]}));
  EXPECT_EQ(gReader.firstAudioStamp.load(), 4320);
}

TEST_F(AudioScan, AdtsFramesFollowTheirOwnLengths) {
  gReader.audioUnit->streamType = 0x0F;
  std::vector<Bytes> frames;
  // The lengths run from 200 to 317 bytes and no two are equal, so the scan must read each header
  // anew.
  for (int i = 0; i < 10; ++i) frames.push_back(AdtsFrame(200 + 13 * i, uint8_t(0x20 + i)));
  Feed(Concat(frames), 0, 184, ScanAdtsFrames);
  // Feed called ScanAdtsFrames directly, but Flush goes through ScanAudioFrames, which needs the
  // kind to treat the rest as ADTS.
  gReader.audioFrameKind = kAudioKindAdts;
  Flush();
  EXPECT_EQ(queued, Concat(frames));
}

TEST_F(AudioScan, UnknownKindWaitsFor9216BytesThenDetects) {
  struct Case {
    Bytes (*frame)(int);
    AudioFrameKind kind;
    uint32_t streamType;
  };
  const Case cases[] = {
      {[](int i) { return Mp2Frame192(uint8_t(0x10 + i)); }, kAudioKindMpeg, 3},
      {[](int i) { return AdtsFrame(300, uint8_t(0x10 + i)); }, kAudioKindAdts, 0x0F},
  };
  for (const Case& c : cases) {
    SetUp();
    queued.clear();
    gReader.audioPid = kNoPid;
    gReader.audioUnit->streamType = 0;
    gReader.audioFrameKind = kAudioKindUnknown;
    std::vector<Bytes> frames;
    for (int i = 0; i < 40; ++i) frames.push_back(c.frame(i));
    Bytes all = Concat(frames);
    // 9000 bytes stay below the 9216 that detection waits for, so the kind must still be unknown
    // and nothing may be queued.
    Feed(Bytes(all.begin(), all.begin() + 9000), 0, 9000);
    EXPECT_EQ(gReader.audioFrameKind, kAudioKindUnknown);
    EXPECT_TRUE(queued.empty());
    // The next piece passes the limit in both cases: the MPEG data reaches 13000 bytes, the ADTS
    // data its full 12000.
    Feed(Bytes(all.begin() + 9000, all.end()), -1, 4000);
    EXPECT_EQ(gReader.audioFrameKind, c.kind);
    EXPECT_EQ(gReader.audioUnit->streamType, c.streamType);
    // Detection replaces kNoPid with 0, which marks audio as present although no PMT named a PID.
    EXPECT_EQ(gReader.audioPid.load(), 0u);
    Flush();
    // The bytes held back during the wait must come out as well, from the very first frame.
    EXPECT_EQ(queued, all);
    TearDown();
  }
}

// A stream that never shows a valid header must not grow the buffer
// without end: the scan gives it up and the source counts as one without
// audio.
TEST_F(AudioScan, NoValidHeaderIsGivenUpWithinTheSearchLimit) {
  gReader.audioFrameKind = kAudioKindMpeg;
  Bytes junk(64 * 1024, 0x00);
  junk[100] = 0xFF;  // a lone sync byte
  // Bounded at 40 rounds of 64 KiB, so a scan that never gives up fails the checks below instead
  // of running on.
  for (int i = 0; i < 40 && gReader.audioFrameKind == kAudioKindMpeg; ++i) {
    Feed(junk, i == 0 ? 0 : -1, 4096);
    // A piece is appended before the scan can look at the limit, so the buffer may exceed it by
    // one piece.
    EXPECT_LE(gReader.audioBuffer->used, kAudioSearchLimit + 4096);
  }
  EXPECT_EQ(gReader.audioFrameKind, kAudioKindNone);
  EXPECT_TRUE(AudioScanGaveUp());
  EXPECT_EQ(gReader.audioPid.load(), kNoPid);
  EXPECT_TRUE(queued.empty());
  // Giving up leaves the job's result at 1: missing audio is not an error.
  EXPECT_EQ(GetJobResult(), 1);
}

TEST_F(AudioScan, LpcmPassesPacketsOnUnaligned) {
  gReader.audioFrameKind = kAudioKindLpcm;
  gReader.audioUnit->streamType = 0x80;
  Bytes samples(1000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 7);
  // The pieces are 333, 333, 333 and 1 bytes long. No flush follows, because LPCM must be passed
  // on at once, without waiting for a frame to be complete.
  Feed(samples, 100, 333);
  EXPECT_EQ(queued, samples);
}

TEST_F(AudioScan, AudioPesOfAnotherStreamTypeIsBad) {
  EsUnit* unit = nullptr;
  ASSERT_EQ(CreateEmptyEsUnit(&unit), 1);
  unit->streamType = 0x06;
  uint8_t pes[] = {0, 0, 1, 0xC0, 0, 7, 0x80, 0, 0, 1, 2, 3, 4};
  ASSERT_EQ(GrowEsUnit(unit, sizeof pes), 1);
  memcpy(unit->data, pes, sizeof pes);
  unit->used = sizeof pes;
  // The same unit gives 1 with the end argument set and -8 without it: a foreign stream type is
  // tolerated only in the closing call.
  EXPECT_EQ(HandleAudioPes(unit, true), 1);
  EXPECT_EQ(HandleAudioPes(unit, false), -8);
  // Three bytes do not even hold the PES start code and stream id, and that is bad in the closing
  // call too.
  unit->used = 3;
  EXPECT_EQ(HandleAudioPes(unit, true), -8);
  ReleaseEsUnit(unit);
}

}  // namespace
