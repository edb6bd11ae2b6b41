/*
 * Holds decoded pictures to ffmpeg's own decode of the same stream, byte for byte. One function
 * has ffmpeg write the raw frames next to the stream and returns them; the other walks those bytes
 * as frames packed without padding, in the order of the decoded pictures, and stops at the first
 * one that differs.
 */
#include "raw_compare.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hdtk_test/media.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes FfmpegRaw(const fs::path& stream) {
  const fs::path raw = stream.string() + ".yuv";
  hdtk_test::cachedFile(raw, [&](const fs::path& tmp) {
    return hdtk_test::runCommand("ffmpeg -nostdin -loglevel error -y -i " +
                                 hdtk_test::shellQuote(stream.string()) +
                                 " -f rawvideo -pix_fmt yuv420p -fps_mode passthrough " +
                                 hdtk_test::shellQuote(tmp.string())) == 0;
  });
  return hdtk_test::readFile(raw);
}

// Compares each picture's visible rows with ffmpeg's frames.
void ExpectEqualToFfmpeg(const Decoded& d, const Bytes& raw, const std::string& what) {
  const SequenceInfo& s = d.geometry;
  ASSERT_GT(s.width, 0) << what;
  // Odd sizes round the chroma up: a 5x3 picture has 3x2 chroma planes, so a frame takes 15 + 2 *
  // 6 = 27 bytes.
  const size_t cw = size_t(s.width + 1) / 2, ch = size_t(s.height + 1) / 2;
  const size_t frame = size_t(s.width) * s.height + 2 * cw * ch;
  ASSERT_EQ(d.pictures.size(), raw.size() / frame) << what;
  for (size_t k = 0; k < d.pictures.size(); ++k) {
    const uint8_t* f = raw.data() + k * frame;
    const VideoPicture* p = d.pictures[k];
    bool same = true;
    for (int32_t y = 0; y < s.height && same; ++y) {
      // The two sides step by different strides, the coded width here and the visible width in
      // ffmpeg's frame, so padding columns are never compared.
      same = std::memcmp(p->plane[0] + size_t(y) * s.lumaWidth, f + size_t(y) * s.width,
                         size_t(s.width)) == 0;
    }
    for (int c = 1; c <= 2 && same; ++c) {
      const uint8_t* plane = f + size_t(s.width) * s.height + (c - 1) * cw * ch;
      for (size_t y = 0; y < ch && same; ++y) {
        same = std::memcmp(p->plane[c] + y * size_t(s.chromaWidth), plane + y * cw, cw) == 0;
      }
    }
    ASSERT_TRUE(same) << what << ": picture " << k << " differs";
  }
}
