/*
 * Checks the reading and writing of 33-bit PES time stamps and the search for them in packet
 * headers. Test fields are built by a separate encoder here, so the reader is not judged only
 * against the writer. A table of header forms is run through both versions of ReadPesPtsDts, then
 * cut at each length for the one that takes a size. A stamp that is absent is reported as -1.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "probecommon/es_buffer.h"

namespace {

// A 5-byte PES time-stamp field with the given prefix nibble and markers.
std::vector<uint8_t> stampField(uint8_t prefix, uint64_t value, bool markers = true) {
  const uint8_t m = markers ? 1 : 0;
  // The value is split 3, 8, 7, 8 and 7 bits from the top, with a marker bit ending bytes 0, 2 and
  // 4. With prefix 2, 90000 becomes 21 00 05 BF 21.
  return {static_cast<uint8_t>((prefix << 4) | (((value >> 30) & 7) << 1) | m),
          static_cast<uint8_t>(value >> 22),
          static_cast<uint8_t>((((value >> 15) & 0x7F) << 1) | m), static_cast<uint8_t>(value >> 7),
          static_cast<uint8_t>(((value & 0x7F) << 1) | m)};
}

TEST(PesTimestamp, DecodesTheFieldAndIgnoresMarkerBits) {
  const uint8_t zero[5] = {0x21, 0x00, 0x01, 0x00, 0x01};
  EXPECT_EQ(ReadPesTimestamp(zero), 0u);
  for (uint64_t value : {uint64_t{1}, uint64_t{90000}, uint64_t{0x1FFFFFFFF}, uint64_t{0x155555555},
                         uint64_t{0x0AAAAAAAA}}) {
    EXPECT_EQ(ReadPesTimestamp(stampField(0x2, value).data()), value);
    EXPECT_EQ(ReadPesTimestamp(stampField(0x3, value, false).data()), value);
    EXPECT_EQ(ReadPesTimestamp(stampField(0xF, value).data()), value);  // prefix ignored
  }
}

struct PesCase {
  const char* what;
  std::vector<uint8_t> header;  // from the start code to the end of the stamps
  int64_t pts;
  int64_t dts;
};

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<PesCase> pesCases() {
  // Start code, stream id and a packet length of 0x1234, which is far more than these headers
  // hold; the stamps must be found all the same.
  const std::vector<uint8_t> head = {0x00, 0x00, 0x01, 0xE0, 0x12, 0x34};
  return {
      {"MPEG-2 with PTS and DTS",
       concat({head, {0x80, 0xC0, 0x0A}, stampField(0x3, 0x123456789), stampField(0x1, 0x12345)}),
       0x123456789, 0x12345},
      {"MPEG-2 with flags 10", concat({head, {0x84, 0x80, 0x05}, stampField(0x2, 3003)}), 3003, -1},
      {"MPEG-2 with flags 00", concat({head, {0x80, 0x00, 0x00}}), -1, -1},
      {"MPEG-1, stuffing, STD field, PTS and DTS",
       concat({head, {0xFF, 0xFF, 0xFF, 0x60, 0x2E}, stampField(0x3, 7200), stampField(0x1, 3600)}),
       7200, 3600},
      {"MPEG-1 with PTS only", concat({head, stampField(0x2, 0x1FFFFFFFF)}), 0x1FFFFFFFF, -1},
      {"MPEG-1 STD field then PTS", concat({head, {0x40, 0x00}, stampField(0x2, 1)}), 1, -1},
      {"MPEG-1 without stamps", concat({head, {0xFF, 0x0F}}), -1, -1},
  };
}

TEST(PesTimestamp, HeaderForms) {
  for (const PesCase& c : pesCases()) {
    SCOPED_TRACE(c.what);
    // Zero is a valid stamp, so starting from it proves that the call itself writes -1 when a
    // stamp is absent.
    int64_t pts = 0, dts = 0;
    ReadPesPtsDts(c.header.data(), &pts, &dts);
    EXPECT_EQ(pts, c.pts);
    EXPECT_EQ(dts, c.dts);
    pts = dts = 0;
    EXPECT_TRUE(ReadPesPtsDts(c.header.data(), static_cast<uint32_t>(c.header.size()), &pts, &dts));
    EXPECT_EQ(pts, c.pts);
    EXPECT_EQ(dts, c.dts);
  }
}

// Headers cut at every length: the bounded form reads nothing beyond what it
// is given (each cut copy is its own allocation, so ASan sees any overread).
TEST(PesTimestamp, TruncatedHeadersGiveNoStamps) {
  for (const PesCase& c : pesCases()) {
    SCOPED_TRACE(c.what);
    for (size_t cut = 0; cut < c.header.size(); ++cut) {
      std::vector<uint8_t> shortHeader(c.header.begin(), c.header.begin() + cut);
      int64_t pts = 0, dts = 0;
      const bool complete =
          ReadPesPtsDts(shortHeader.data(), static_cast<uint32_t>(cut), &pts, &dts);
      // A cut header can still be complete: once the flags byte says 00, no stamp bytes are
      // needed.
      if (complete) {
        // Only a header that needs no more bytes may count as complete.
        EXPECT_EQ(pts, c.pts) << cut;
        EXPECT_EQ(dts, c.dts) << cut;
      } else {
        EXPECT_EQ(pts, -1) << cut;
        EXPECT_EQ(dts, -1) << cut;
      }
    }
  }
  // A run of stuffing to the end of the data never completes.
  std::vector<uint8_t> stuffing(40, 0xFF);
  int64_t pts = 0, dts = 0;
  EXPECT_FALSE(ReadPesPtsDts(stuffing.data(), 40, &pts, &dts));
}

TEST(PesTimestampTest, RoundTripsOverThe33BitRange) {
  std::mt19937_64 rng(3);
  // The fixed values include both sides of the 32-bit limit and the largest 33-bit value, where a
  // 32-bit step would lose the top bit.
  std::vector<int64_t> values = {0, 1, 0xFFFFFFFFLL, 0x100000000LL, 0x1FFFFFFFFLL, 0x155555555LL};
  for (int i = 0; i < 1000; ++i) values.push_back(int64_t(rng() & 0x1FFFFFFFFull));
  for (int64_t v : values) {
    // The caller supplies the prefix in the top nibble. The writer must keep it and set the three
    // marker bits, which all start as zero.
    uint8_t field[5] = {0x30, 0, 0, 0, 0};
    WritePesTimestamp(field, v);
    ASSERT_EQ(field[0] >> 4, 3);
    ASSERT_EQ(field[0] & 1, 1);
    ASSERT_EQ(field[2] & 1, 1);
    ASSERT_EQ(field[4] & 1, 1);
    ASSERT_EQ(ReadPesTimestamp(field), uint64_t(v)) << v;
  }
}

}  // namespace
