/*
 * Feeds hand-made H.264 byte strings to the start code search, the bit reader, the SPS and SEI
 * parser and the MDPM reader, and compares what comes back. The builders produce whole NAL units,
 * Concat joins them and Unit presents the bytes as an elementary stream buffer. ParseSpsAndSei
 * leaves its results in global records, which the tests read straight after the call and which the
 * next call replaces. An SPS has to come before the pic_timing SEI in a unit, because it defines
 * the widths of the SEI's fields. ReadMdpm reports through output pointers instead, with -1 for a
 * value it did not find.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "avcsource/avc_sps.h"
#include "avcsource/mdpm.h"
#include "avcsource/nal_bit_reader.h"
#include "avcsource/nal_scan.h"
#include "nal_builder.h"

namespace {

using nal_builder::Bits;
using nal_builder::Bytes;
using nal_builder::Concat;
using nal_builder::Nal;

// A buffer holding the bytes as its payload (no PES header).
struct Unit {
  AvcEsBuffer b;
  Bytes bytes;
  // b.data points into this object's own vector, so a Unit has to stay where it was built and
  // outlive the use of b. Empty input gives a length of 0 and a data pointer that may be null.
  explicit Unit(Bytes v) : bytes(std::move(v)) {
    b.data = bytes.data();
    b.used = b.capacity = b.payloadLength = uint32_t(bytes.size());
  }
};

// A Main-profile SPS of 1920x1088 interlaced with a VUI carrying a NAL HRD
// and pic_struct; the cycle and cpb counts are the caller's.
Bytes MakeSps(uint32_t pocType, uint32_t cycle, uint32_t cpbCountMinus1, bool cutShort = false) {
  Bits w;
  // Profile 77 has no chroma_format_idc in its SPS, so the sequence parameter id follows right
  // after the level.
  w.put(77, 8);
  w.put(0, 8);
  w.put(40, 8);
  w.ue(0);
  w.ue(0);        // log2_max_frame_num_minus4
  w.ue(pocType);  // pic_order_cnt_type
  if (pocType == 0) w.ue(2);
  if (pocType == 1) {
    w.put(0, 1);
    w.se(-1);
    w.se(2);
    w.ue(cycle);
    // The offsets run -3, -2, -1 and so on. At most 300 are written: a count of 256 is still
    // backed by real data, while 100000 promises far more than the unit holds.
    for (uint32_t i = 0; i < cycle && i < 300; ++i) w.se(int32_t(i) - 3);
  }
  w.ue(4);
  w.put(0, 1);
  // (119 + 1) * 16 = 1920 luma samples across.
  w.ue(119);
  // With frame_mbs_only_flag 0 a map unit covers two macroblock rows, so the height is (33 + 1) *
  // 2 * 16 = 1088.
  w.ue(33);
  w.put(0, 1);  // frame_mbs_only_flag
  w.put(1, 1);  // mb_adaptive_frame_field_flag
  w.put(1, 1);
  w.put(0, 1);  // no cropping
  w.put(1, 1);  // VUI
  w.put(0, 4);  // aspect, overscan, video signal, chroma loc
  w.put(0, 1);  // timing
  w.put(1, 1);  // NAL HRD
  w.ue(cpbCountMinus1);
  w.put(0, 4);
  w.put(2, 4);
  // The limit of 40 lies above the 33 entries of the refused case, so that SPS is complete and its
  // count alone is out of range.
  for (uint32_t i = 0; i <= cpbCountMinus1 && i < 40; ++i) {
    // The values differ per entry, so a parser that mixes up the indices is noticed: entry 1 has
    // 1001, 2001 and the flag 1.
    w.ue(1000 + i);
    w.ue(2000 + i);
    w.put(i & 1, 1);
  }
  // Three lengths stored less one, 23 for 24 bits, then time_offset_length, stored as it is.
  // MakePicTiming writes its delays and offsets with these widths, so both have to change
  // together.
  w.put(23, 5);
  w.put(23, 5);
  w.put(23, 5);
  w.put(24, 5);
  w.put(0, 1);  // VCL HRD
  w.put(0, 1);  // low_delay
  w.put(1, 1);  // pic_struct_present_flag
  w.put(0, 1);  // bitstream_restriction
  Bytes rbsp = w.finish();
  // Cut before Nal() wraps it, so start code and header stay whole and the data ends in the middle
  // of the fields.
  if (cutShort) rbsp.resize(rbsp.size() / 2);
  return Nal(0x67, rbsp);
}

// A pic_timing SEI for the SPS above (24-bit delays, time_offset 24 bits).
Bytes MakePicTiming(uint32_t picStruct, const std::vector<int>& flagged, uint32_t ctType) {
  Bits w;
  w.put(100, 24);
  w.put(200, 24);
  w.put(picStruct, 4);
  // Number of clock timestamps for each pic_struct from 0 to 8. A larger picStruct would read past
  // the table.
  static const int kCount[9] = {1, 1, 1, 2, 2, 3, 3, 2, 3};
  for (int i = 0; i < kCount[picStruct]; ++i) {
    const bool f = std::find(flagged.begin(), flagged.end(), i) != flagged.end();
    w.put(f, 1);
    // An unflagged timestamp consists of its flag bit alone.
    if (!f) continue;
    w.put(ctType, 2);
    w.put(0, 1);
    w.put(4, 5);
    w.put(1, 1);  // full_timestamp_flag
    w.put(0, 2);
    w.put(7, 8);
    w.put(30, 6);
    w.put(20, 6);
    w.put(10, 5);
    // A negative offset is written as 24-bit two's complement: -5 becomes 0xFFFFFB.
    w.put(uint32_t(-5) & 0xFFFFFF, 24);
  }
  Bytes payload = w.padded();
  // Payload type 1 is pic_timing. The size counts the bytes before escaping, so Nal() must come
  // last. It is written as a single byte, which holds for payloads below 255 bytes.
  Bytes sei = {1, uint8_t(payload.size())};
  sei.insert(sei.end(), payload.begin(), payload.end());
  sei.push_back(0x80);
  return Nal(0x06, sei);
}

// Builds a user data SEI (type 5): 16 bytes in the place of the UUID, "MDPM", a count and five
// bytes per entry, the tag first. A count of 0 or more replaces the real number, so a test can
// declare fewer entries than it supplies.
Bytes MdpmSei(const std::vector<std::array<uint8_t, 5>>& entries, int count = -1) {
  Bytes payload(16, 0xAA);
  payload.insert(payload.end(), {'M', 'D', 'P', 'M'});
  payload.push_back(uint8_t(count < 0 ? entries.size() : size_t(count)));
  for (const auto& e : entries) payload.insert(payload.end(), e.begin(), e.end());
  Bytes sei = {5, uint8_t(payload.size())};
  sei.insert(sei.end(), payload.begin(), payload.end());
  sei.push_back(0x80);
  return Nal(0x06, sei);
}

TEST(FindNextNalUnit, StartCodes) {
  struct Case {
    Bytes bytes;
    int32_t offset;
    int32_t expected;
  };
  // The result is the index of the NAL header byte, not of the start code. In the case with offset
  // 1, the code at 0 begins too early to be seen; the next one covers bytes 4 to 6 and gives 7.
  const Case cases[] = {
      {{0, 0, 0, 1, 9, 0x10}, 0, 4},
      {{0, 0, 1, 9, 0x10}, 0, 3},
      {{0xAB, 0, 0, 1, 0x67}, 0, 4},
      {{0xAB, 0xCD, 0xEF, 0, 0, 1, 0x41}, 0, 6},
      {{0, 0, 1}, 0, -1},                 // fewer than 4 bytes
      {{1, 2, 3, 4, 5, 6, 7, 8}, 0, -1},  // no start code
      {{0, 0, 1, 9, 0, 0, 1, 0x67}, 1, 7},
      {{0, 0, 1, 9}, 4, -1},
      {{}, 0, -1},
  };
  for (const Case& c : cases) {
    Unit u(c.bytes);
    EXPECT_EQ(FindNextNalUnit(&u.b, c.offset), c.expected) << "offset " << c.offset;
  }
}

// Where a unit stops: before a three- or four-byte start code, never at an
// escaped 00 00 03 or a zero run without its 01, and at the end when no code
// begins three bytes or more before it.
TEST(NalUnitStop, StopsBeforeTheNextStartCode) {
  struct Case {
    Bytes bytes;
    size_t stop;
  };
  Bytes run(1000, 0xFF);  // slice data without a zero
  Bytes sparse;           // a zero every seventh byte
  // The zeros stand alone, at 3, 10, 17 and so on, so none of them begins a start code.
  for (int i = 0; i < 700; ++i) sparse.push_back(i % 7 == 3 ? 0 : 0x5A);
  // A four-byte code takes one zero with it: {5, 0, 0, 0, 1} stops at 1. With four zeros before
  // the 1, the code begins at 2 and the zero at 1 remains part of the unit.
  const Case cases[] = {
      {{}, 0},
      {{1, 2, 3}, 3},
      {{0, 0, 1}, 0},
      {{5, 0, 0, 1, 7}, 1},
      {{5, 0, 0, 0, 1}, 1},
      {{5, 0, 0, 0, 0, 1}, 2},  // the first zero of the run stays in the unit
      {{9, 0, 0, 3, 0, 0, 1}, 4},
      {{9, 0, 0, 2, 1, 0, 0, 1}, 5},
      {{5, 0, 0}, 3},
      {{5, 6, 0, 0}, 4},
      {{0, 0, 0}, 3},
      {{5, 0, 0, 0}, 4},
      {{0, 0, 0, 1}, 0},
      {Concat({run, {0, 0, 1, 0x41}}), 1000},
      {Concat({run, {0, 0}}), 1002},
      {Concat({sparse, {0, 0, 0, 1}}), 700},
      {Concat({sparse, {0, 0}}), 702},
  };
  for (const Case& c : cases) {
    const uint8_t* from = c.bytes.data();
    EXPECT_EQ(size_t(NalUnitStop(from, from + c.bytes.size()) - from), c.stop)
        << "bytes " << c.bytes.size();
  }
}

// The result is 1 when a PPS follows an SPS. The reversed order and an SPS without a PPS give 0.
TEST(HasSpsThenPps, OrderMatters) {
  const Bytes sps = {0, 0, 1, 0x67, 1}, pps = {0, 0, 1, 0x68, 2};
  Unit inOrder(Concat({sps, pps})), reversed(Concat({pps, sps})), alone(sps);
  EXPECT_EQ(HasSpsThenPps(&inOrder.b), 1);
  EXPECT_EQ(HasSpsThenPps(&reversed.b), 0);
  EXPECT_EQ(HasSpsThenPps(&alone.b), 0);
}

TEST(NalWalker, UnitsEndBeforeTheNextStartCode) {
  const Bytes bytes = {0xFF, 0, 0, 0, 1, 9, 0x10, 0, 0, 0, 1, 0x67, 5, 0, 0, 1, 0x68};
  // The 0xFF ahead of the first start code belongs to no unit. The extra zero of a four-byte code
  // is not counted to the unit before it, and the last unit runs to the end of the data.
  NalWalker walk(bytes.data(), bytes.size());
  const uint8_t* nal;
  size_t size;
  std::vector<Bytes> got;
  while (walk.next(&nal, &size)) got.emplace_back(nal, nal + size);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Bytes{9, 0x10}));
  EXPECT_EQ(got[1], (Bytes{0x67, 5}));
  EXPECT_EQ(got[2], (Bytes{0x68}));
}

TEST(NalBitReader, ExpGolomb) {
  struct Case {
    Bytes bytes;
    uint32_t ue;
    int32_t se;
  };
  // With n leading zeros the value is 2^n - 1 plus the next n bits: 00111 gives 3 + 3 = 6. The
  // signed reading turns odd codes k into (k + 1) / 2 and even ones into -k / 2, so 5 is 3 and 6
  // is -3.
  const Case cases[] = {
      {{0x38}, 6, -3},                            // 00111
      {{0x30}, 5, 3},                             // 00110
      {{0x80}, 0, 0},                             // 1
      {{0x40}, 1, 1},                             // 010
      {{0x60}, 2, -1},                            // 011
      {{0x00, 0x01, 0xFF, 0xFF}, 65534, -32767},  // fifteen zeros, 1, fifteen ones
  };
  for (const Case& c : cases) {
    NalBitReader r;
    NalBitInit(&r, c.bytes.data(), uint32_t(c.bytes.size()));
    EXPECT_EQ(NalReadUe(&r), c.ue);
    // The unsigned read moved the position, so the signed one starts over on the same bits.
    NalBitInit(&r, c.bytes.data(), uint32_t(c.bytes.size()));
    EXPECT_EQ(NalReadSe(&r), c.se);
    EXPECT_EQ(r.exhausted, 0u);
  }
}

TEST(NalBitReader, ZeroBitsPastTheEndSetExhausted) {
  const Bytes b = {0xA5, 0xFF};
  NalBitReader r;
  NalBitInit(&r, b.data(), 2);
  EXPECT_EQ(NalReadBits(&r, 12), 0xA5Fu);
  EXPECT_EQ(NalBitPeek(&r, 24), 0xF00000u);  // a peek past the end alone is fine
  EXPECT_EQ(r.exhausted, 0u);
  // This takes the last four of the 16 bits. Reaching the end exactly does not count as exhausted;
  // the 32-bit read after it does.
  EXPECT_EQ(NalReadBits(&r, 4), 0xFu);
  EXPECT_EQ(r.exhausted, 0u);
  EXPECT_EQ(NalReadBits(&r, 32), 0u);
  EXPECT_EQ(r.exhausted, 1u);
  // An Exp-Golomb code that never ends in data reads as 0.
  NalBitInit(&r, b.data(), 0);
  EXPECT_EQ(NalReadUe(&r), 0u);
  EXPECT_EQ(r.exhausted, 1u);
}

TEST(ParseSpsAndSei, SpsAndPicTimingFields) {
  Unit u(Concat({{0, 0, 0, 1, 9, 0x10}, MakeSps(1, 3, 1), MakePicTiming(3, {1}, 1)}));
  ParseSpsAndSei(&u.b);
  ASSERT_EQ(gAvcSpsParsed, 1);
  EXPECT_EQ(gAvcSps.profile_idc, 77);
  EXPECT_EQ(gAvcSps.level_idc, 40);
  // Not in the bits of a Main profile SPS: the parser has to fill in 1, which is 4:2:0.
  EXPECT_EQ(gAvcSps.chroma_format_idc, 1);
  EXPECT_EQ(gAvcSps.offset_for_non_ref_pic, -1);
  EXPECT_EQ(gAvcSps.offset_for_top_to_bottom_field, 2);
  ASSERT_EQ(gAvcSps.num_ref_frames_in_pic_order_cnt_cycle, 3u);
  EXPECT_EQ(gAvcSps.offset_for_ref_frame[0], -3);
  EXPECT_EQ(gAvcSps.offset_for_ref_frame[2], -1);
  EXPECT_EQ(gAvcSps.pic_width_in_mbs_minus1, 119u);
  EXPECT_EQ(gAvcSps.pic_height_in_map_units_minus1, 33u);
  EXPECT_EQ(gAvcSps.mb_adaptive_frame_field_flag, 1);
  EXPECT_EQ(gAvcSps.nal_hrd.cpb_cnt_minus1, 1);
  EXPECT_EQ(gAvcSps.nal_hrd.bit_rate_value_minus1[1], 1001u);
  EXPECT_EQ(gAvcSps.nal_hrd.cpb_size_value_minus1[1], 2001u);
  EXPECT_EQ(gAvcSps.nal_hrd.cbr_flag[1], 1);
  EXPECT_EQ(gAvcSps.nal_hrd.time_offset_length, 24);
  ASSERT_EQ(gAvcPicTimingParsed, 1);
  EXPECT_EQ(gAvcPicTiming.CpbDpbDelaysPresentFlag, 1);
  EXPECT_EQ(gAvcPicTiming.cpb_removal_delay, 100u);
  EXPECT_EQ(gAvcPicTiming.dpb_output_delay, 200u);
  EXPECT_EQ(gAvcPicTiming.pic_struct, 3u);
  // pic_struct 3 has two timestamps. The first is unflagged, so the values checked below come from
  // clock[1].
  EXPECT_EQ(gAvcPicTiming.NumClockTS, 2);
  EXPECT_EQ(gAvcPicTiming.clock[0].clock_timestamp_flag, 0);
  EXPECT_EQ(gAvcPicTiming.clock[1].n_frames, 7);
  EXPECT_EQ(gAvcPicTiming.clock[1].hours_value, 10);
  EXPECT_EQ(gAvcPicTiming.clock[1].time_offset, -5);
  // The scan type is the ct_type of the flagged timestamp, here 1 for interlaced.
  EXPECT_EQ(GetPicTimingScanType(), 1);
}

TEST(ParseSpsAndSei, ScanTypeTable) {
  struct Case {
    uint32_t picStruct;
    std::vector<int> flagged;
    uint32_t ctType;
    int32_t expected;
  };
  // Without a flagged timestamp, pic_struct 3 alone counts as progressive (0); the others give -1.
  // In the case with pic_struct 5 the third timestamp is the first flagged one, and its ct_type 2
  // is returned.
  const Case cases[] = {
      {3, {}, 0, 0},   // two time stamps, none flagged: progressive
      {4, {}, 0, -1},  // the same count but another pic_struct
      {0, {}, 0, -1},    {0, {0}, 1, 1}, {5, {2}, 2, 2},  // the first flagged one counts
      {3, {0, 1}, 0, 0},
  };
  for (const Case& c : cases) {
    Unit u(Concat({MakeSps(0, 0, 0), MakePicTiming(c.picStruct, c.flagged, c.ctType)}));
    ParseSpsAndSei(&u.b);
    ASSERT_EQ(gAvcPicTimingParsed, 1) << c.picStruct;
    EXPECT_EQ(GetPicTimingScanType(), c.expected) << c.picStruct;
  }
  // Without an SPS the SEI has no pic_struct.
  Unit u(MakePicTiming(3, {}, 0));
  // The table left a parsed SPS in the globals, so -1 here also requires that a call does not
  // reuse the previous one's SPS.
  ParseSpsAndSei(&u.b);
  EXPECT_EQ(GetPicTimingScanType(), -1);
}

// Units that must leave the records unparsed, or at least not crash.
TEST(ParseSpsAndSei, BadInputTable) {
  // The SEI announces 200 payload bytes and has three.
  Bytes seiPastEnd = {0, 0, 1, 0x06, 1, 200, 1, 2, 3};
  Bytes truncatedSps = MakeSps(0, 0, 0);
  // Leaves the start code, the header and four bytes, so the data ends shortly after the level.
  truncatedSps.resize(9);
  struct Case {
    const char* name;
    Bytes bytes;
    int32_t spsParsed;
    int32_t timingParsed;
  };
  // H.264 allows a cycle of up to 255 and up to 32 cpb entries, so both limits are tested on
  // either side. Accepted and refused units alternate, which shows a parsed flag that was not
  // cleared. In the all ones SEI each 0xFF adds 255 to the payload type and asks for another byte
  // until the data ends.
  const Case cases[] = {
      {"cycle 255 is kept", MakeSps(1, 255, 0), 1, 0},
      {"cycle 256 refused", MakeSps(1, 256, 0), 0, 0},
      {"huge cycle refused", MakeSps(1, 100000, 0), 0, 0},
      {"cpb count 32 kept", MakeSps(0, 0, 31), 1, 0},
      {"cpb count 33 refused", MakeSps(0, 0, 32), 0, 0},
      {"SPS cut in half", MakeSps(0, 0, 0, true), 0, 0},
      {"SPS cut after a few bytes", truncatedSps, 0, 0},
      {"SEI size past the end", Concat({MakeSps(0, 0, 0), seiPastEnd}), 1, 0},
      {"garbage", Bytes(300, 0x5A), 0, 0},
      {"zero length", {}, 0, 0},
      {"start code only", {0, 0, 1}, 0, 0},
      {"header byte only", {0, 0, 1, 0x67}, 0, 0},
      {"all ones SEI", Concat({{0, 0, 1, 0x06}, Bytes(40, 0xFF)}), 0, 0},
      {"all zero SPS", Concat({{0, 0, 1, 0x67}, Bytes(40, 0x00)}), 0, 0},
  };
  for (const Case& c : cases) {
    Unit u(c.bytes);
    ParseSpsAndSei(&u.b);
    EXPECT_EQ(gAvcSpsParsed, c.spsParsed) << c.name;
    EXPECT_EQ(gAvcPicTimingParsed, c.timingParsed) << c.name;
    int64_t tc, uw, d, t;
    // The MDPM reader gets the same broken units. None of them holds an MDPM message, so the date
    // has to be -1.
    ReadMdpm(&u.b, &tc, &uw, &d, &t);
    EXPECT_EQ(d, -1) << c.name;
  }
  ParseSpsAndSei(nullptr);
  EXPECT_EQ(gAvcSpsParsed, 0);
}

// 0 is Sunday: 25 October 2009 gives 0. The month is a plain number from 1 to 12, so a BCD 0x10
// counts as 16 and is refused with -1; BCD values have to be converted first.
TEST(DayOfWeek, Table) {
  struct Case {
    int32_t y, m, d, expected;
  };
  const Case cases[] = {
      {2000, 1, 1, 6},   {2009, 10, 25, 0}, {2000, 2, 29, 2},  {2024, 12, 31, 2},
      {1999, 12, 31, 5}, {2009, 0, 1, -1},  {2009, 13, 1, -1}, {2009, 0x10, 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayOfWeek(c.y, c.m, c.d), c.expected) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(ReadMdpm, DateTimeAndWords) {
  using E = std::array<uint8_t, 5>;
  const E date = {0x18, 0x12, 0x20, 0x09, 0x10}, time = {0x19, 0x25, 0x14, 0x30, 0x59};
  const E tc = {0x13, 1, 2, 3, 4}, user = {0x14, 0xA0, 0xB0, 0xC0, 0xD0};
  struct Case {
    const char* name;
    std::vector<E> entries;
    int count;
    // The outputs are 64 bits wide so that -1 differs from every 32-bit word, including
    // 0xD0C0B0A0.
    int64_t timeCode, userWord, date, time;
  };
  // The two words come out with the first byte lowest: 1, 2, 3, 4 gives 0x04030201. Date and time
  // need both entries, since tag 0x18 holds year and month and 0x19 the day and the clock. The
  // date is the year's last two digits, the month with the weekday shifted left by 5, the day with
  // 0xC0 added, and 0xC9. For 31 December 2024, a Tuesday, that is 0x24, 0x12 + 0x40 = 0x52, 0xF1,
  // 0xC9. A BCD digit above 9 or a month or day out of range voids both.
  const Case cases[] = {
      {"all four", {tc, user, date, time}, -1, 0x04030201, 0xD0C0B0A0, 0x0910E5C9, 0x14305900},
      {"count 0 fills nothing", {tc, user, date, time}, 0, -1, -1, -1, -1},
      {"count cuts the time entry", {tc, user, date, time}, 3, 0x04030201, 0xD0C0B0A0, -1, -1},
      {"date without time", {date}, -1, -1, -1, -1, -1},
      {"walk stops at a tag above 0x19", {{0x1A, 0, 0, 0, 0}, tc}, -1, -1, -1, -1, -1},
      {"month 0x13", {{0x18, 0x12, 0x20, 0x09, 0x13}, time}, -1, -1, -1, -1, -1},
      {"month 0", {{0x18, 0x12, 0x20, 0x09, 0x00}, time}, -1, -1, -1, -1, -1},
      {"month nibble above 9", {{0x18, 0x12, 0x20, 0x09, 0x0A}, time}, -1, -1, -1, -1, -1},
      {"day 0x32", {date, {0x19, 0x32, 0x14, 0x30, 0x59}}, -1, -1, -1, -1, -1},
      {"day 0", {date, {0x19, 0x00, 0x14, 0x30, 0x59}}, -1, -1, -1, -1, -1},
      {"year nibble above 9", {{0x18, 0x12, 0x2F, 0x09, 0x10}, time}, -1, -1, -1, -1, -1},
      {"seconds nibble above 9", {date, {0x19, 0x25, 0x14, 0x30, 0x5C}}, -1, -1, -1, -1, -1},
      {"month 12, day 31",
       {{0x18, 0x12, 0x20, 0x24, 0x12}, {0x19, 0x31, 0, 0, 0}},
       -1,
       -1,
       -1,
       0x2452F1C9,
       0},
  };
  for (const Case& c : cases) {
    Unit u(Concat({{0, 0, 0, 1, 9, 0x10}, MdpmSei(c.entries, c.count), {0, 0, 1, 0x65, 0x88}}));
    int64_t tc, uw, d, t;
    ReadMdpm(&u.b, &tc, &uw, &d, &t);
    EXPECT_EQ(tc, c.timeCode) << c.name;
    EXPECT_EQ(uw, c.userWord) << c.name;
    EXPECT_EQ(d, c.date) << c.name;
    EXPECT_EQ(t, c.time) << c.name;
  }
}

TEST(ReadMdpm, SliceEndsTheWalkAndOutputsMayBeAbsent) {
  using E = std::array<uint8_t, 5>;
  const E tc = {0x13, 1, 2, 3, 4};
  Unit afterSlice(Concat({{0, 0, 1, 0x65, 0x88}, MdpmSei({tc})}));
  // Starts at 0, so that the -1 below proves the output was written although the slice ended the
  // walk before the SEI.
  int64_t code = 0;
  ReadMdpm(&afterSlice.b, &code, nullptr, nullptr, nullptr);
  EXPECT_EQ(code, -1);
  Unit before(Concat({MdpmSei({tc}), {0, 0, 1, 0x65, 0x88}}));
  int64_t date = 0;
  ReadMdpm(&before.b, &code, nullptr, &date, nullptr);
  EXPECT_EQ(code, 0x04030201);
  EXPECT_EQ(date, -1);  // the date needs the time asked for too
  // A message shorter than UUID, "MDPM" and count is not read.
  Bytes shortMsg = {0, 0, 1, 6, 5, 20};
  // 16 bytes and "MDPM" use up the declared size of 20, and the count would need a 21st. The 0x80
  // behind them is the SEI's trailing byte and must not be taken for a count.
  shortMsg.insert(shortMsg.end(), 16, 0);
  shortMsg.insert(shortMsg.end(), {'M', 'D', 'P', 'M', 0x80});
  Unit s(shortMsg);
  ReadMdpm(&s.b, &code, nullptr, nullptr, nullptr);
  EXPECT_EQ(code, -1);
}

}  // namespace
