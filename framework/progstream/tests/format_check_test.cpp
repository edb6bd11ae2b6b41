// What a source begins like: refused kinds, bare video and program streams.
#include "progstream/format_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the first argument by value, so calls nest freely and the shared pieces below stay
// unchanged.
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each piece opens with 00 00 01 and a fourth byte that tells it from the others; the cases join
// the pieces in different orders.
const Bytes kPack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
const Bytes kSeq = {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF, 0xE0, 0x18};
const Bytes kGop = {0, 0, 1, 0xB8, 0, 8, 0, 0};
const Bytes kPicture = {0, 0, 1, 0x00, 0, 0x0F, 0xFF, 0xF8};
const Bytes kExt = {0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80};
const Bytes kSlice = {0, 0, 1, 0x01, 0x12, 0x34};

// Two Layer II frames at 48 kHz, 192 kbit/s (576 bytes each), or one.
Bytes MpegAudio(int frames) {
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    // The filler byte is not a sync byte, so headers stand only at multiples of 576, just where
    // the frame length puts the next one: 192 * 1152 * 125 / 48000 = 576.
    Bytes f(576, 0x55);
    f[0] = 0xFF;
    f[1] = 0xFD;
    f[2] = 0xA4;
    f[3] = 0x00;
    b = Cat(b, f);
  }
  return b;
}

// AC-3 frames at 48 kHz, 192 kbit/s (frmsizecod 20: 768 bytes).
Bytes Ac3(int frames) {
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    // The filler 0x22 cannot pass for the 0B 77 sync word, so the second header is found at byte
    // 768 and nowhere earlier.
    Bytes f(768, 0x22);
    f[0] = 0x0B;
    f[1] = 0x77;
    f[4] = 20;
    f[5] = 0x40;
    b = Cat(b, f);
  }
  return b;
}

// kProgramStream is also the answer when nothing else is proven: for empty input, a signature cut
// short or a single audio frame. The RIFF and ftyp cases carry a pack behind the signature, so the
// signature has to win over it. Bare video needs the sequence header, an optional GOP, one picture
// and then a slice, in that order.
TEST(SourceFormat, KindsOfStart) {
  struct Case {
    const char* name;
    Bytes bytes;
    SourceKind kind;
  } cases[] = {
      {"pack", Cat(kPack, kSeq), SourceKind::kProgramStream},
      {"riff", Cat({'R', 'I', 'F', 'F', 1, 2, 3, 4}, kPack), SourceKind::kRefused},
      {"ftyp", Cat({0, 0, 0, 24, 'f', 't', 'y', 'p'}, kPack), SourceKind::kRefused},
      {"asf",
       {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE,
        0x6C, 0},
       SourceKind::kRefused},
      {"asf guid cut short", {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66}, SourceKind::kProgramStream},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0}, SourceKind::kRefused},
      {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}, SourceKind::kRefused},
      {"gif", {'G', 'I', 'F', '8', '7', 'a'}, SourceKind::kRefused},
      {"bmp", {'B', 'M', 0x36, 0}, SourceKind::kRefused},
      {"tiff ii", {'I', 'I', 42, 0}, SourceKind::kRefused},
      {"tiff mm", {'M', 'M', 0, 42}, SourceKind::kRefused},
      {"id3", Cat({'I', 'D', '3', 4, 0}, MpegAudio(2)), SourceKind::kRefused},
      {"mpeg audio", MpegAudio(3), SourceKind::kRefused},
      {"one mpeg audio frame", MpegAudio(1), SourceKind::kProgramStream},
      {"ac3", Ac3(2), SourceKind::kRefused},
      {"one ac3 frame", Ac3(1), SourceKind::kProgramStream},
      {"empty", {}, SourceKind::kProgramStream},
      // Bare video: a picture and a slice behind the sequence header.
      {"es", Cat(Cat(Cat(kSeq, kExt), Cat(kGop, kPicture)), Cat(kExt, kSlice)),
       SourceKind::kElementaryVideo},
      {"es without gop", Cat(Cat(kSeq, kPicture), kSlice), SourceKind::kElementaryVideo},
      {"slice before picture", Cat(Cat(kSeq, kSlice), kPicture), SourceKind::kProgramStream},
      {"gop after picture", Cat(Cat(Cat(kSeq, kPicture), kGop), kSlice),
       SourceKind::kProgramStream},
      {"second picture before slice", Cat(Cat(Cat(kSeq, kPicture), kPicture), kSlice),
       SourceKind::kProgramStream},
      {"sequence header only", kSeq, SourceKind::kProgramStream},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name tells
  // which one failed. The empty case passes length 0, where data() may be null.
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifySourceStart(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.kind)
        << c.name;
  }
}

}  // namespace
