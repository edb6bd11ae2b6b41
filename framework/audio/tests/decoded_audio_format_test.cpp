// The decoded audio format: the request, the layout choice under each
// limit, and the wave description of the result.
#include "audio/decoded_audio_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/ac3_decoder.h"

namespace {

// Covers the bits, the layout name and the LFE mode, each with values that are not accepted. 20
// bits come out as 16, and a null name, "3/2 " with its trailing blank and "1+1" all come out as
// layout 7. LFE mode 1 turns the LFE on and 2 turns it off, while 0 and 7 leave the default, which
// is on.
TEST(DecodedAudioFormat, SetFormatTakesKnownValuesOnly) {
  struct Case {
    int32_t bits;
    const char* layout;
    int32_t lfeMode;
    int32_t wantBits, wantLayout, wantLfe, wantCount;
  } cases[] = {
      {20, "3/2", 7, 16, 7, 1, 6}, {24, nullptr, 2, 24, 7, 0, 5}, {16, "3/2 ", 2, 16, 7, 0, 5},
      {32, "2/0", 2, 32, 2, 0, 2}, {16, "1/0", 1, 16, 1, 1, 2},   {16, "2/1", 2, 16, 4, 0, 3},
      {16, "3/1", 0, 16, 5, 1, 5}, {16, "2/2", 2, 16, 6, 0, 4},   {16, "1+1", 2, 16, 7, 0, 5},
  };
  for (const Case& c : cases) {
    // A fresh format for each row, so that a refused value shows the default and not what the row
    // before had set.
    gDecodedAudio = DecodedAudioFormat{};
    // The return value is the channel count with the LFE included: "3/1" with LFE gives 4 + 1 = 5.
    EXPECT_EQ(SetAudioDecodeFormat(c.bits, c.layout, c.lfeMode), c.wantCount)
        << (c.layout ? c.layout : "null");
    EXPECT_EQ(gDecodedAudio.bits, c.wantBits);
    EXPECT_EQ(gDecodedAudio.layout, c.wantLayout);
    EXPECT_EQ(gDecodedAudio.lfe, c.wantLfe);
    EXPECT_EQ(gDecodedAudio.channelCount, c.wantCount);
  }
}

// The request and the limit together decide what a source is narrowed to. Asked for 3/2, a 3/1
// source keeps its layout under limit 0, but a 2/1 source under limit 1 and a 3/0 source under
// limit 2 both fall to 2/0. A mono source stays mono, and under limit 2 it loses its LFE.
TEST(DecodedAudioFormat, LayoutChoiceUnderEachLimit) {
  struct Case {
    const char* source;
    bool sourceLfe;
    const char* request;
    int32_t requestLfe;  // LFE mode of the request
    int32_t limit;
    int32_t layout;
    int32_t lfe;
    int32_t channels;
  } cases[] = {
      {"3/2", true, "3/2", 1, 0, 7, 1, 6},   {"3/2", true, "3/2", 1, 1, 7, 1, 6},
      {"3/2", true, "2/0", 2, 1, 2, 0, 2},   {"3/2", true, "2/2", 2, 2, 6, 0, 4},
      {"2/1", false, "3/2", 1, 1, 2, 0, 2},  {"3/0", false, "3/2", 1, 2, 2, 0, 2},
      {"1/0", false, "3/2", 1, 1, 1, 0, 1},  {"1/0", true, "3/2", 1, 2, 1, 0, 1},
      {"3/1", true, "3/2", 1, 0, 5, 1, 5},   {"2/0", false, "3/2", 1, 0, 2, 0, 2},
      {"3/2.1", true, "2/2", 2, 0, 6, 0, 4},
  };
  for (const Case& c : cases) {
    gDecodedAudio = DecodedAudioFormat{};
    SetAudioDecodeFormat(16, c.request, c.requestLfe);
    gDecodedAudio.layoutLimit = c.limit;
    // Must come last: it finds the request in gDecodedAudio and leaves the chosen layout in the
    // same fields.
    ChooseDecodedLayout(c.source, c.sourceLfe);
    EXPECT_EQ(gDecodedAudio.layout, c.layout) << c.source << " limit " << c.limit;
    EXPECT_EQ(gDecodedAudio.lfe, c.lfe) << c.source << " limit " << c.limit;
    EXPECT_EQ(gDecodedAudio.channelCount, c.channels) << c.source << " limit " << c.limit;
  }
}

// From the job's audio mode (its request and limit) to the layout an AC-3
// source decodes to.
TEST(DecodedAudioFormat, Ac3LayoutsUnderTheJobsAudioMode) {
  // codingMode is the AC-3 acmod, where 7 is 3/2, 6 is 2/2, 5 is 3/1, 1 is mono and 0 is dual
  // mono. In the last row mode 3 asks for 2/2 under limit 2; a 3/1 source has a single surround
  // and so ends as stereo.
  struct Case {
    int32_t codingMode;
    bool lfe;
    int32_t audioMode;
    int32_t layout, lfeOut, channels;
  } cases[] = {
      // 5.1 to AC-3 2/0, to AC-3 5.1, to four channels and to stereo.
      {7, true, 2, kLayout2_0, 0, 2},
      {7, true, 4, kLayout3_2, 1, 6},
      {7, true, 3, kLayout2_2, 0, 4},
      {7, true, 1, kLayout2_0, 0, 2},
      // Dual mono decodes as a stereo pair.
      {0, false, 4, kLayout2_0, 0, 2},
      {6, true, 3, kLayout2_2, 0, 4},
      {1, false, 4, kLayout1_0, 0, 1},
      {5, false, 3, kLayout2_0, 0, 2},
  };
  for (const Case& c : cases) {
    gDecodedAudio = DecodedAudioFormat{};
    // Starts from the widest request, so that any narrowing comes from the audio mode or the
    // source.
    SetAudioDecodeFormat(16, "3/2", 1);
    RequestAudioDecodeFormat(c.audioMode);
    Ac3StreamInfo info{};
    info.codingMode = c.codingMode;
    info.lfe = c.lfe ? 1 : 0;
    ChooseAc3DecodeLayout(info);
    const std::string what =
        "acmod " + std::to_string(c.codingMode) + " mode " + std::to_string(c.audioMode);
    EXPECT_EQ(gDecodedAudio.layout, c.layout) << what;
    EXPECT_EQ(gDecodedAudio.lfe, c.lfeOut) << what;
    EXPECT_EQ(gDecodedAudio.channelCount, c.channels) << what;
  }
}

TEST(DecodedAudioFormat, WaveDescription) {
  // The two subformats differ in their first byte alone; the rows below expect kFloat for 32 bits
  // and kPcm for 16 and 24.
  static const uint8_t kPcm[16] = {0x01, 0, 0, 0,    0, 0,    0x10, 0,
                                   0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  static const uint8_t kFloat[16] = {0x03, 0, 0, 0,    0, 0,    0x10, 0,
                                     0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  // A null guid marks the rows that expect the plain description with tag 1: 16-bit mono and
  // stereo without LFE. Adding an LFE or going to 24 bits calls for the extensible form.
  struct Case {
    int32_t bits;
    const char* layout;
    int32_t lfeMode;
    uint16_t tag;
    uint32_t mask;
    const uint8_t* guid;
  } cases[] = {
      {16, "2/0", 2, 1, 0, nullptr},     {24, "2/0", 2, 0xFFFE, 3, kPcm},
      {32, "2/0", 2, 0xFFFE, 3, kFloat}, {16, "3/2", 1, 0xFFFE, 0x3F, kPcm},
      {16, "1/0", 2, 1, 0, nullptr},     {16, "2/1", 2, 0xFFFE, 19, kPcm},
      {16, "2/0", 1, 0xFFFE, 0xB, kPcm},
  };
  for (const Case& c : cases) {
    gDecodedAudio = DecodedAudioFormat{};
    int32_t channels = SetAudioDecodeFormat(c.bits, c.layout, c.lfeMode);
    // Takes bits and channels from the format set just above; 24-bit stereo gives a block of 6
    // bytes and 288000 bytes per second.
    FillWaveDescription(48000);
    const WaveFormatExtensible& w = gDecodedAudio.wave;
    EXPECT_EQ(w.formatTag, c.tag) << c.bits << c.layout;
    EXPECT_EQ(w.channels, channels);
    EXPECT_EQ(w.samplesPerSec, 48000u);
    EXPECT_EQ(w.blockAlign, channels * c.bits / 8);
    EXPECT_EQ(w.avgBytesPerSec, 48000u * w.blockAlign);
    EXPECT_EQ(w.bitsPerSample, c.bits);
    if (c.guid != nullptr) {
      // 22 bytes follow the plain part: 2 for the valid bits, 4 for the mask and 16 for the
      // subformat.
      EXPECT_EQ(w.extraSize, 22);
      EXPECT_EQ(w.validBits, c.bits);
      EXPECT_EQ(w.channelMask, c.mask) << c.layout;
      EXPECT_EQ(0, memcmp(w.subFormat, c.guid, 16));
    } else {
      EXPECT_EQ(w.extraSize, 0);
      EXPECT_EQ(w.channelMask, 0u);
    }
  }
}

TEST(DecodedAudioFormat, MasksAndNames) {
  // Indexed by channel count. Seven and eight channels have no mask here; ChannelCountToMask8 adds
  // them on top of the six bits of 63.
  const uint32_t counts[9] = {0, 4, 3, 7, 51, 55, 63, 0, 0};
  for (int32_t n = 0; n <= 8; ++n) EXPECT_EQ(ChannelCountToMask(n), counts[n]) << n;
  EXPECT_EQ(ChannelCountToMask8(7), 0x1003Fu);
  EXPECT_EQ(ChannelCountToMask8(8), 0x2803Fu);
  EXPECT_EQ(ChannelCountToMask8(4), 51u);
  // Layout 4 is 2/1 with mask 19, and the LFE adds 8.
  EXPECT_EQ(LayoutChannelMask(4, true), 27u);
  EXPECT_EQ(LayoutChannelMask(9, false), 0u);
  EXPECT_EQ(LayoutChannelCount(0, false), 2);
  // Layout 8 lies past the last known one, so the single channel counted is the LFE.
  EXPECT_EQ(LayoutChannelCount(8, true), 1);
  EXPECT_STREQ(Ac3ChannelLayoutName(0, false), "1+1");
  EXPECT_STREQ(Ac3ChannelLayoutName(7, true), "3/2.1");
}

TEST(DecodedAudioFormat, RequestByAudioMode) {
  // Modes 1 and 2 ask for the same stereo and differ in the limit; modes 5 and 7 give the same as
  // mode 1.
  struct Case {
    int32_t mode, layout, lfe, limit;
  } cases[] = {{1, 2, 0, 0}, {2, 2, 0, 1}, {3, 6, 0, 2}, {4, 7, 1, 1}, {5, 2, 0, 0}, {7, 2, 0, 0}};
  for (const Case& c : cases) {
    gDecodedAudio = DecodedAudioFormat{};
    RequestAudioDecodeFormat(c.mode);
    EXPECT_EQ(gDecodedAudio.layout, c.layout) << c.mode;
    EXPECT_EQ(gDecodedAudio.lfe, c.lfe) << c.mode;
    EXPECT_EQ(gDecodedAudio.layoutLimit, c.limit) << c.mode;
  }
  // A mode that asks for nothing keeps the format and the last limit.
  gDecodedAudio.layoutLimit = 2;
  // The layout of 2 is left from mode 7, the last row above, and the limit was changed by hand
  // since that row had left it at 0.
  RequestAudioDecodeFormat(9);
  EXPECT_EQ(gDecodedAudio.layoutLimit, 2);
  EXPECT_EQ(gDecodedAudio.layout, 2);
}

}  // namespace
