// New blocks (reconstructed stores, their co-located motion, the source
// planes) are handed out as they come from the heap, not cleared: the
// stream must come out the same whatever they held before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "avce_api.h"
#include "input/planes.h"
#include "picture_fixture.h"
#include "tests/record.h"

namespace {

using namespace avce_picture_test;

struct FillingAllocator {
  static inline int fill = 0;
  static void* alloc(size_t size) {
    void* p = std::malloc(size);
    if (p) std::memset(p, fill, size);
    return p;
  }
  static void release(void* p) { std::free(p); }
  explicit FillingAllocator(int byte) {
    fill = byte;
    static const avce_block_allocator a = {alloc, release};
    avce_set_block_allocator(&a);
  }
  ~FillingAllocator() { avce_set_block_allocator(nullptr); }
};

// A noise texture moving by (3, 2) samples a frame, so that vectors point
// past the picture's edges into the references' borders. 80 samples wide:
// the chroma rows of the stores are rounded up beyond the picture.
Source moving_texture(int32_t frames) {
  Source s;
  s.width = 80;
  s.height = 64;
  auto tex = [](int32_t x, int32_t y) {
    uint32_t h = uint32_t(x / 2) * 73856093u ^ uint32_t(y / 2) * 19349663u;
    h ^= h >> 13;
    return uint8_t(64 + (h * 2654435761u >> 25));
  };
  for (int32_t i = 0; i < frames; ++i) {
    // Room for 4:2:2 chroma; source_input reads what the encoder's form needs.
    std::vector<uint8_t> f(size_t(s.width * s.height * 3));
    for (int32_t y = 0; y < s.height; ++y)
      for (int32_t x = 0; x < s.width; ++x) f[size_t(y * s.width + x)] = tex(x + 3 * i, y + 2 * i);
    for (size_t k = size_t(s.width * s.height); k < f.size(); ++k)
      f[k] = uint8_t(128 + (k * 5 + size_t(i) * 3) % 17);
    s.frames.push_back(f);
  }
  return s;
}

struct Case {
  const char* name;
  avce_test::CodingTools tools;
};

const Case kCases[] = {
    {"progressive_cavlc", {0, 0, 0, 0, 1, 0}}, {"progressive_cabac_8x8", {1, 0, 0, 0, 1, 1}},
    {"fields_cabac", {1, 1, 1, 0, 1, 0}},      {"frames_of_fields_cavlc", {0, 1, 0, 0, 1, 0}},
    {"mbaff_cabac", {1, 1, 0, 1, 1, 0}},       {"mbaff_cavlc", {0, 1, 0, 1, 1, 0}},
    {"adaptive_cabac", {1, 1, -1, 1, 1, 0}},   {"fields_422_cabac", {1, 1, 1, 0, 2, 1}},
    {"mbaff_422_cavlc", {0, 1, 0, 1, 2, 0}},
};

std::vector<Unit> encode(const Case& c, int32_t level, int fill) {
  FillingAllocator filling(fill);
  Source src = moving_texture(7);
  avce_encoder_param p = source_record(src);
  avce_test::set_coding_tools(&p, c.tools);
  avce_preset preset{};
  preset.level = level;
  p.preset = reinterpret_cast<intptr_t>(&preset);
  Encoder enc(p, &src);
  if (!enc.e) return {};
  return code_single(enc.e);
}

TEST(FreshBlocks, StreamsDoNotDependOnWhatNewBlocksHeld) {
  for (const Case& c : kCases)
    for (int32_t level = 0; level < 4; ++level) {
      SCOPED_TRACE(testing::Message() << c.name << " level " << level);
      const std::vector<Unit> zero = encode(c, level, 0x00);
      ASSERT_GE(zero.size(), 7u);  // a unit a frame or a field
      for (int fill : {0xA5, 0xFF}) {
        const std::vector<Unit> other = encode(c, level, fill);
        ASSERT_EQ(zero.size(), other.size()) << "fill " << fill;
        for (size_t i = 0; i < zero.size(); ++i)
          EXPECT_TRUE(zero[i] == other[i]) << "fill " << fill << " picture " << i;
      }
    }
}

}  // namespace
