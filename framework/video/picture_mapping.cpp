/*
 * Carries out a picture plan on YUYV pictures with optional alpha. A call first decides whether
 * both pictures carry alpha, then makes its own copies of the plan's image descriptions, paints
 * the border, maps the source rectangle into the target and finally runs the colour matrix step
 * over the placement. That order matters, since the border work may repaint the whole target and
 * the matrix step works in place. Field callers map one field with the border work and the other
 * with the matrix step; frame callers get both in one call.
 */
#include "video/picture_mapping.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/job_words.h"
#include "map_rectangle.h"
#include "matrixconv.h"

// The row is the filter code, clamped to 0 to 7; column 0 serves field-wise mapping and column 1
// frame-wise mapping.
const uint32_t kResizeFlagTable[8][2] = {
    {0xC0002D00u, 0x2D00u}, {0u, 0u},
    {0x900u, 0x900u},       {0x1200u, 0x1200u},
    {0x2400u, 0x2400u},     {0x20002D00u, 0x40002D00u},
    {0x2D00u, 0x20002D00u}, {0xC0002D00u, 0x2D00u},
};

namespace {

// Stored little-endian, this is the byte run 10 80 10 80: two YUYV pixels with luma 16 and neutral
// chroma 128.
constexpr uint32_t kBlackPair = 0x80108010u;
constexpr uint32_t kOpaquePair = 0x10001000u;
constexpr uint32_t kFramework = MAP_FLAG_FRAMEWORK;

// Each thread has its own copy and each mapping call overwrites it, so after a frame mapped field
// by field it holds the second field's flags.
thread_local uint32_t tLastFlags = 0;

// In a planar picture the second plane is chroma, so only a packed picture's second plane counts
// as alpha.
bool HasAlpha(const VideoPicture& p) { return !p.planar() && p.plane[1] != nullptr; }

// Codes outside the table are clamped: -1 uses row 0 and 9 uses row 7.
uint32_t FieldWord(const mp2::PicturePlan& p) {
  return kResizeFlagTable[std::clamp(p.filterCode, 0, 7)][0];
}
uint32_t FrameWord(const mp2::PicturePlan& p) {
  return kResizeFlagTable[std::clamp(p.filterCode, 0, 7)][1];
}

// Writes whole pixel pairs, so an odd width fills one pixel more: a width of 5 takes 3 words, or
// 12 bytes. The line's pitch must have room for that.
void FillWords(uint8_t* line, int32_t width, uint32_t value) {
  const int32_t words = (width + 1) / 2;
  for (int32_t i = 0; i < words; ++i) std::memcpy(line + size_t(i) * 4, &value, 4);
}

// Both pictures carry alpha planes: the plan's images describe them from
// now on. Every thread stores the same values.
void AlphaSwitch(mp2::PicturePlan& plan, bool alpha) {
  // Nothing is switched back here when alpha is missing; MakeImages turns it off in the call's own
  // copies instead.
  if (!alpha) return;
  for (map_image* img : {&plan.sourceImage, &plan.targetImage}) {
    img->alpha_mode = MAP_ALPHA_PLANE;
    img->alpha_kind = MAP_ALPHA_KIND_STRAIGHT_SOURCE;
    img->alpha_pitch = int32_t(YuyvPitch(img->width));
  }
}

struct CallImages {
  map_image target;
  map_image source;
};

CallImages MakeImages(const mp2::PicturePlan& plan, VideoPicture& target,
                      const VideoPicture& source, bool alpha) {
  // The images are copied so that the pixel and alpha pointers belong to this call alone and the
  // shared plan never points at one picture's buffers.
  CallImages c{plan.targetImage, plan.sourceImage};
  SetMapImagePixels(c.target, target.plane[0]);
  SetMapImagePixels(c.source, source.plane[0]);
  if (alpha) {
    c.target.alpha = reinterpret_cast<uint16_t*>(target.plane[1]);
    c.source.alpha = reinterpret_cast<uint16_t*>(source.plane[1]);
  } else {
    // Without both planes the mapping works on colour alone.
    c.target.alpha_mode = c.source.alpha_mode = MAP_ALPHA_NONE;
    c.target.alpha = c.source.alpha = nullptr;
  }
  return c;
}

// An edge line of 1 means the top row and 2 the bottom row; with a height of 480 that is row 0 or
// row 479. Its alpha becomes zero, so the row is transparent.
void BlankEdgeLine(const mp2::PicturePlan& plan, VideoPicture& target, bool alpha) {
  if (plan.borderFlag == 0 || (plan.edgeLine != 1 && plan.edgeLine != 2)) return;
  const map_image& t = plan.targetImage;
  const size_t alphaPitch = YuyvPitch(t.width);
  const int32_t y = plan.edgeLine == 1 ? 0 : t.height - 1;
  FillWords(target.plane[0] + size_t(y) * size_t(t.pitch), t.width, kBlackPair);
  if (alpha) std::memset(target.plane[1] + size_t(y) * alphaPitch, 0, alphaPitch);
}

// Mapped across the field order, the line next to the edge line is covered
// by half a line only and the mapping blends the rest with what the buffer
// holds: an earlier picture, or memory never written. It starts black, as
// the edge line it meets, so the same source always gives the same picture.
void BlankEdgeNeighbour(const mp2::PicturePlan& plan, VideoPicture& target) {
  if (plan.borderFlag == 0 || (plan.edgeLine != 1 && plan.edgeLine != 2)) return;
  const map_image& t = plan.targetImage;
  // The neighbour lies one row further in: row 1, or row 478 of 480.
  const int32_t y = plan.edgeLine == 1 ? 1 : t.height - 2;
  FillWords(target.plane[0] + size_t(y) * size_t(t.pitch), t.width, kBlackPair);
}

void BorderWork(const mp2::PicturePlan& plan, VideoPicture& target, const uint8_t* background,
                bool alpha) {
  if (plan.borderFlag == 0) return;
  const map_image& t = plan.targetImage;
  const size_t pitch = size_t(t.pitch);
  const size_t alphaPitch = YuyvPitch(t.width);
  // When the edge line is the only border, painting that one row is enough and the full fill is
  // skipped. Pillarbox bars need the whole target filled first.
  if (plan.edgeLine == 0 || plan.pillarboxFlag != 0) {
    uint32_t alphaFill = 0;
    if (background != nullptr) {
      std::memcpy(target.plane[0], background, pitch * size_t(t.height));
      // Border showing the background picture is opaque, while plain black border keeps an alpha
      // of zero.
      alphaFill = kOpaquePair;
    } else {
      for (int32_t y = 0; y < t.height; ++y)
        FillWords(target.plane[0] + y * pitch, t.width, kBlackPair);
    }
    if (alpha) {
      for (int32_t y = 0; y < t.height; ++y) {
        FillWords(target.plane[1] + y * alphaPitch, t.width, alphaFill);
      }
    }
  }
  // Comes after the fill, so the edge line is black even over a background picture.
  BlankEdgeLine(plan, target, alpha);
}

// The mapping then writes the source's alpha into the placement.
void PlacementAlpha(const mp2::PicturePlan& plan, VideoPicture& target, bool alpha) {
  if (!alpha) return;
  const map_image& t = plan.targetImage;
  const size_t alphaPitch = YuyvPitch(t.width);
  if (plan.borderFlag == 0) {
    std::memset(target.plane[1], 0, alphaPitch * size_t(t.height));
    return;
  }
  // Only the placement is cleared here, so the border keeps the alpha that BorderWork gave it.
  // Alpha has 16 bits for each pixel, hence the factor of 2.
  const mp2::Rectangle& r = plan.targetRect;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    std::memset(target.plane[1] + size_t(y) * alphaPitch + size_t(r.left) * 2, 0,
                size_t(r.width()) * 2);
  }
}

int32_t Map(const mp2::PicturePlan& plan, CallImages& c, uint32_t flags) {
  tLastFlags = flags;
  // Corners 0 and 2 of the quad are taken as opposite corners, which is enough to describe both
  // rectangles.
  const mp2::MapVertex* q = plan.quad;
  const int32_t r = map_rectangle_status(&c.target, q[0].x, q[0].y, q[2].x, q[2].y, &c.source,
                                         q[0].u, q[0].v, q[2].u, q[2].v, flags, 0, 1);
  // Having nothing to draw counts as success; any other status records the invalid parameter error
  // and gives 0.
  if (r == int32_t(warp::map_result::drawn) || r == int32_t(warp::map_result::nothing_to_draw)) {
    return 1;
  }
  SetErrorInvalidParameter();
  return 0;
}

// The matrix routine takes pixel pairs only; an odd placement is converted
// over one more pixel, which the pitch's rounding always holds.
void MatrixConversion(const mp2::PicturePlan& plan, VideoPicture& target) {
  if (plan.matrixRoute != 1 && plan.matrixRoute != 2) return;
  const mp2::Rectangle& r = plan.targetRect;
  const int32_t pitch = plan.targetImage.pitch;
  // The room is counted in pixels from the placement's left edge to the end of the pitch. With a
  // pitch of 1440, a left edge of 10 and a width of 101, the room is 710, the width becomes 102
  // and the skip between lines is 1236 bytes.
  const int32_t room = pitch / 2 - r.left;
  const int32_t width = std::min((r.width() + 1) & ~1, room & ~1);
  if (width <= 0 || r.height() <= 0) return;
  uint8_t* p = target.plane[0] + size_t(r.top) * size_t(pitch) + size_t(r.left) * 2;
  const int32_t skip = pitch - width * 2;
  // Source and target are the same address, so the pixels are converted in place. Running this
  // twice on one picture would convert its colours twice.
  if (plan.matrixRoute == 1) {
    opYUYV_YUYV_6x7(p, p, uint32_t(width), uint32_t(r.height()), skip, skip);
  } else {
    opYUYV_YUYV_7x6(p, p, uint32_t(width), uint32_t(r.height()), skip, skip);
  }
}

uint32_t FieldBits(int32_t field) {
  return field == 0 ? MAP_FLAG_DST_TOP_FIELD : MAP_FLAG_DST_BOTTOM_FIELD;
}

void StraightCopy(const mp2::PicturePlan& plan, VideoPicture& target, const VideoPicture& source,
                  bool alpha) {
  const mp2::Rectangle& s = plan.sourceRect;
  const mp2::Rectangle& t = plan.targetRect;
  // The smaller of the two rectangles is copied, so neither is overrun when they differ. Colour
  // and alpha both take 2 bytes a pixel but have pitches of their own.
  const int32_t width = std::min(s.width(), t.width());
  const int32_t lines = std::min(s.height(), t.height());
  const size_t sp = size_t(plan.sourceImage.pitch), tp = size_t(plan.targetImage.pitch);
  const size_t sa = YuyvPitch(plan.sourceImage.width), ta = YuyvPitch(plan.targetImage.width);
  for (int32_t y = 0; y < lines; ++y) {
    std::memcpy(target.plane[0] + size_t(t.top + y) * tp + size_t(t.left) * 2,
                source.plane[0] + size_t(s.top + y) * sp + size_t(s.left) * 2, size_t(width) * 2);
    if (alpha) {
      std::memcpy(target.plane[1] + size_t(t.top + y) * ta + size_t(t.left) * 2,
                  source.plane[1] + size_t(s.top + y) * sa + size_t(s.left) * 2, size_t(width) * 2);
    }
  }
}

}  // namespace

void SetMapImagePixels(map_image& image, uint8_t* pixels) { image.pixels = pixels; }

uint32_t LastMapFlagsForTest() { return tLastFlags; }

int32_t MapPictureField(mp2::PicturePlan& plan, VideoPicture& target, const VideoPicture& source,
                        int32_t field, const uint8_t* background) {
  const bool alpha = HasAlpha(source) && HasAlpha(target);
  AlphaSwitch(plan, alpha);
  CallImages c = MakeImages(plan, target, source, alpha);
  // The border work may paint the whole target, so this call has to come before the other field is
  // mapped; afterwards it would wipe that field out.
  BorderWork(plan, target, background, alpha);
  PlacementAlpha(plan, target, alpha);
  return Map(plan, c, FieldWord(plan) | kFramework | FieldBits(field));
}

// Needs MapPictureField to have run first with the same plan: the alpha kind and pitch come from
// the plan's images, which this function does not set.
int32_t MapPictureFieldWithMatrix(mp2::PicturePlan& plan, VideoPicture& target,
                                  const VideoPicture& source, int32_t field) {
  const bool alpha = HasAlpha(source) && HasAlpha(target);
  CallImages c = MakeImages(plan, target, source, alpha);
  if (alpha) {
    // The images keep the alpha switch of the first field's call.
    c.target.alpha_mode = c.source.alpha_mode = MAP_ALPHA_PLANE;
  }
  if (Map(plan, c, FieldWord(plan) | kFramework | FieldBits(field)) != 1) return 0;
  // The matrix step covers the lines of both fields, so it waits until the second one is in place.
  MatrixConversion(plan, target);
  return 1;
}

int32_t MapPictureFrame(mp2::PicturePlan& plan, VideoPicture& target, const VideoPicture& source,
                        const uint8_t* background) {
  const bool alpha = HasAlpha(source) && HasAlpha(target);
  AlphaSwitch(plan, alpha);
  CallImages c = MakeImages(plan, target, source, alpha);
  BorderWork(plan, target, background, alpha);
  const int32_t bits = plan.mappingDiffBits;
  if (bits == 0 || bits == 8) {
    StraightCopy(plan, target, source, alpha);
    return 1;
  }
  // Tested ahead of the ranges below, so this value takes the straight copy even if it lies inside
  // one of them.
  if (bits == mp2::kDiffFieldShift) {
    // A field-order change of one line without scaling is a move of whole
    // lines; mapped field by field, the line next to the blanked edge line
    // would be covered by half a line only and come out wrong.
    StraightCopy(plan, target, source, alpha);
    // The moved lines may have landed on the edge line that BorderWork blanked, so it is blanked
    // again.
    BlankEdgeLine(plan, target, alpha);
    MatrixConversion(plan, target);
    return 1;
  }
  const uint32_t fieldWord = FieldWord(plan) | kFramework;
  const uint32_t frameWord = FrameWord(plan) | kFramework;
  int32_t r = 1;
  // From 1 to 3 the fields keep their parity, top to top and bottom to bottom. The second field is
  // mapped only if the first succeeded, so a refused call is not hidden by a later good one.
  if (bits >= 1 && bits <= 3) {
    PlacementAlpha(plan, target, alpha);
    r = Map(plan, c, fieldWord | MAP_FLAG_DST_TOP_FIELD | MAP_FLAG_SRC_TOP_FIELD);
    if (r == 1) r = Map(plan, c, fieldWord | MAP_FLAG_DST_BOTTOM_FIELD | MAP_FLAG_SRC_BOTTOM_FIELD);
  } else if (bits >= 4 && bits <= 7) {
    // From 4 to 7 the fields are crossed: the target's top field comes from the source's bottom
    // field and the reverse.
    PlacementAlpha(plan, target, alpha);
    BlankEdgeNeighbour(plan, target);
    r = Map(plan, c, fieldWord | MAP_FLAG_DST_TOP_FIELD | MAP_FLAG_SRC_BOTTOM_FIELD);
    if (r == 1) r = Map(plan, c, fieldWord | MAP_FLAG_DST_BOTTOM_FIELD | MAP_FLAG_SRC_TOP_FIELD);
  } else if (bits >= 9 && bits <= 11) {
    PlacementAlpha(plan, target, alpha);
    r = Map(plan, c, frameWord);
  } else if (bits >= 16 && bits <= 19) {
    PlacementAlpha(plan, target, alpha);
    r = Map(plan, c, frameWord | MAP_FLAG_SRC_TOP_FIELD);
  } else {
    // Any other value maps nothing: the target has had its border work only, and the call still
    // counts as done.
    return 1;
  }
  if (r != 1) return 0;
  // The field-crossing rows reach half a line into the uncovered edge line;
  // it stays black as the plan says.
  if (bits >= 4 && bits <= 7) BlankEdgeLine(plan, target, alpha);
  MatrixConversion(plan, target);
  return 1;
}

int32_t MapFrameBuffers(mp2::PicturePlan& plan, uint8_t* target, const uint8_t* source,
                        const uint8_t* background) {
  VideoPicture t, s;
  t.plane[0] = target;
  // The cast is needed because a picture's planes are mutable pointers; MapPictureFrame takes the
  // source as const.
  s.plane[0] = const_cast<uint8_t*>(source);
  return MapPictureFrame(plan, t, s, background);
}

// Clearing each pointer makes a second call harmless, since free does nothing with null. The
// buffers must come from malloc or its relatives.
void FreeMapScratch(mp2::PicturePlan& plan) {
  for (void*& p : plan.scratch) {
    std::free(p);
    p = nullptr;
  }
}
