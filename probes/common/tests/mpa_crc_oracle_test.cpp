// The CRC of Layer II frames that an independent encoder (twolame) wrote
// with protection on must equal MpaCrc16 over the bits the CRC covers,
// re-assembled with the bit writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "layer2_nbal_48k.h"
#include "probecommon/bit_reader.h"

namespace {

namespace fs = std::filesystem;

// 48 kHz stereo (not joint stereo), 192 kbit/s: 96 kbit/s per channel picks
// the 27-subband allocation table, and every frame is 576 bytes.
constexpr int kFrameBytes = 576;

fs::path encodedSample() {
  const fs::path wav = hdtk_test::ffmpegMedia(
      "probecommon/two_tones_48k.wav",
      "-f lavfi -i 'aevalsrc=sin(440*2*PI*t)|0.5*sin(1000*2*PI*t):s=48000:d=1' -c:a pcm_s16le");
  if (wav.empty()) return {};
  return hdtk_test::cachedFile(
      hdtk_test::mediaDir() / "probecommon" / "protected_48k_stereo_192.mp2",
      [&](const fs::path& tmp) {
        return hdtk_test::runCommand("twolame --quiet --protect -m s -b 192 " +
                                     hdtk_test::shellQuote(wav.string()) + " " +
                                     hdtk_test::shellQuote(tmp.string())) == 0;
      });
}

TEST(MpaCrc16Oracle, MatchesTwolameProtectedLayerTwoFrames) {
  const fs::path mp2 = encodedSample();
  ASSERT_FALSE(mp2.empty()) << "ffmpeg or twolame failed";
  const std::vector<uint8_t> stream = hdtk_test::readFile(mp2);
  ASSERT_GE(stream.size(), size_t{10} * kFrameBytes);

  int frames = 0;
  for (size_t at = 0; at + kFrameBytes <= stream.size(); at += kFrameBytes, ++frames) {
    const uint8_t* frame = stream.data() + at;
    SCOPED_TRACE(frames);
    // Sync, MPEG-1 Layer II, protected; 192 kbit/s, 48 kHz, no padding; stereo.
    ASSERT_EQ(frame[0], 0xFF);
    ASSERT_EQ(frame[1], 0xFC);
    ASSERT_EQ(frame[2] & 0xFE, 0xA4);
    ASSERT_EQ(frame[3] >> 6, 0);
    const uint32_t stored = (frame[4] << 8) | frame[5];

    // Covered: header bits 16..31 (16), the allocation of 27 subbands for two
    // channels (2 x 88 = 176 bits), then 2 scfsi bits per allocated subband
    // and channel: 192 + 2 x allocated bits in all.
    uint8_t covered[64];
    BitReader writer;
    BitReaderInit(&writer, covered, sizeof covered);
    BitWriterPut(&writer, frame[2], 8);
    BitWriterPut(&writer, frame[3], 8);

    BitReader reader;
    BitReaderInit(&reader, frame + 6, kFrameBytes - 6);
    int allocated = 0;
    for (uint8_t nbal : kLayer2Nbal48kHigh) {
      for (int ch = 0; ch < 2; ++ch) {
        const uint32_t allocation = BitReaderGet(&reader, nbal);
        BitWriterPut(&writer, allocation, nbal);
        if (allocation) ++allocated;
      }
    }
    for (int i = 0; i < allocated; ++i) BitWriterPut(&writer, BitReaderGet(&reader, 2), 2);
    ASSERT_EQ(reader.exhausted, 0u);
    ASSERT_GT(allocated, 0);
    const int coveredBits = 16 + 176 + 2 * allocated;
    ASSERT_EQ(writer.bits, coveredBits);

    EXPECT_EQ(MpaCrc16(covered, coveredBits) & 0xFFFF, stored);
    // A single flipped covered bit must change the CRC.
    covered[5] ^= 0x10;
    EXPECT_NE(MpaCrc16(covered, coveredBits) & 0xFFFF, stored);
  }
  EXPECT_GE(frames, 40);
}

}  // namespace
