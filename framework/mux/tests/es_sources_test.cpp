// The multiplexer's elementary-stream sources over hand-made streams: the
// video source's stamps, flags and bounds, the audio sources' units.
#include <gtest/gtest.h>

#include <vector>

#include "common/job_words.h"
#include "mux/audio_es_sources.h"
#include "mux/video_es_source.h"
#include "probecommon/job_error.h"
#include "system/mux/mxe.h"

namespace {

// Writes bits most significant first. Only whole bytes reach out, so align must be called before
// out is read.
class Bits {
 public:
  // Takes the low n bits of v, n at most 32: put(5, 4) appends 0101.
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = uint8_t(acc_ << 1 | ((v >> i) & 1));
      if (++count_ == 8) flush();
    }
  }
  // Pads with one bits up to the byte boundary and adds nothing when already there.
  void align() {
    while (count_ != 0) put(1, 1);
  }
  // Start codes must sit on a byte boundary; code(0xB3) appends 00 00 01 B3.
  void code(uint32_t c) {
    align();
    put(0x000001, 24);
    put(c, 8);
  }
  void bytes(size_t n, uint8_t v) {
    align();
    out.insert(out.end(), n, v);
  }
  std::vector<uint8_t> out;

 private:
  void flush() {
    out.push_back(acc_);
    acc_ = 0;
    count_ = 0;
  }
  uint8_t acc_ = 0;
  int count_ = 0;
};

// The defaults describe progressive video at 25 frames per second; extN and extD go into the frame
// rate extension bits.
struct Seq {
  int frameRateCode = 3;
  int progressive = 1;
  int extN = 0, extD = 0;
};

// Writes 352x288 at 20000 units of 400 bit/s. The header takes 12 bytes and its extension 10, and
// RefusedVideoStreams relies on that total of 22.
void SequenceHeader(Bits& b, const Seq& s) {
  b.code(0xB3);
  b.put(352, 12), b.put(288, 12), b.put(2, 4), b.put(uint32_t(s.frameRateCode), 4);
  b.put(20000, 18), b.put(1, 1), b.put(112, 10), b.put(0, 1), b.put(0, 1), b.put(0, 1);
  b.code(0xB5);
  b.put(1, 4), b.put(0x48, 8), b.put(uint32_t(s.progressive), 1), b.put(1, 2), b.put(0, 4);
  b.put(0, 12), b.put(1, 1), b.put(0, 8), b.put(0, 1), b.put(uint32_t(s.extN), 2);
  b.put(uint32_t(s.extD), 5);
}

struct Pic {
  int type;  // 1 I, 2 P, 3 B
  // 1 is a top field, 2 a bottom field and 3 a whole frame.
  int structure = 3;
  int tff = 0, rff = 0;
  bool gop = false;
  size_t sliceBytes = 40;
};

void Picture(Bits& b, const Pic& p) {
  if (p.gop) {
    b.code(0xB8);
    b.put(0x8008, 16), b.put(0x0040, 16);
  }
  b.code(0x00);
  // The ten bits of temporal reference are zero in every picture, so display order has to follow
  // from picture types and coded order.
  b.put(0, 10), b.put(uint32_t(p.type), 3), b.put(0xFFFF, 16), b.put(0xFF, 8);
  b.code(0xB5);
  b.put(8, 4), b.put(0xFFFF, 16), b.put(0, 2), b.put(uint32_t(p.structure), 2);
  b.put(uint32_t(p.tff), 1), b.put(0, 5), b.put(uint32_t(p.rff), 1), b.put(0, 1);
  b.put(p.structure == 3 && p.rff == 0 ? 1 : 0, 1), b.put(0, 1);
  b.code(0x01);
  // The filler 0xAA can never form a start code prefix, so picture boundaries stay where they were
  // written.
  b.bytes(p.sliceBytes, 0xAA);
}

// Passing end as false leaves out the sequence end code, which makes the stream stop right after
// its last slice.
std::vector<uint8_t> Stream(const Seq& s, const std::vector<Pic>& pics, bool end = true) {
  Bits b;
  SequenceHeader(b, s);
  for (const Pic& p : pics) Picture(b, p);
  if (end) b.code(0xB7);
  b.align();
  return b.out;
}

class EsSource : public ::testing::Test {
 protected:
  void SetUp() override {
    // The job words are global and outlive a test, so each test starts from a reset state.
    ResetJobWords();
    gJobState = kJobRunning;
  }
  void TearDown() override {
    DestroyByteQueue(&queue_);
    // GroupPastTheBoundIsRefusedWithoutWaiting lowers this global bound; restoring it here keeps
    // the other tests independent of their order.
    gQueueCopyBound = kDefaultCopyBound;
    ResetJobWords();
  }
  // Replaces the previous queue, so a source opened on that one must be closed first. The 16 spare
  // bytes keep the capacity above zero for empty data.
  ByteQueue* Fill(const std::vector<uint8_t>& data) {
    DestroyByteQueue(&queue_);
    EXPECT_EQ(CreateByteQueue(&queue_, uint32_t(data.size() + 16)), 1);
    if (!data.empty()) {
      EXPECT_EQ(ByteQueuePut(queue_, data.data(), uint32_t(data.size())), 1);
    }
    return queue_;
  }
  ByteQueue* queue_ = nullptr;
  // Already 1 because Fill puts in all the data before a source is opened and no other thread adds
  // more.
  std::atomic<int32_t> ended_{1};
};

struct Unit {
  std::vector<uint8_t> bytes;
  uint8_t flags;
  int64_t pts, dts, end;
  int32_t headerOffset;
};

// Pulls units until one has length 0, copying the bytes because the same au is reused for each
// call. The cap ends the loop if a source never finishes.
template <typename Next>
std::vector<Unit> Drain(void* source, Next next, size_t most = 10000) {
  std::vector<Unit> units;
  mxe_access_unit au{};
  while (units.size() < most) {
    next(source, &au);
    if (au.length == 0) break;
    units.push_back({std::vector<uint8_t>(au.data, au.data + au.length), au.flags, au.pts, au.dts,
                     au.end_time, au.start_offset});
  }
  return units;
}

// Comparing this with the input shows that no byte was lost, repeated or moved between units.
std::vector<uint8_t> Joined(const std::vector<Unit>& units) {
  std::vector<uint8_t> all;
  for (const Unit& u : units) all.insert(all.end(), u.bytes.begin(), u.bytes.end());
  return all;
}

TEST_F(EsSource, ProgressiveGroupsInCodedOrder) {
  const auto data = Stream({}, {{1, 3, 0, 0, true}, {2}, {3}, {3}, {2}, {3}, {3}});
  VideoEsSource* s = OpenVideoEsSource(Fill(data), &ended_);
  ASSERT_NE(s, nullptr);
  // 25 frames are 50 fields per second, and 27,000,000 / 50 is 540000 ticks.
  EXPECT_EQ(FieldsToTicks(*s, 1), 540000);
  EXPECT_EQ(s->bitRate, 20000 * 400);
  const auto units = Drain(s, NextVideoAccessUnit);
  CloseVideoEsSource(s);
  ASSERT_EQ(units.size(), 7u);
  EXPECT_EQ(Joined(units), data);
  // PTS and DTS in fields: I 0/-2, P 6/0, B 2/2, B 4/4, P 12/6, B 8/8, B 10/10.
  const int64_t pts[7] = {0, 6, 2, 4, 12, 8, 10}, dts[7] = {-2, 0, 2, 4, 6, 8, 10};
  const uint8_t flags[7] = {0x63, 0x61, 0x21, 0x21, 0x61, 0x21, 0x29};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(units[i].pts, pts[i] * 540000) << i;
    EXPECT_EQ(units[i].dts, dts[i] * 540000) << i;
    EXPECT_EQ(units[i].end, (pts[i] + 2) * 540000) << i;
    EXPECT_EQ(units[i].flags, flags[i]) << i;
    // The offset must lead to the picture start code 00 00 01 00. Its fourth byte tells it from
    // the B3 and B8 headers that precede the first picture.
    EXPECT_EQ(units[i].bytes[size_t(units[i].headerOffset) + 3], 0x00) << i;
  }
}

TEST_F(EsSource, FieldCodedAnchorAndPulldown) {
  Seq s;
  s.progressive = 0;
  s.frameRateCode = 4;
  // A field-coded I anchor (I, then P field), a B frame with
  // repeat_first_field, a P frame.
  const auto data = Stream(s, {{1, 1, 1, 0, true}, {2, 2}, {3, 3, 1, 1}, {2}});
  VideoEsSource* v = OpenVideoEsSource(Fill(data), &ended_);
  ASSERT_NE(v, nullptr);
  // Rate code 4 is 30000/1001 frames per second, so a field lasts 27,000,000 * 1001 / 60000 =
  // 450450 ticks.
  EXPECT_EQ(FieldsToTicks(*v, 1), 450450);
  const auto units = Drain(v, NextVideoAccessUnit);
  CloseVideoEsSource(v);
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(Joined(units), data);
  EXPECT_EQ(units[0].flags, 0x43);
  EXPECT_EQ(units[1].flags, 0x81 | 0x40 | 0x20);
  // The two fields of the anchor come out as separate units, one field time apart in both stamps.
  EXPECT_EQ(units[1].dts - units[0].dts, 450450);
  EXPECT_EQ(units[1].pts - units[0].pts, 450450);
  // The B frame lasts three fields.
  EXPECT_EQ(units[2].end - units[2].pts, 3 * 450450);
}

TEST_F(EsSource, FieldTimesAndProgressiveRepeats) {
  // Ticks of one frame (two fields): 24000/1001 has no whole field in 27 MHz
  // ticks, so a truncated field unit would drift by 0.09 %.
  struct Case {
    int code;
    int64_t frame;
  } cases[] = {{1, 1126125}, {4, 900900}, {3, 1080000}, {2, 1125000}};
  for (const Case& c : cases) {
    Seq s;
    s.frameRateCode = c.code;
    VideoEsSource* v =
        OpenVideoEsSource(Fill(Stream(s, {{1, 3, 1, 1, true}, {2, 3, 0, 1}})), &ended_);
    ASSERT_NE(v, nullptr) << c.code;
    EXPECT_EQ(FieldsToTicks(*v, 2), c.frame) << c.code;
    // An hour of fields lands on the exact hour (24000/1001: 172,655 frames
    // and a bit; 1001 hours of fields is a whole number of ticks).
    EXPECT_EQ(FieldsToTicks(*v, 2 * 24000), 24000 * c.frame) << c.code;
    const auto units = Drain(v, NextVideoAccessUnit);
    CloseVideoEsSource(v);
    ASSERT_EQ(units.size(), 2u);
    // Progressive: repeat with top_field_first 6 fields, without it 4.
    EXPECT_EQ(units[0].end - units[0].pts, 3 * c.frame);
    EXPECT_EQ(units[1].end - units[1].pts, 2 * c.frame);
  }
  Seq film;
  film.frameRateCode = 1;
  VideoEsSource* v = OpenVideoEsSource(Fill(Stream(film, {{1, 3, 1, 1, true}})), &ended_);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(FieldsToTicks(*v, 1), 563062);  // 563,062.5 rounded down
  EXPECT_EQ(FieldsToTicks(*v, 3), 1689187);
  // Minus 563062.5 must round down to -563063; plain C++ integer division would truncate towards
  // zero and give -563062.
  EXPECT_EQ(FieldsToTicks(*v, -1), -563063);
  CloseVideoEsSource(v);
}

TEST_F(EsSource, RefusedVideoStreams) {
  Seq bad0, bad9;
  bad0.frameRateCode = 0;
  bad9.frameRateCode = 9;
  auto noHeader = Stream({}, {{1}});
  // Removes the sequence header and its extension, 12 + 10 bytes, so that the data begins at the
  // picture start code.
  noHeader.erase(noHeader.begin(), noHeader.begin() + 22);
  // In order: no data, no sequence header, a group starting with a P picture, frame rate codes 0
  // and 9, and a header that ends after its start code.
  const std::vector<std::vector<uint8_t>> cases = {{},
                                                   noHeader,
                                                   Stream({}, {{2, 3, 0, 0, true}, {1}}),
                                                   Stream(bad0, {{1}}),
                                                   Stream(bad9, {{1}}),
                                                   {0x00, 0x00, 0x01, 0xB3}};
  for (size_t i = 0; i < cases.size(); ++i) {
    // Resetting for each case makes sure that the -8 comes from this stream and not from the one
    // before.
    ResetJobWords();
    gJobState = kJobRunning;
    EXPECT_EQ(OpenVideoEsSource(Fill(cases[i]), &ended_), nullptr) << i;
    EXPECT_EQ(GetJobResult(), -8) << i;
  }
}

TEST_F(EsSource, TruncatedGroupEndsTheStream) {
  auto data = Stream({}, {{1, 3, 0, 0, true}, {2}, {3}}, false);
  // Cuts into the 40 slice bytes of the last B picture, which must still come out as a unit with
  // the bytes that are left.
  data.resize(data.size() - 20);
  VideoEsSource* v = OpenVideoEsSource(Fill(data), &ended_);
  ASSERT_NE(v, nullptr);
  const auto units = Drain(v, NextVideoAccessUnit);
  CloseVideoEsSource(v);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Joined(units), data);
}

TEST_F(EsSource, GroupPastTheBoundIsRefusedWithoutWaiting) {
  gQueueCopyBound = 64 * 1024;
  std::vector<Pic> pics = {{1, 3, 0, 0, true}};
  for (int i = 0; i < 10; ++i) pics.push_back({3, 3, 0, 0, false, 10000});
  pics.push_back({2});
  VideoEsSource* v = OpenVideoEsSource(Fill(Stream({}, pics)), &ended_);
  ASSERT_NE(v, nullptr);
  const auto units = Drain(v, NextVideoAccessUnit);
  CloseVideoEsSource(v);
  EXPECT_TRUE(units.empty());
  EXPECT_EQ(GetJobResult(), -8);
}

TEST_F(EsSource, HighLevelPictureCarriedWhole) {
  // The slice alone is larger than 1 MiB (1,048,576 bytes), so a unit buffer of that size would
  // not hold the picture.
  const auto data = Stream({}, {{1, 3, 0, 0, true, 1222000}, {2}});
  VideoEsSource* v = OpenVideoEsSource(Fill(data), &ended_);
  ASSERT_NE(v, nullptr);
  const auto units = Drain(v, NextVideoAccessUnit);
  CloseVideoEsSource(v);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_GT(units[0].bytes.size(), 1048576u);
  EXPECT_EQ(Joined(units), data);
}

// MPEG-1 Layer II frames: 48 kHz at 192 kbit/s is 576 bytes.
std::vector<uint8_t> Layer2Frames(int count, uint8_t rateIndex = 10) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    const size_t at = out.size();
    out.resize(at + 576, 0x11);
    // Index 10 gives the byte 0xA4: 192 kbit/s in the high half and 48 kHz in the sampling bits.
    // The frame length is 144 * 192000 / 48000 = 576.
    out[at] = 0xFF, out[at + 1] = 0xFD, out[at + 2] = uint8_t(rateIndex << 4 | 1 << 2);
    out[at + 3] = 0x04;
  }
  return out;
}

// Frame size code 20 with fscod 0 means 192 kbit/s at 48 kHz: 1536 samples in 768 bytes. An fscod
// of 3 is reserved and makes the header invalid.
std::vector<uint8_t> Ac3Frames(int count, uint8_t fscod = 0) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    const size_t at = out.size();
    out.resize(at + 768, 0x22);
    out[at] = 0x0B, out[at + 1] = 0x77, out[at + 4] = uint8_t(fscod << 6 | 20);
  }
  return out;
}

TEST_F(EsSource, MpegAudioUnitsAndJoining) {
  for (int join : {0, 1}) {
    const auto data = Layer2Frames(9);
    MpegAudioEsSource* s = OpenMpegAudioEsSource(Fill(data), &ended_);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->bitRate, 192000);
    s->joinFrames = join;
    const auto units = Drain(s, NextMpegAudioAccessUnit);
    CloseAudioEsSource(s);
    EXPECT_EQ(Joined(units), data);
    // Joined units hold four frames, so nine frames come out as 4, 4 and 1. The short last unit is
    // why the size check below leaves it out.
    const size_t per = join ? 4 : 1;
    ASSERT_EQ(units.size(), join ? 3u : 9u);
    for (size_t i = 0; i < units.size(); ++i) {
      // One frame of 1152 samples lasts 648000 ticks, so the second joined unit starts at 2592000.
      EXPECT_EQ(units[i].pts, int64_t(i * per * 1152) * 27000000 / 48000) << i;
      EXPECT_EQ(units[i].dts, units[i].pts);
      EXPECT_EQ(units[i].flags, 0);
      if (i + 1 < units.size()) {
        EXPECT_EQ(units[i].bytes.size(), 576 * per);
      }
    }
  }
}

TEST_F(EsSource, AudioInvalidHeadersEndTheStream) {
  auto mpa = Layer2Frames(3);
  // Bit rate index 15 is forbidden in MPEG audio, so the source must stop after the three good
  // frames.
  auto tail = Layer2Frames(2, 15);
  mpa.insert(mpa.end(), tail.begin(), tail.end());
  MpegAudioEsSource* m = OpenMpegAudioEsSource(Fill(mpa), &ended_);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Drain(m, NextMpegAudioAccessUnit).size(), 3u);
  CloseAudioEsSource(m);
  // With index 0 the very first header gives no bit rate, so opening itself fails.
  EXPECT_EQ(OpenMpegAudioEsSource(Fill(Layer2Frames(2, 0)), &ended_), nullptr);
  EXPECT_EQ(GetJobResult(), -8);

  auto ac3 = Ac3Frames(4);
  auto bad = Ac3Frames(2, 3);
  ac3.insert(ac3.end(), bad.begin(), bad.end());
  Ac3EsSource* a = OpenAc3EsSource(Fill(ac3), &ended_);
  ASSERT_NE(a, nullptr);
  const auto units = Drain(a, NextAc3AccessUnit);
  CloseAudioEsSource(a);
  ASSERT_EQ(units.size(), 4u);
  // Each AC-3 frame lasts 864000 ticks, which puts the fourth at 2592000.
  EXPECT_EQ(units[3].pts, 3 * 1536 * int64_t(27000000) / 48000);
  EXPECT_EQ(OpenAc3EsSource(Fill(Ac3Frames(2, 3)), &ended_), nullptr);
  // Three bytes, with the sync word starting at the second, are refused at opening.
  EXPECT_EQ(OpenAc3EsSource(Fill({0x00, 0x0B, 0x77}), &ended_), nullptr);
}

}  // namespace
