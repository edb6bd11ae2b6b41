#pragma once
// The picture record of every mapping entry point, its pixel formats and
// alpha modes, and the flag word of the rectangle mappings.
#include <cstdint>

extern "C" {

// Pixel format codes (map_image::format).
enum : uint8_t {
  MAP_FORMAT_RGBQ = 1,     // 4 independent 8-bit channels a pixel
  MAP_FORMAT_YUY2 = 2,     // 8-bit packed 4:2:2, Y0 U Y1 V, studio range
  MAP_FORMAT_WORD = 3,     // one 16-bit sample a pixel (polygon mapping only)
  MAP_FORMAT_YUVQ = 5,     // 4:4:4 with alpha: V U Y A (roll and crawl sources)
  MAP_FORMAT_W210 = 6,     // 10-bit packed 4:2:2 in 16-bit words, Y0 U Y1 V
  MAP_FORMAT_POLY10 = 10,  // four signed 16-bit samples, the fourth alpha
  MAP_FORMAT_POLY11 = 11,
};

// Alpha modes (map_image::alpha_mode).
enum : int32_t {
  MAP_ALPHA_NONE = 0,   // opaque everywhere, no plane
  MAP_ALPHA_PLANE = 3,  // one unsigned 16-bit sample a pixel, 4096 opaque
};

// Alpha kinds (map_image::alpha_kind), meaningful only with a plane. As a
// source, kind 1 is straight colour for every format (the colour fetch
// premultiplies it) and any other kind is taken as premultiplied; as a
// destination, kind 2 is premultiplied and any other straight. Kind 2 is
// deliberately not read as straight for YUY2 and W210 sources: a picture
// written as a premultiplied destination must read back as premultiplied.
enum : uint8_t {
  MAP_ALPHA_KIND_STRAIGHT_SOURCE = 1,     // source colour not multiplied by alpha
  MAP_ALPHA_KIND_PREMULTIPLIED_DEST = 2,  // destination colour premultiplied
};

struct map_image {
  int32_t x;  // place in a virtual plane (tiles of multi-source mapping)
  int32_t y;
  int32_t width;
  int32_t height;  // a frame: both fields
  uint8_t format;
  uint8_t alpha_kind;
  uint8_t* pixels;  // row 0
  int32_t pitch;
  int32_t alpha_mode;
  uint16_t* alpha;  // row 0 of the alpha plane (alpha_mode 3 only)
  int32_t alpha_pitch;
};

// Bits of map_rectangle_flags.
enum : uint32_t {
  MAP_FLAG_SRC_TOP_FIELD = 0x00000004,  // wins over the bottom bit
  MAP_FLAG_SRC_BOTTOM_FIELD = 0x00000008,
  MAP_FLAG_ACCUMULATE = 0x00000010,
  MAP_FLAG_FRAMEWORK = 0x00000020,  // set by the framework, not read here
  MAP_FLAG_DST_TOP_FIELD = 0x00000040,
  MAP_FLAG_DST_BOTTOM_FIELD = 0x00000080,
  MAP_FLAG_H_FAMILY_MASK = 0x00000700,
  MAP_FLAG_V_FAMILY_MASK = 0x00003800,
  MAP_FLAG_CHROMA_WIDENING_MASK = 0x0000C000,
  MAP_FLAG_LEVEL_OFFSET_MASK = 0x1FFF0000,
  MAP_FLAG_V_WIDENING_MASK = 0xE0000000,
};

typedef uint32_t map_rectangle_flags;
}

namespace warp {

enum class map_field : int8_t { frame, top, bottom };

inline map_field map_src_field(map_rectangle_flags f) {
  if (f & MAP_FLAG_SRC_TOP_FIELD) return map_field::top;
  return (f & MAP_FLAG_SRC_BOTTOM_FIELD) ? map_field::bottom : map_field::frame;
}
inline map_field map_dst_field(map_rectangle_flags f) {
  if (f & MAP_FLAG_DST_TOP_FIELD) return map_field::top;
  return (f & MAP_FLAG_DST_BOTTOM_FIELD) ? map_field::bottom : map_field::frame;
}
inline bool map_accumulate(map_rectangle_flags f) { return (f & MAP_FLAG_ACCUMULATE) != 0; }
inline int map_h_family(map_rectangle_flags f) { return (f >> 8) & 7; }
inline int map_v_family(map_rectangle_flags f) { return (f >> 11) & 7; }
inline int map_chroma_widening(map_rectangle_flags f) { return (f >> 14) & 3; }
// Signed 13-bit level offset D, -4096 to 4095.
inline int32_t map_level_offset(map_rectangle_flags f) {
  return static_cast<int32_t>(f << 3) >> 19;
}
// Blend level in Q12: 4096 + D with the two lowest bits cleared; 0 draws
// nothing.
inline int32_t map_blend_level(map_rectangle_flags f) { return (4096 + map_level_offset(f)) & ~3; }
// Signed 3-bit vertical widening kv, -4 to 3.
inline int32_t map_v_widening(map_rectangle_flags f) { return static_cast<int32_t>(f) >> 29; }

// Whether a picture has a separate alpha plane; the alpha fields of a
// picture without one are never read.
inline bool map_has_alpha_plane(const map_image& img) { return img.alpha_mode == MAP_ALPHA_PLANE; }
// Modes that the mapping accepts at all.
inline bool map_alpha_mode_supported(const map_image& img) {
  return img.alpha_mode == MAP_ALPHA_NONE || img.alpha_mode == MAP_ALPHA_PLANE;
}

}  // namespace warp
