/*
 * Checks how the packed flag word is decoded into fields, blend level, widenings and filter
 * families, and that the image record keeps its member order and alpha mode rules. The mapping
 * code takes its options from these decoders, so a shifted bit here would change every later
 * choice.
 */
#include "map_image.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace warp {
namespace {

TEST(MapFlags, FieldsLevelAndWidening) {
  // The top bit wins when both field bits are set, and bits outside the field's pair are ignored.
  EXPECT_EQ(map_field::top, map_src_field(0x0C));
  EXPECT_EQ(map_field::bottom, map_src_field(0x08));
  EXPECT_EQ(map_field::frame, map_src_field(0x03));
  EXPECT_EQ(map_field::top, map_dst_field(0xC0));
  EXPECT_EQ(map_field::bottom, map_dst_field(0x80));
  struct Level {
    uint32_t flags;
    int32_t offset, level;
  };
  // The offset is a signed 13-bit value in bits 16 to 28. The level is 4096 plus the offset with
  // the low two bits cleared: 4095 gives 8191, then 8188.
  for (Level l : {Level{0, 0, 4096}, Level{0x10000000, -4096, 0}, Level{0x10010000, -4095, 0},
                  Level{0x10030000, -4093, 0}, Level{0x18000000, -2048, 2048},
                  Level{0x0FFF0000, 4095, 8188}, Level{0x10040000, -4092, 4}}) {
    EXPECT_EQ(l.offset, map_level_offset(l.flags)) << std::hex << l.flags;
    EXPECT_EQ(l.level, map_blend_level(l.flags)) << std::hex << l.flags;
  }
  // The other fields do not leak into the level.
  EXPECT_EQ(4096, map_blend_level(0xE000FFFF));
  EXPECT_EQ(-2, map_v_widening(0xC0000000));
  EXPECT_EQ(1, map_v_widening(0x20000000));
  EXPECT_EQ(-4, map_v_widening(0x80000000));
  EXPECT_EQ(3, map_v_widening(0x60000000));
  EXPECT_EQ(5, map_h_family(0x2D00));
  EXPECT_EQ(5, map_v_family(0x2D00));
  EXPECT_EQ(3, map_chroma_widening(0xC000));
}

TEST(MapImage, FieldOrderAndAlphaModes) {
  // Field order is part of the record's definition.
  EXPECT_LT(offsetof(map_image, height), offsetof(map_image, format));
  EXPECT_LT(offsetof(map_image, alpha_kind), offsetof(map_image, pixels));
  EXPECT_LT(offsetof(map_image, alpha_mode), offsetof(map_image, alpha));
  map_image img{};
  img.alpha_mode = 0;
  // A pitch left in the record must not count as an alpha plane while the mode is 0.
  img.alpha_pitch = 12345;
  EXPECT_FALSE(map_has_alpha_plane(img));
  EXPECT_TRUE(map_alpha_mode_supported(img));
  img.alpha_mode = 3;
  EXPECT_TRUE(map_has_alpha_plane(img));
  for (int32_t mode : {1, 2, 4, -1}) {
    img.alpha_mode = mode;
    EXPECT_FALSE(map_alpha_mode_supported(img)) << mode;
  }
}

}  // namespace
}  // namespace warp
