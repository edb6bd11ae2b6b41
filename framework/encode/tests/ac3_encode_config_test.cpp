// The rules of the AC-3 set-up: rate index, snapping per coding mode, the
// record check and the channel places of each mask.
#include "encode/ac3_encode_config.h"

#include <gtest/gtest.h>

#include "common/job_words.h"
#include "encode/ac3_encoder.h"
#include "probecommon/job_error.h"

namespace {

// A rate between two steps goes up to the next (200,000 gives 11), one above the table stays at
// 18, and zero or a negative rate gives 0.
TEST(Ac3EncodeConfig, BitRateIndex) {
  struct Case {
    int32_t bitRate, index;
  } cases[] = {{192000, 10}, {200000, 11}, {1000000, 18}, {0, 0},
               {32999, 0},   {384000, 14}, {640000, 18},  {-5000, 0}};
  for (const Case& c : cases) {
    SetAc3BitRate(c.bitRate);
    EXPECT_EQ(gAc3RateIndex, c.index) << c.bitRate;
  }
}

// Covers indices raised to a mode's minimum (mode 2, 0 to 8), lowered to its maximum (mode 1, 14
// to 8), moved off a gap (mode 2, 11 to 12) and left alone (mode 3, 11).
TEST(Ac3EncodeConfig, SnapPerCodingMode) {
  struct Case {
    int32_t mode, index, snapped;
  } cases[] = {{2, 11, 12}, {7, 10, 14}, {1, 14, 8}, {2, 0, 8},  {2, 9, 10}, {2, 10, 10},
               {2, 13, 14}, {0, 12, 12}, {1, 4, 4},  {1, 5, 6},  {1, 7, 8},  {7, 15, 15},
               {7, 16, 18}, {3, 11, 11}, {6, 2, 2},  {7, 18, 18}};
  for (const Case& c : cases) {
    int32_t i = c.index;
    SnapAc3RateIndex(c.mode, &i);
    EXPECT_EQ(i, c.snapped) << "mode " << c.mode << " index " << c.index;
  }
}

// Bit 8 alone decides the LFE result: 11 is 3 plus 8 and keeps mode 2. Mask 1 shows the fallback
// to mode 7.
TEST(Ac3EncodeConfig, ModeAndLfeOfMask) {
  struct Case {
    uint32_t mask;
    int32_t mode, lfe;
  } cases[] = {{4, 1, 0},  {3, 2, 0},  {7, 3, 0},  {19, 4, 0}, {23, 5, 0},
               {51, 6, 0}, {55, 7, 0}, {63, 7, 1}, {11, 2, 1}, {1, 7, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ChannelMaskToAc3Mode(c.mask), c.mode) << c.mask;
    EXPECT_EQ(ChannelMaskHasLfe(c.mask), c.lfe) << c.mask;
  }
}

// An index that snapping would change, such as 11 in mode 2, is refused here rather than
// corrected. Modes 3 and 6 are refused at index 14, and so is a nonzero reserved word.
TEST(Ac3EncodeConfig, Check) {
  struct Case {
    int32_t mode, index, reserved;
    uint8_t byte70;
    int32_t valid;
  } cases[] = {{2, 12, 0, 0, 1}, {2, 11, 0, 0, 0}, {1, 8, 0, 0, 1},  {1, 10, 0, 0, 0},
               {7, 15, 0, 0, 1}, {7, 12, 0, 0, 0}, {0, 14, 0, 1, 1}, {2, 14, 0, 1, 0},
               {3, 14, 0, 0, 0}, {6, 14, 0, 0, 0}, {-1, 8, 0, 0, 0}, {2, 10, 1, 0, 0}};
  for (const Case& c : cases) {
    Ac3EncodeConfig cfg;
    cfg.codingMode = c.mode;
    cfg.rateIndex = c.index;
    cfg.reserved = c.reserved;
    cfg.spare[1] = c.byte70;
    EXPECT_EQ(CheckAc3EncodeConfig(&cfg), c.valid) << c.mode << " " << c.index;
  }
  EXPECT_EQ(CheckAc3EncodeConfig(nullptr), 0);
}

TEST(Ac3EncodeConfig, ChannelPlacesPerMask) {
  // Places of L, C, R, Ls, Rs, LFE in the frame; -1 absent.
  struct Case {
    uint32_t mask;
    int places[6];
  } cases[] = {{4, {-1, 0, -1, -1, -1, -1}}, {3, {0, -1, 1, -1, -1, -1}},
               {7, {0, 2, 1, -1, -1, -1}},   {51, {0, -1, 1, 2, 3, -1}},
               {55, {0, 2, 1, 3, 4, -1}},    {63, {0, 2, 1, 4, 5, 3}}};
  // Only addresses within the frame are compared; its bytes are never read by the test.
  uint8_t frame[64];
  for (const Case& c : cases) {
    // Places scale with the sample size: for mask 63 at 3 bytes, Rs is at 5 x 3 = 15, as the LFE
    // at place 3 moves both surrounds back by one.
    for (int b : {2, 3, 4}) {
      const uint8_t* p[6];
      ASSERT_TRUE(Ac3ChannelPointers(c.mask, b, frame, p)) << c.mask;
      for (int s = 0; s < 6; ++s) {
        if (c.places[s] < 0) {
          EXPECT_EQ(p[s], nullptr) << c.mask << " slot " << s;
        } else {
          EXPECT_EQ(p[s], frame + c.places[s] * b) << c.mask << " slot " << s;
        }
      }
    }
  }
  const uint8_t* p[6];
  // Mask 19 has a coding mode but no channel places. The fresh array shows that a refusal still
  // nulls the first pointer.
  EXPECT_FALSE(Ac3ChannelPointers(19, 2, frame, p));
  EXPECT_EQ(p[0], nullptr);
}

}  // namespace

namespace {

TEST(Ac3Encoder, MissingLibraryGivesItsCode) {
  // The job words are reset before and after, so the failure recorded here does not reach other
  // tests.
  ResetJobWords();
  const char* kept = gAc3EncoderLibraryName;
  gAc3EncoderLibraryName = "no_such_ac3enclib.dll";
  EXPECT_EQ(StartAc3Encoder(), -15);
  EXPECT_EQ(gAudioEncoderDone.load(), 1);
  // Stopping must also work after a start that failed.
  StopAc3Encoder();
  gAc3EncoderLibraryName = kept;
  ResetJobWords();
}

}  // namespace
