// The time-code record's bytes for the cases of the camera words.
#include "encode/time_code_extension.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Put together byte by byte, since the record's values lie at odd offsets such as 9 and are
// little-endian on every host.
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One entry of the record: a presence byte and a 32-bit value, five bytes together, which is why
// the entries start at 8, 13, 18 and 23.
struct Group {
  uint8_t present;
  uint32_t value;
};
Group At(const uint8_t* r, int offset) { return {r[offset], Le32(r + offset + 1)}; }

TEST(TimeCodeExtension, FixedWordsAndTheSourceWords) {
  TimeCodeJob job;
  // The initializer runs time code, user word, date, time, but the record puts the user word last,
  // so 0x55 is expected at 23.
  job.source = {0x01020304, 0x55, 0x20261219, 0x00123000};
  TimeCodeState state;
  PictureInfo info;
  uint8_t r[48];
  // The fill tells bytes the builder leaves alone from bytes it sets to zero.
  std::memset(r, 0xEE, sizeof r);
  BuildTimeCodeExtension(r, info, state, job);
  EXPECT_EQ(Le32(r), 44u);
  EXPECT_EQ(Le32(r + 4), 100u);
  EXPECT_EQ(At(r, 8).present, 1);
  EXPECT_EQ(At(r, 8).value, 0x01020304u);
  EXPECT_EQ(At(r, 13).value, 0x20261219u);
  EXPECT_EQ(At(r, 18).value, 0x00123000u);
  EXPECT_EQ(At(r, 23).value, 0x55u);
  EXPECT_EQ(r[28], 0);
  EXPECT_EQ(r[29], 0xEE);  // left as it is
  EXPECT_EQ(Le32(r + 44), 0u);
  // A picture's own words replace the state's and stay for later pictures.
  info.timeCode = 0x01020310;
  BuildTimeCodeExtension(r, info, state, job);
  EXPECT_EQ(At(r, 8).value, 0x01020310u);
  // A picture without words of its own must get the time code the previous picture left in the
  // state.
  PictureInfo none;
  BuildTimeCodeExtension(r, none, state, job);
  EXPECT_EQ(At(r, 8).value, 0x01020310u);
}

TEST(TimeCodeExtension, ValuesTheSourceNeverHadAreAbsent) {
  TimeCodeJob job;  // no camera words at all
  TimeCodeState state;
  uint8_t r[48] = {};
  BuildTimeCodeExtension(r, PictureInfo{}, state, job);
  for (int offset : {8, 13, 18, 23}) EXPECT_EQ(r[offset], 0) << offset;
  // A camera-pack output carries the user word group as present.
  job.cameraPackStream = true;
  BuildTimeCodeExtension(r, PictureInfo{}, state, job);
  EXPECT_EQ(At(r, 23).present, 1);
  // The missing user word is -1 in 64 bits and is cut to 0xFFFFFFFF in the record.
  EXPECT_EQ(At(r, 23).value, 0xFFFFFFFFu);
  EXPECT_EQ(r[8], 0);
}

struct FilmCase {
  uint32_t in, out;
};

class FilmFrames : public ::testing::TestWithParam<FilmCase> {};

// The fresh state takes its time code from the job's source on the first build, so the input needs
// no picture words.
TEST_P(FilmFrames, CountTo30) {
  TimeCodeJob job;
  job.film24 = true;
  job.source.timeCode = GetParam().in;
  TimeCodeState state;
  uint8_t r[48] = {};
  BuildTimeCodeExtension(r, PictureInfo{}, state, job);
  EXPECT_EQ(At(r, 8).value, GetParam().out);
}

// The frame number is two decimal digits in the low six bits. 23 x 30 / 24 is 28.75, cut to 28 and
// written as 0x28; in 0xC4 frame 4 becomes 5 while the upper two bits stay, giving 0xC5.
INSTANTIATE_TEST_SUITE_P(Frames, FilmFrames,
                         ::testing::Values(FilmCase{0x00000023, 0x00000028},  // 23 -> 28
                                           FilmCase{0x00000012, 0x00000015},  // 12 -> 15
                                           FilmCase{0x7700003F, 0x7700003F},  // unknown frame
                                           FilmCase{0x12345600, 0x12345600},
                                           FilmCase{0x000000C4, 0x000000C5}));  // bits 6, 7 kept

}  // namespace
