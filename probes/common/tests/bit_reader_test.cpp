/*
 * Exercises a bit reader and writer that work from the top bit of each byte down, and the MpaCrc16
 * checksum. Reader and writer share one BitReader struct, which BitReaderInit must point at the
 * bytes before use. Fixed bytes pin down field order, reads past the end and how the writer clears
 * bytes. Random fields are then written and read back, and the checksum is compared with a slow
 * bit-at-a-time form.
 */
#include "probecommon/bit_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

TEST(BitReader, ReadsFieldsAcrossBytesAndRunsOutCleanly) {
  const uint8_t bytes[2] = {0xAB, 0xCD};
  BitReader r;
  BitReaderInit(&r, bytes, 2);
  // AB CD splits into A, BC and D, and a width of 0 takes nothing. That uses all 16 bits, yet
  // exhausted stays 0 until a read asks for a bit that is not there.
  EXPECT_EQ(BitReaderGet(&r, 4), 0xAu);
  EXPECT_EQ(BitReaderGet(&r, 8), 0xBCu);
  EXPECT_EQ(BitReaderGet(&r, 0), 0u);
  EXPECT_EQ(BitReaderGet(&r, 4), 0xDu);
  EXPECT_EQ(r.exhausted, 0u);
  EXPECT_EQ(BitReaderGet(&r, 1), 0u);
  EXPECT_EQ(r.exhausted, 1u);
  EXPECT_EQ(BitReaderGet(&r, 8), 0u);

  const uint8_t one = 0x80;
  BitReaderInit(&r, &one, 1);
  EXPECT_EQ(BitReaderGet(&r, 3), 4u);
  EXPECT_EQ(BitReaderGet(&r, 5), 0u);
  EXPECT_EQ(r.exhausted, 0u);
}

TEST(BitReader, ReadPastTheEndGivesItsBitsThenZeros) {
  const uint8_t bytes[1] = {0xFF};
  BitReader r;
  BitReaderInit(&r, bytes, 1);
  // Eight ones remain for a 12-bit read, so the four missing low bits come back as zeros: 0xFF0.
  EXPECT_EQ(BitReaderGet(&r, 12), 0xFF0u);
  EXPECT_EQ(r.exhausted, 1u);
  EXPECT_EQ(BitReaderGet(&r, 4), 0u);

  // Peek then skip consume the same bits as a get.
  const uint8_t more[3] = {0x12, 0x34, 0x56};
  BitReaderInit(&r, more, 3);
  EXPECT_EQ(BitReaderPeek(&r, 12), 0x123u);
  EXPECT_EQ(BitReaderPeek(&r, 4), 0x1u);
  BitReaderSkip(&r, 4);
  EXPECT_EQ(BitReaderGet(&r, 20), 0x23456u);
  EXPECT_EQ(r.exhausted, 0u);
}

TEST(BitWriter, ZeroesEachByteWhenFirstTouched) {
  uint8_t out[3] = {0xFF, 0xFF, 0xFF};
  BitReader w;
  BitReaderInit(&w, out, 3);
  // 101 then 111111 pack to 10111111 1, giving BF 80, with the old ones after the ninth bit
  // cleared. The zero-width put adds nothing, so the third byte keeps 0xFF.
  BitWriterPut(&w, 5, 3);
  BitWriterPut(&w, 0x3F, 6);
  BitWriterPut(&w, 0xFFFF, 0);
  EXPECT_EQ(out[0], 0xBF);
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(w.bits, 9);
}

// Every field width of the reader's contract at every bit offset, with
// random neighbours before and after.
TEST(BitWriter, RoundTripsEveryWidthAtEveryOffset) {
  std::mt19937 rng(12345);
  for (int offset = 0; offset < 16; ++offset) {
    for (int width = 1; width <= 24; ++width) {
      const uint32_t lead = rng() & ((1u << offset) - 1);
      const uint32_t value = rng() & ((1u << width) - 1);
      const uint32_t tail = rng() & 0x7F;
      // The longest case is 15 + 24 + 7 = 46 bits, or 6 bytes, so at least two bytes keep the fill
      // and would show a write that went too far.
      uint8_t out[8];
      std::memset(out, 0xA5, sizeof out);
      BitReader w;
      BitReaderInit(&w, out, sizeof out);
      if (offset > 0) BitWriterPut(&w, lead, offset);
      BitWriterPut(&w, value, width);
      BitWriterPut(&w, tail, 7);
      const int total = offset + width + 7;

      BitReader r;
      BitReaderInit(&r, out, static_cast<uint32_t>((total + 7) / 8));
      if (offset > 0) {
        ASSERT_EQ(BitReaderGet(&r, offset), lead);
      }
      ASSERT_EQ(BitReaderGet(&r, width), value) << "width " << width << " offset " << offset;
      ASSERT_EQ(BitReaderGet(&r, 7), tail);
      ASSERT_EQ(r.exhausted, 0u);
      // Padding bits of the last byte are zero, and the writer left the
      // following bytes alone.
      if (total % 8) {
        ASSERT_EQ(BitReaderGet(&r, 8 - total % 8), 0u);
      }
      for (int i = (total + 7) / 8; i < 8; ++i) ASSERT_EQ(out[i], 0xA5);
    }
  }
}

// A bit-at-a-time form of the same CRC, to check partial bytes against.
uint32_t crcBitwise(const uint8_t* bytes, int bits) {
  uint32_t crc = 0xFFFF;
  for (int i = 0; i < bits; ++i) {
    const uint32_t in = (bytes[i / 8] >> (7 - i % 8)) & 1;
    const uint32_t top = (crc >> 15) & 1;
    crc = (crc << 1) & 0xFFFF;
    // The polynomial goes in when the bit shifted out differs from the message bit.
    if (top ^ in) crc ^= 0x8005;
  }
  return crc;
}

TEST(MpaCrc16, KnownValuesAndPartialBytes) {
  const char* check = "123456789";
  EXPECT_EQ(MpaCrc16(reinterpret_cast<const uint8_t*>(check), 72) & 0xFFFF, 0xAEE7u);

  const uint8_t zeros[2] = {0, 0};
  EXPECT_EQ(MpaCrc16(zeros, 0) & 0xFFFF, 0xFFFFu);
  // A zero or negative bit count leaves the start value 0xFFFF.
  EXPECT_EQ(MpaCrc16(zeros, -8) & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(MpaCrc16(zeros, 16) & 0xFFFF, crcBitwise(zeros, 16));

  // Only the top bits of a final partial byte count.
  const uint8_t a[2] = {0x5A, 0xC3};
  // C3 and CF share the top nibble 1100, so the first 12 bits agree and all 16 do not.
  const uint8_t b[2] = {0x5A, 0xCF};
  EXPECT_EQ(MpaCrc16(a, 12) & 0xFFFF, MpaCrc16(b, 12) & 0xFFFF);
  EXPECT_NE(MpaCrc16(a, 16) & 0xFFFF, MpaCrc16(b, 16) & 0xFFFF);

  std::mt19937 rng(7);
  std::vector<uint8_t> data(64);
  for (auto& x : data) x = static_cast<uint8_t>(rng());
  for (int bits = 1; bits <= 512; ++bits) {
    ASSERT_EQ(MpaCrc16(data.data(), bits) & 0xFFFF, crcBitwise(data.data(), bits)) << bits;
  }
}

}  // namespace
