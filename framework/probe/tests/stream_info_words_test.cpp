// The words of the stream information from the probe record: frame rates,
// scan words, aspect and display pair, kinds, descriptors, and what the job
// takes back from the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "probe/stream_info_report.h"

namespace {

// Baseline picture record for the video tests, which each change a few fields of it: frame
// pictures with the top field first, aspect code 2 for 4:3 and rate code 4 for 30000/1001.
// bit_rate counts units of 400 bit/s, so 20000 stands for 8,000,000 bit/s.
StreamProbeInfo Mpeg2Video(uint32_t width, uint32_t height) {
  StreamProbeInfo info{};
  info.flags = kProbeHasVideo;
  info.video_kind = 2;
  info.horizontal_size = width;
  info.vertical_size = height;
  info.aspect_ratio_information = 2;
  info.frame_rate_code = 4;
  info.picture_structure = 3;
  info.top_field_first = 1;
  info.duration_frames = 300;
  info.bit_rate = 20000;
  return info;
}

// For frame pictures top_field_first decides the field order. For field pictures the structure
// decides alone: structures 2 and 1 both carry tff 0 here, yet give orders 1 and 0. A progressive
// sequence gives order 2, and so does MPEG-1, even with progressive_sequence 0. Rate codes 9 and 0
// fall back to 30000/1001.
TEST(StreamFormat, ScanWordsAndFrameRatesFromTheProbe) {
  struct Case {
    uint32_t kind, progressive, structure, tff, rateCode;
    int32_t progressiveFlag, fieldOrder, num, den;
  } cases[] = {
      {2, 0, 3, 1, 4, 0, 0, 30000, 1001},  // frame pictures, top first
      {2, 0, 3, 0, 3, 0, 1, 25, 1},        // frame pictures, bottom first
      {2, 0, 2, 0, 1, 0, 1, 24000, 1001},  // field pictures, bottom field first
      {2, 0, 1, 0, 8, 0, 0, 60, 1},        // field pictures, top field first
      {2, 1, 3, 0, 7, 1, 2, 60000, 1001},  // progressive sequence
      {1, 0, 3, 0, 9, 1, 2, 30000, 1001},  // MPEG-1; an unknown code
      {2, 0, 3, 1, 0, 0, 0, 30000, 1001},
  };
  for (const Case& c : cases) {
    StreamProbeInfo info = Mpeg2Video(720, 480);
    info.video_kind = c.kind;
    info.progressive_sequence = c.progressive;
    info.picture_structure = c.structure;
    info.top_field_first = c.tff;
    info.frame_rate_code = c.rateCode;
    StreamFormat f{};
    StreamFormatFromProbe(info, f);
    EXPECT_EQ(f.progressive, c.progressiveFlag) << c.structure << c.tff;
    EXPECT_EQ(f.fieldOrder, c.fieldOrder) << c.structure << c.tff;
    EXPECT_EQ(f.frameRateNum, c.num);
    EXPECT_EQ(f.frameRateDen, c.den);
    // 12 bits a pixel: 720 * 480 * 12 / 8 = 518400 bytes.
    EXPECT_EQ(f.picture.imageSize, 720u * 480 * 12 / 8);
  }
}

TEST(StreamFormat, AspectAndDisplayPair) {
  StreamProbeInfo info = Mpeg2Video(720, 480);
  info.display_horizontal_size = 540;
  info.display_vertical_size = 480;
  StreamFormat f{};
  StreamFormatFromProbe(info, f);
  EXPECT_EQ(f.aspectX, 4);
  EXPECT_EQ(f.aspectY, 3);
  // The 4:3 shape belongs to the 540 wide display area, not to the full 720 pixels, so the whole
  // picture is wider: 480 * 4 / 3 * 720 / 540 = 853.3, cut to 853.
  EXPECT_EQ(f.displayWidth, 853);
  EXPECT_EQ(f.displayHeight, 480);

  // The same code means different things by kind: 3 is 16:9 in both, but 8 and 12 are 4:3 only as
  // MPEG-1 codes. Code 1 gives the picture's own size as the ratio.
  struct Case {
    uint32_t kind, code;
    int32_t x, y;
  } cases[] = {{2, 3, 16, 9}, {2, 4, 221, 100}, {2, 1, 720, 480}, {1, 3, 16, 9},
               {1, 6, 16, 9}, {1, 8, 4, 3},     {1, 12, 4, 3},    {1, 1, 720, 480}};
  for (const Case& c : cases) {
    StreamProbeInfo i = Mpeg2Video(720, 480);
    i.video_kind = c.kind;
    i.aspect_ratio_information = c.code;
    StreamFormatFromProbe(i, f);
    EXPECT_EQ(f.aspectX, c.x) << c.kind << "/" << c.code;
    EXPECT_EQ(f.aspectY, c.y) << c.kind << "/" << c.code;
    // f is reused and still holds 853 from the first part, so 0 also shows that a record without a
    // display size clears an old pair.
    EXPECT_EQ(f.displayWidth, 0);
  }
}

TEST(StreamFormat, SizesUpToTheLargestProbedOnesWithoutOverflow) {
  struct Case {
    uint32_t width, height;
    // The width is padded to a multiple of 4 before the size is taken, so 1921 counts as 1924 and
    // 16383 as 16384; the height is used as it is.
    uint32_t imageSize;
    // The rows fix the limits at 1920 by 1088: one pixel more in either direction gives false, and
    // so does a height of 0.
    bool converted;
  } cases[] = {
      {1920, 1088, 1920u * 1088 * 3 / 2, true},
      {1440, 1080, 1440u * 1080 * 3 / 2, true},
      {1921, 1088, 1924u * 1088 * 3 / 2, false},
      {1920, 1089, 1920u * 1089 * 3 / 2, false},
      // 14-bit sizes from the sequence extension: the product needs 64 bits.
      {16383, 16383, 16384u * 16383 * 3 / 2, false},
      {16383, 1, 16384u * 3 / 2, false},
      {720, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    StreamProbeInfo info = Mpeg2Video(c.width, c.height);
    // A display pair different from the size, with an aspect code that
    // takes the picture's own size as its ratio.
    info.aspect_ratio_information = 1;
    info.display_horizontal_size = 16383;
    info.display_vertical_size = 16383;
    StreamFormat f{};
    StreamFormatFromProbe(info, f);
    EXPECT_EQ(f.picture.imageSize, c.imageSize);
    EXPECT_EQ(PictureSizeConverted(f), c.converted);
    // A product that wrapped in 32 bits could come out as a negative width.
    EXPECT_GE(f.displayWidth, 0);
  }
}

TEST(StreamFormat, AudioOfEachKind) {
  struct Case {
    uint32_t kind;
    // The index counts 32-bit words from the start of StreamProbeInfo, so moving a field in that
    // struct breaks these rows. For kind 5, word 143 picks the rate (7 is 22050 Hz) and word 145
    // the channels, where 7 means 8 channels.
    uint32_t words[3][2];  // word index, value
    int32_t channels, rate, bits;
  } cases[] = {
      {2, {{44, 1}, {52, 1}, {47, 0}}, 2, 48000, 16},
      {2, {{44, 2}, {52, 0}, {47, 3}}, 1, 16000, 16},
      {4, {{80, 0}, {84, 7}, {88, 1}}, 6, 48000, 16},  // 3/2 with LFE
      {4, {{80, 1}, {84, 4}, {88, 0}}, 3, 44100, 16},  // 2/1
      {5, {{143, 7}, {145, 2}, {0, 0}}, 2, 22050, 16},
      {5, {{143, 3}, {145, 7}, {0, 0}}, 8, 48000, 16},
      {6, {{122, 2}, {123, 1}, {124, 2}}, 2, 96000, 24},
      {9, {{130, 9}, {131, 5}, {132, 2}}, 6, 192000, 20},
  };
  for (const Case& c : cases) {
    StreamProbeInfo info{};
    info.flags = kProbeHasAudio;
    info.audio_kind = c.kind;
    auto* w = reinterpret_cast<uint32_t*>(&info);
    // A pair with index 0 is filler and is skipped, so that it does not overwrite the record's
    // first word.
    for (auto& p : c.words)
      if (p[0] != 0) w[p[0]] = p[1];
    StreamFormat f{};
    StreamFormatFromProbe(info, f);
    EXPECT_EQ(f.audio.channels, c.channels) << c.kind;
    EXPECT_EQ(f.audio.samplesPerSec, uint32_t(c.rate)) << c.kind;
    EXPECT_EQ(f.audio.bitsPerSample, c.bits) << c.kind;
    EXPECT_EQ(f.audio.blockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(f.audioLength, 2147483647);
    // The length is the same fixed sample count for each source, so the duration depends on the
    // rate alone, about 44739 s at 48000 Hz.
    EXPECT_DOUBLE_EQ(f.audioDuration, 2147483647.0 / c.rate);
  }
}

TEST(StreamInfoRecord, VideoWordsKindsAndDescriptors) {
  StreamProbeInfo info = Mpeg2Video(1440, 1080);
  info.vbv_delay = 0xFFFF;
  info.timecode_source = 2;
  StreamFormat f{};
  StreamFormatFromProbe(info, f);
  StreamFormat coded = f;
  coded.frameRateNum = 30000;

  // The first byte is the length of the descriptor bytes after it: 6 covers tag 5, its length 4
  // and the four letters.
  uint8_t video[8] = {6, 5, 4, 'H', 'D', 'M', 'V', 0};
  uint8_t audio[8] = {2, 10, 0};  // a language descriptor first: not passed on
  // This one starts at its tag, with no length byte in front. The peak rate is the low 22 bits of
  // the three bytes after the length: the two top bits of 0xC1 must be masked off, leaving
  // 0x0186A0 = 100000 units of 400 bit/s, or 40,000,000.
  uint8_t partial[8] = {0x63, 8, 0xC0 | 0x01, 0x86, 0xA0};
  ProbeRunFindings found{video, audio, partial, true};
  SourceStreamInfo s{};
  FillVideoWords(s, f, coded, info, found);
  EXPECT_EQ(s.width, 1440);
  EXPECT_EQ(s.videoBitRate, 20000 * 400);
  EXPECT_EQ(s.videoKind, 9);
  EXPECT_EQ(s.rateKind, 2);
  EXPECT_EQ(s.videoDescriptors, video);
  EXPECT_EQ(s.audioDescriptors, nullptr);
  EXPECT_EQ(s.partialTsDescriptor, partial);
  EXPECT_EQ(s.peakRate, 0x186A0 * 400);
  EXPECT_EQ(s.frameCount, 300);
  // In 90 kHz ticks: 300 frames of 1001/30000 s are 900900 ticks, or 10.01 s.
  EXPECT_EQ(s.duration, int64_t(300) * 1001 * 90000 / 30000);

  // With audio off the count and duration stay 0 although the probe record still holds 300 frames.
  found.audioEnabled = false;
  SourceStreamInfo t{};
  FillVideoWords(t, f, coded, info, found);
  EXPECT_EQ(t.frameCount, 0);
  EXPECT_EQ(t.duration, 0);
}

// 23.976 carried as 29.97: the record gives the film rate, and the rate as
// coded beside it.
TEST(StreamInfoRecord, PulldownOverride) {
  StreamProbeInfo info = Mpeg2Video(720, 480);
  info.duration_frames = 3000;  // 100.1 s at 29.97
  StreamFormat f{};
  StreamFormatFromProbe(info, f);
  // Copied before the override, which changes f in place; a later copy would lose the coded rate
  // and scan words.
  const StreamFormat coded = f;
  ApplyPulldownOverride(f, 1);
  SourceStreamInfo s{};
  FillVideoWords(s, f, coded, info, ProbeRunFindings{});
  EXPECT_EQ(s.frameRateNum, 24000);
  EXPECT_EQ(s.frameRateDen, 1001);
  EXPECT_EQ(s.codedFrameRateNum, 30000);
  EXPECT_EQ(s.codedFrameRateDen, 1001);
  EXPECT_EQ(s.progressive, 1);
  EXPECT_EQ(s.fieldOrder, 2);
  EXPECT_EQ(s.codedProgressive, 0);
  EXPECT_EQ(s.codedFieldOrder, 0);
  // The count is rescaled so that the running time holds: 3000 * 24000 / 30000 = 2400 frames,
  // still 100.1 s at the film rate.
  EXPECT_EQ(s.frameCount, 2400);
  EXPECT_EQ(s.duration, int64_t(2400) * 1001 * 90000 / 24000);
  // Applied on top of the first override, so 12 must set the rate itself and not rely on what f
  // held.
  ApplyPulldownOverride(f, 12);
  EXPECT_EQ(f.frameRateNum, 30000);
  EXPECT_EQ(f.frameRateDen, 1001);
}

TEST(StreamInfoRecord, WhatTheJobTakesBack) {
  struct Case {
    int32_t x, y;
    int32_t keptX, keptY;
    // The display pair survives only if the host left the ratio as it was. 8:6 halves back to the
    // same 4:3 and still drops the pair, so the comparison is with the value before halving.
    bool displayKept;
  } cases[] = {
      {4, 3, 4, 3, true}, {32, 18, 16, 9, false}, {8, 6, 4, 3, false}, {16, 9, 16, 9, false}};
  for (const Case& c : cases) {
    StreamFormat f{};
    f.aspectX = 4;
    f.aspectY = 3;
    f.displayWidth = 853;
    f.displayHeight = 480;
    SourceStreamInfo s{};
    s.aspectX = c.x;
    s.aspectY = c.y;
    s.progressive = 1;
    s.fieldOrder = 2;
    TakeBackStreamInfo(s, f);
    EXPECT_EQ(f.aspectX, c.keptX);
    EXPECT_EQ(f.aspectY, c.keptY);
    EXPECT_EQ(f.displayWidth, c.displayKept ? 853 : 0);
    EXPECT_EQ(f.progressive, 1);
    EXPECT_EQ(f.fieldOrder, 2);
  }
}

}  // namespace
