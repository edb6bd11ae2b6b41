// The sequential video handler on hand-built field pictures: a picture whose
// two fields come in two PES becomes one access unit, a second field that
// is not later than its first stops the job with -29 and the pairing flag,
// and a pair whose stamps straddle the 33-bit wrap is still a pair. Units
// without a delimiter, or with one that allows every slice type, get the
// picture type their slices give.
#include <gtest/gtest.h>

#include <cstring>

#include "avcsource/access_unit_queue.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/ts_demux.h"
#include "avcsource/video_pes_handler.h"
#include "common/job_words.h"
#include "nal_builder.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"

namespace {

using nal_builder::Bits;
using nal_builder::Bytes;
using nal_builder::Concat;
using nal_builder::Nal;

constexpr int64_t kWrap = int64_t(1) << 33;

// Main profile, 320x256 interlaced (frame_mbs_only_flag 0), POC type 2.
Bytes Sps() {
  Bits w;
  w.put(77, 8);
  w.put(0, 8);
  w.put(40, 8);
  w.ue(0);
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(2);  // pic_order_cnt_type
  w.ue(1);
  w.put(0, 1);
  w.ue(19);
  w.ue(7);
  w.put(0, 1);  // frame_mbs_only_flag
  w.put(0, 1);  // mb_adaptive_frame_field_flag
  w.put(1, 1);
  w.put(0, 1);
  w.put(0, 1);
  return Nal(0x67, w.finish());
}

Bytes Pps() {
  Bits w;
  w.ue(0);
  w.ue(0);
  w.put(0, 2);
  w.ue(0);
  w.ue(0);
  w.ue(0);
  w.put(0, 3);
  w.se(0);
  w.se(0);
  w.se(0);
  w.put(1, 1);
  w.put(0, 2);
  return Nal(0x68, w.finish());
}

// The slice header up to its field flags; the rest is never parsed here.
Bytes Slice(bool idr, bool field, bool bottom) {
  Bits w;
  w.ue(0);
  w.ue(idr ? 7 : 5);  // I or P, all slices alike
  w.ue(0);
  w.put(0, 4);  // frame_num
  w.put(field ? 1 : 0, 1);
  if (field) w.put(bottom ? 1 : 0, 1);
  w.put(0xA5, 8);
  return Nal(idr ? 0x65 : 0x41, w.finish());
}

// Any slice type at any macroblock, of a frame or of one field.
Bytes AnySlice(uint8_t header, uint32_t sliceType, uint32_t firstMb, bool field, bool bottom) {
  Bits w;
  w.ue(firstMb);
  w.ue(sliceType);
  w.ue(0);
  w.put(0, 4);
  w.put(field ? 1 : 0, 1);
  if (field) w.put(bottom ? 1 : 0, 1);
  w.put(0xA5, 8);
  return Nal(header, w.finish());
}

// primary_pic_type 0 (I) or 1 (I, P) in the delimiter.
Bytes Delimiter(uint32_t type) { return {0, 0, 0, 1, 0x09, uint8_t(type << 5 | 0x10)}; }

// A PES packet with a PTS (raw, 33 bits) around the payload.
Bytes Pes(int64_t pts, const Bytes& payload) {
  const uint64_t v = uint64_t(pts) & uint64_t(kWrap - 1);
  Bytes p = {0,
             0,
             1,
             0xE0,
             0,
             0,
             0x80,
             0x80,
             5,
             uint8_t(0x21 | ((v >> 29) & 0x0E)),
             uint8_t(v >> 22),
             uint8_t(((v >> 14) & 0xFE) | 1),
             uint8_t(v >> 7),
             uint8_t(((v << 1) & 0xFE) | 1)};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

struct Field {
  int64_t pts;
  bool first;  // the first unit of the stream: delimiter, SPS and PPS
  bool field;
  bool bottom;
};

Bytes Payload(const Field& f) {
  Bytes aud = Delimiter(f.first ? 0 : 1);
  if (f.first) return Concat({aud, Sps(), Pps(), Slice(true, f.field, f.bottom)});
  return Concat({aud, Slice(false, f.field, f.bottom)});
}

struct Queued {
  int64_t pts;
  Bytes payload;
};

class FieldPairing : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetJobWords();
    ResetReaderForJob();
    ResetAvcSourceWords();
    SetAvcStreamDescription(30000, 1001, 0, 0);  // interlaced, top field first
    gAvcTiming = AvcSourceTiming{5, 5, 5};
    gAvcSource.fieldPairingFailed = 0;
    ClearJobError();
    gJobState = kJobRunning;
    ASSERT_EQ(ResetTsDemuxState(), 1);
    ASSERT_EQ(CreateAccessUnitQueue(30000, 1001), 1);
  }
  void TearDown() override {
    FreeAccessUnitQueue();
    FreeTsDemuxBuffers();
    gJobState = kJobFinished;
  }

  int32_t Feed(const Field& f) { return FeedPayload(f.pts, Payload(f)); }

  int32_t FeedPayload(int64_t pts, const Bytes& payload) {
    const Bytes pes = Pes(pts, payload);
    AvcEsBuffer* unit = nullptr;
    EXPECT_EQ(CreateAvcEsBuffer(&unit), 1);
    EXPECT_EQ(GrowEsUnit(unit, uint32_t(pes.size())), 1);
    memcpy(unit->data, pes.data(), pes.size());
    unit->used = uint32_t(pes.size());
    unit->streamType = 0x1B;
    return HandleVideoPesAvc(unit, false);
  }

  std::vector<Queued> Drain() {
    std::vector<Queued> out;
    ByteQueue* q = gAccessUnits.units;
    while (q->stored.load() >= sizeof(void*)) {
      AvcEsBuffer* u = nullptr;
      ByteQueueGet(q, &u, sizeof u);
      out.push_back({u->pts, Bytes(AvcPayload(u), AvcPayload(u) + AvcPayloadLength(u))});
      ReleaseEsUnit(u);
    }
    return out;
  }
};

struct Case {
  const char* name;
  std::vector<Field> fields;
  bool endOfInput;
  int32_t lastResult;
  // Which fields each queued unit holds, by index into fields.
  std::vector<std::vector<int>> units;
  int32_t pairingFailed;
};

TEST_F(FieldPairing, Table) {
  const int64_t nearWrap = kWrap - 1501;
  const Case cases[] = {
      {"two pictures of two field PES each",
       {{9000, true, true, false},
        {10501, false, true, true},
        {12003, false, true, false},
        {13504, false, true, true}},
       false,
       1,
       {{0, 1}, {2, 3}},
       0},
      {"a first field left at the end is queued alone",
       {{9000, true, true, false}, {10501, false, true, true}, {12003, false, true, false}},
       true,
       1,
       {{0, 1}, {2}},
       0},
      {"frame pictures with one delimiter each stand alone",
       {{9000, true, false, false}, {12003, false, false, false}},
       false,
       1,
       {{0}, {1}},
       0},
      {"a second field with the same stamp",
       {{9000, true, true, false}, {9000, false, true, true}},
       false,
       -29,
       {},
       1},
      {"a second field earlier than its first",
       {{9000, true, true, false},
        {10501, false, true, true},
        {15006, false, true, false},
        {13504, false, true, true}},
       false,
       -29,
       {{0, 1}},
       1},
      {"a pair across the 33-bit wrap",
       {{nearWrap, true, true, false},
        {0, false, true, true},
        {1502, false, true, false},
        {3003, false, true, true}},
       false,
       1,
       {{0, 1}, {2, 3}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    int32_t rc = 1;
    for (const Field& f : c.fields) {
      rc = Feed(f);
      if (rc != 1) break;
    }
    if (rc == 1 && c.endOfInput) rc = HandleVideoPesAvc(nullptr, true);
    EXPECT_EQ(rc, c.lastResult);
    if (c.lastResult != 1) {
      EXPECT_EQ(GetJobResult(), c.lastResult);
    }
    EXPECT_EQ(gAvcSource.fieldPairingFailed.load(), c.pairingFailed);

    const std::vector<Queued> got = Drain();
    ASSERT_EQ(got.size(), c.units.size());
    for (size_t i = 0; i < got.size(); ++i) {
      Bytes want;
      for (int f : c.units[i]) {
        const Bytes p = Payload(c.fields[size_t(f)]);
        want.insert(want.end(), p.begin(), p.end());
      }
      EXPECT_EQ(got[i].payload, want) << "unit " << i;
      // A paired unit keeps the first field's stamp, unwrapped past 2^33.
      const int64_t first = c.fields[size_t(c.units[i][0])].pts;
      const int64_t expect =
          (i > 0 && first < nearWrap && c.fields[0].pts == nearWrap) ? first + kWrap : first;
      EXPECT_EQ(got[i].pts, expect) << "unit " << i;
    }
  }
}

struct DelimiterCase {
  const char* name;
  Bytes payload;  // of the unit after the stream's first picture
  int32_t result;
  // The units queued for it, each as its payload.
  std::vector<Bytes> units;
};

TEST_F(FieldPairing, UnitsWithoutAUsableDelimiter) {
  const Bytes everyType = {0, 0, 0, 1, 0x09, 0xF0};
  const Bytes frameP = AnySlice(0x41, 0, 0, false, false);
  const Bytes frameB = AnySlice(0x01, 1, 0, false, false);
  const Bytes secondB = AnySlice(0x01, 1, 40, false, false);
  const Bytes frameI = AnySlice(0x41, 2, 0, false, false);
  const Bytes top = AnySlice(0x41, 5, 0, true, false);
  const Bytes bottom = AnySlice(0x41, 5, 0, true, true);
  const Bytes sei = Nal(0x06, {0x05, 0x01, 0xAA, 0x80});
  const DelimiterCase cases[] = {
      {"a delimiter of its own type stays",
       Concat({Delimiter(1), frameP}),
       1,
       {Concat({Delimiter(1), frameP})}},
      {"0xF0 before P slices says P",
       Concat({everyType, frameP}),
       1,
       {Concat({Delimiter(1), frameP})}},
      {"0xF0 before a B picture of two slices says B",
       Concat({everyType, frameB, secondB}),
       1,
       {Concat({Delimiter(2), frameB, secondB})}},
      {"0xF0 before I slices says I",
       Concat({everyType, frameI}),
       1,
       {Concat({Delimiter(0), frameI})}},
      {"no delimiter: one in front of the SEI",
       Concat({sei, frameP}),
       1,
       {Concat({Delimiter(1), sei, frameP})}},
      // Two slices at macroblock 0 are both fields: not held for a partner.
      {"no delimiter, both fields in one unit",
       Concat({top, bottom}),
       1,
       {Concat({Delimiter(1), top, bottom})}},
      {"no slice at all", Concat({sei}), -8, {}},
  };
  const Bytes first = Concat({Delimiter(0), Sps(), Pps(), Slice(true, false, false)});
  for (const DelimiterCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_EQ(FeedPayload(9000, first), 1);
    EXPECT_EQ(FeedPayload(12003, c.payload), c.result);
    const std::vector<Queued> got = Drain();
    ASSERT_EQ(got.size(), 1 + c.units.size());
    EXPECT_EQ(got[0].payload, first);
    for (size_t i = 0; i < c.units.size(); ++i) {
      EXPECT_EQ(got[i + 1].payload, c.units[i]) << "unit " << i;
      EXPECT_EQ(got[i + 1].pts, 12003);
    }
  }
}

}  // namespace
