// The pieces of the stream report that need no source: the registration
// descriptor read, the texts, and the view mode of the job's options.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "avcsource/avc_stream_texts.h"
#include "avcsource/avc_video_descriptor.h"
#include "avcsource/avc_view_mode.h"
#include "common/job_words.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A descriptor store: the length byte, then the descriptor bytes.
Bytes Store(const Bytes& descriptors) {
  // The length goes into one byte, so the descriptors may take at most 255 bytes. A ten-byte
  // descriptor gives a store of eleven bytes, the first of them 10.
  Bytes s(1 + descriptors.size());
  s[0] = uint8_t(descriptors.size());
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  // The store is then the single byte 0.
  if (!descriptors.empty()) memcpy(s.data() + 1, descriptors.data(), descriptors.size());
  return s;
}

// Puts tag 5, the length and four characters of id in front of rest, which starts at byte 6. id
// must point to at least four characters; its terminator is not copied. The length leaves out the
// tag and itself: four bytes of rest give length 8 and ten bytes in all.
Bytes Registration(const char* id, const Bytes& rest) {
  Bytes d(6 + rest.size());
  d[0] = 5;
  d[1] = uint8_t(4 + rest.size());
  memcpy(d.data() + 2, id, 4);
  if (!rest.empty()) memcpy(d.data() + 6, rest.data(), rest.size());
  return d;
}

TEST(AvcVideoDescriptor, FormatRateAndAspect) {
  struct Case {
    const char* what;
    Bytes store;
    bool interlaced;
    bool read;
    int32_t num, den, progressive, aspectX;
    bool hdmv;
  };
  // The low half of the third byte behind the identifier is the rate code, and the next byte
  // carries the aspect: 0x3F reads as 16:9, 0x2F as 4:3. Code 7 shows the effect of interlaced:
  // 0x57 without it gives 60000/1001, 0x47 with it 30000/1001. The refused rows also fix what d
  // holds afterwards: rate 0/0, 16:9 and hdmv false. Length 7 is refused because the aspect byte
  // is missing.
  const Case cases[] = {
      {"1080i 29.97 16:9", Store(Registration("HDMV", {0xFF, 0x1B, 0x44, 0x3F})), true, true, 30000,
       1001, 0, 16, true},
      {"HDPR", Store(Registration("HDPR", {0xFF, 0x1B, 0x43, 0x3F})), true, true, 25, 1, 0, 16,
       true},
      {"720p 59.94", Store(Registration("HDMV", {0xFF, 0x1B, 0x57, 0x3F})), false, true, 60000,
       1001, 1, 16, true},
      // An interlaced stream counts field rates as frame rates.
      {"1080i code 7", Store(Registration("HDMV", {0xFF, 0x1B, 0x47, 0x3F})), true, true, 30000,
       1001, 0, 16, true},
      {"1080i code 6", Store(Registration("HDMV", {0xFF, 0x1B, 0x46, 0x3F})), true, true, 25, 1, 0,
       16, true},
      {"1080p 23.976", Store(Registration("HDMV", {0xFF, 0x1B, 0x61, 0x3F})), false, true, 24000,
       1001, 1, 16, true},
      {"480i 4:3", Store(Registration("HDMV", {0xFF, 0x1B, 0x14, 0x2F})), true, true, 30000, 1001,
       0, 4, true},
      {"rate code 0", Store(Registration("HDMV", {0xFF, 0x1B, 0x40, 0x3F})), true, false, 0, 0, 0,
       16, false},
      {"rate code 9", Store(Registration("HDMV", {0xFF, 0x1B, 0x49, 0x3F})), true, false, 0, 0, 0,
       16, false},
      {"other identifier", Store(Registration("CUEI", {0xFF, 0x1B, 0x44, 0x3F})), true, false, 0, 0,
       0, 16, false},
      {"not a registration", Store({0x0A, 4, 'e', 'n', 'g', 0}), true, false, 0, 0, 0, 16, false},
      {"length 7", Store(Registration("HDMV", {0xFF, 0x1B, 0x44})), true, false, 0, 0, 0, 16,
       false},
      {"empty store", Bytes{0}, true, false, 0, 0, 0, 16, false},
  };
  for (const Case& c : cases) {
    AvcVideoDescriptor d;
    EXPECT_EQ(ReadAvcVideoDescriptor(c.store.data(), c.interlaced, &d), c.read) << c.what;
    EXPECT_EQ(d.rateNum, c.num) << c.what;
    EXPECT_EQ(d.rateDen, c.den) << c.what;
    EXPECT_EQ(d.progressive, c.progressive) << c.what;
    EXPECT_EQ(d.aspectX, c.aspectX) << c.what;
    // The table has no column for aspectY: it is 3 beside 4 and 9 beside 16.
    EXPECT_EQ(d.aspectY, c.aspectX == 4 ? 3 : 9) << c.what;
    EXPECT_EQ(d.hdmv, c.hdmv) << c.what;
  }
}

// Each store sits in a block of exactly its own size, so that a read past
// it is caught by the address sanitizer as well as by the values.
TEST(AvcVideoDescriptor, ReadsStayInsideTheStoredBlock) {
  // Ten bytes follow the identifier, so the length is 14. The tail starts behind the aspect byte
  // 0x3F: 0x0438 is the height, 0x01 the multi-slice value, 0x0A the region and 0x0102 the
  // previous file, high byte first.
  const Bytes full = Registration(
      "AVC1", {0xFF, 0x1B, 0x04, 0x3F, 0x04, 0x38, 0x01, 0x0A, 0x01, 0x02});  // height 1080
  struct Case {
    const char* what;
    Bytes store;
    bool read;
    int32_t displayHeight, multiSlice, region, previous;
  };
  Bytes cutTail = full;
  cutTail[1] = 8;  // the descriptor ends behind the aspect byte
  cutTail.resize(10);
  Bytes longerThanStored = full;  // says 14, the block holds 10 of them
  longerThanStored.resize(12);
  // One byte less drops the whole tail: at length 13 the height is expected as 0 although both its
  // bytes are there, while the rate still reads.
  Bytes tailOneShort = full;
  tailOneShort[1] = 13;
  tailOneShort.resize(15);
  const Case cases[] = {
      {"whole", Store(full), true, 1080, 1, 0x0A, 0x0102},
      {"no tail", Store(cutTail), true, 0, 0, 0, 0},
      {"tail one byte short", Store(tailOneShort), true, 0, 0, 0, 0},
      {"cut by the store", Store(longerThanStored), false, 0, 0, 0, 0},
      {"tag only", Store({5}), false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto block = std::make_unique<uint8_t[]>(c.store.size());
    memcpy(block.get(), c.store.data(), c.store.size());
    // A new d for each row, so that no value of an earlier row can satisfy a later one.
    AvcVideoDescriptor d;
    EXPECT_EQ(ReadAvcVideoDescriptor(block.get(), false, &d), c.read) << c.what;
    EXPECT_EQ(d.mp4, c.read) << c.what;
    EXPECT_EQ(d.displayHeight, c.displayHeight) << c.what;
    EXPECT_EQ(d.multiSlice, c.multiSlice) << c.what;
    EXPECT_EQ(d.dividedRegion, c.region) << c.what;
    EXPECT_EQ(d.previousFile, c.previous) << c.what;
    if (c.read) {
      EXPECT_EQ(d.rateNum, 30000) << c.what;
    }
  }
}

// The hook is installed with a null second member, so CollectText hands its text back through this
// global.
std::string gTexts;
int32_t CollectText(int32_t kind, void* value, void*, void*) {
  // Messages of other kinds get the same return value but leave no text.
  if (kind == kHostText) gTexts += static_cast<const char*>(value);
  return 1;
}

TEST(AvcStreamTexts, LinesOfTheRecord) {
  struct Case {
    const char* what;
    int64_t duration;
    int32_t bitRate, rateKind, peakRate, kind, region, previous;
    double rate;
    const char* want;
  };
  // Durations count 90000 to the second and are cut to hundredths: 91799 / 90000 is 1.0199 and
  // prints 1.01. Bit rates round up to thousandths: 17000001 prints 17.001. A zero duration, rate
  // or previous file leaves its line out. Region 0x0A is 8 + 2, where 2 gives TR and 8 the
  // overlap; 0x04 is BR without overlap.
  const Case cases[] = {
      {"an hour", int64_t(3600) * 90000, 0, 0, 0, 2, 0, 0, 30000.0 / 1001,
       "Length=3600.00 \nAVCHD Width=1920 Height=1080 FrameRate=29.970030\n"},
      {"truncated hundredths", 90000 + 1799, 0, 0, 0, 1, 0, 0, 25.0,
       "Length=1.01 \nMPEG4 AVC Width=1920 Height=1080 FrameRate=25.000000\n"},
      {"constant rate", 0, 24000000, 1, 0, 14, 0, 0, 25.0,
       "Bitrate=24.000 \nAVCHD 3D Width=1920 Height=1080 FrameRate=25.000000\n"},
      {"variable rate, rounded up", 0, 17000001, 2, 0, 15, 0, 0, 25.0,
       "Bitrate=17.001(max) \nMPEG4 MVC Width=1920 Height=1080 FrameRate=25.000000\n"},
      {"peak", 0, 0, 0, 18000000, 2, 0, 0, 25.0,
       "PeakRate=18.000\nAVCHD Width=1920 Height=1080 FrameRate=25.000000\n"},
      {"nothing", 0, 0, 0, 0, 1, 0, 0, 50.0,
       "MPEG4 AVC Width=1920 Height=1080 FrameRate=50.000000\n"},
      {"divided", 0, 0, 0, 0, 1, 0x0A, 0, 25.0,
       "MPEG4 AVC Width=1920 Height=1080 FrameRate=25.000000\n"
       "divided Region=TR Overlap=yes\n"},
      {"divided, no overlap", 0, 0, 0, 0, 1, 0x04, 7, 25.0,
       "MPEG4 AVC Width=1920 Height=1080 FrameRate=25.000000\n"
       "divided Region=BR Overlap=no\nFile Break Previous File No = 7\n"},
      {"region outside 1-4", 0, 0, 0, 0, 1, 0x05, 0, 25.0,
       "MPEG4 AVC Width=1920 Height=1080 FrameRate=25.000000\n"},
  };
  for (const Case& c : cases) {
    SourceStreamInfo s{};
    s.width = 1920;
    s.height = 1080;
    s.duration = c.duration;
    s.videoBitRate = c.bitRate;
    s.rateKind = c.rateKind;
    s.peakRate = c.peakRate;
    s.videoKind = c.kind;
    s.dividedRegion = c.region;
    s.previousFile = c.previous;
    gTexts.clear();
    // Set for this one call and cleared right after it, so that texts sent by other tests do not
    // reach gTexts.
    gHostHook = HostHook{CollectText, nullptr};
    SendAvcStreamTexts(s, c.rate);
    gHostHook = HostHook{};
    EXPECT_EQ(gTexts, c.want) << c.what;
  }
}

// 0x80 alone gives 1 and 0x100 alone gives 2, while both and neither give 3. The extra 0x10 must
// not change the result.
TEST(AvcViewMode, FromOptionBitsSevenAndEight) {
  EXPECT_EQ(ViewModeFromOptions(0), 3);
  EXPECT_EQ(ViewModeFromOptions(0x80), 1);
  EXPECT_EQ(ViewModeFromOptions(0x100), 2);
  EXPECT_EQ(ViewModeFromOptions(0x180), 3);
  EXPECT_EQ(ViewModeFromOptions(0x10 | 0x80), 1);
}

}  // namespace
