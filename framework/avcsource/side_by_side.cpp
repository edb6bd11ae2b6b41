/*
 * Squeezes two decoded views of a 3D picture into one packed picture the size of a single view.
 * ComposeSideBySide has one of the two copy helpers write each view into its half of a
 * double-width picture, then maps that picture down to normal width. The sizes come from
 * gSequenceInfo, so it has to be published before a composition can succeed. Failures are gathered
 * in one code and reported once, after the pictures have been released.
 */
#include "avcsource/side_by_side.h"

#include <cstring>

#include "job/job_settings.h"
#include "map_rectangle.h"
#include "probecommon/job_error.h"
#include "settings/picture_plan.h"
#include "video/picture_convert.h"
#include "video/picture_mapping.h"

SideBySideAlloc gSideBySideAlloc = AllocPackedPicture;

namespace {

// The mapping refused a call: the composed picture was never written.
constexpr int32_t kMappingRefused = -99;

// A mapping that found nothing to draw counts as success; other statuses make the composition
// fail.
bool Drawn(int32_t status) {
  return status == int32_t(warp::map_result::drawn) ||
         status == int32_t(warp::map_result::nothing_to_draw);
}

}  // namespace

uint32_t DoubleWidthPictureBytes() {
  const SequenceInfo* s = gSequenceInfo.load();
  if (s == nullptr) return 0;
  // Two widths at 2 bytes a pixel make 4 bytes per column: 1920x1080 needs 8,294,400.
  return uint32_t(s->width) * uint32_t(s->height) * 4;
}

void CopyPackedViewToHalf(uint8_t* destination, const VideoPicture& view) {
  const SequenceInfo* s = gSequenceInfo.load();
  if (s == nullptr) return;
  const size_t sourcePitch = YuyvPitch(s->width);
  const size_t destinationPitch = size_t(s->width) * 4;
  // Source rows may be padded, so only the 2W visible bytes are copied; the 4W destination step
  // leaves the other half alone.
  const size_t bytes = size_t(s->width) * 2;
  for (int32_t r = 0; r < s->height; ++r) {
    std::memcpy(destination + size_t(r) * destinationPitch, view.plane[0] + size_t(r) * sourcePitch,
                bytes);
  }
}

void ConvertPlanarViewToHalf(uint8_t* destination, const VideoPicture& view) {
  const SequenceInfo* s = gSequenceInfo.load();
  if (s == nullptr) return;
  // The pitch of 4W makes each converted row skip the other view's half.
  ConvertDecodedTo422(destination, s->width * 4, view.plane[0], view.plane[1], view.plane[2]);
}

int32_t ComposeSideBySide(VideoPicture** out, VideoPicture* left, VideoPicture* right,
                          VideoPicture* scratch) {
  *out = nullptr;
  const SequenceInfo* s = gSequenceInfo.load();
  VideoPicture* wide = scratch;
  VideoPicture* composed = nullptr;
  int32_t failure = 0;
  if (s == nullptr || left == nullptr || right == nullptr) {
    failure = kMappingRefused;
  } else if (wide == nullptr && gSideBySideAlloc(&wide, DoubleWidthPictureBytes()) != 1) {
    failure = -2;
  }
  // Copied now because left is freed before the result exists.
  const PictureInfo info = left != nullptr ? left->info : PictureInfo{};
  if (failure == 0) {
    const int32_t w = s->width, h = s->height;
    uint8_t* halves = wide->plane[0];
    // The left view's form decides for both.
    if (left->planar()) {
      ConvertPlanarViewToHalf(halves, *left);
      ConvertPlanarViewToHalf(halves + size_t(w) * 2, *right);
    } else {
      CopyPackedViewToHalf(halves, *left);
      CopyPackedViewToHalf(halves + size_t(w) * 2, *right);
    }
    // Both halves are written, so the views can go before the result is allocated.
    FreeVideoPicture(&left);
    FreeVideoPicture(&right);

    const int32_t pitch = int32_t(YuyvPitch(w));
    map_image source{}, target{};
    mp2::InitMapImage(source, 2 * w, h, 4 * w, MAP_FORMAT_YUY2);
    mp2::InitMapImage(target, w, h, pitch, MAP_FORMAT_YUY2);
    mp2::MapVertex quad[4];
    // The whole 2W x H source covers the W x H target, so only the width shrinks; corners 0 and 2
    // span each rectangle.
    mp2::BuildMapQuad(quad, mp2::Rectangle{0, 0, w, h}, mp2::Rectangle{0, 0, 2 * w, h});
    if (gSideBySideAlloc(&composed, uint32_t(pitch) * uint32_t(h)) != 1) {
      failure = -2;
    } else {
      SetMapImagePixels(source, halves);
      SetMapImagePixels(target, composed->plane[0]);
      const int32_t filter = gJobResizeMode.load();
      const bool progressive = s->progressiveSequence != 0;
      // A resize mode outside 0 to 7 falls back to table row 0.
      const uint32_t flags =
          kResizeFlagTable[filter >= 0 && filter <= 7 ? filter : 0][progressive ? 1 : 0] |
          MAP_FLAG_FRAMEWORK;
      auto map = [&](uint32_t f) {
        return map_rectangle_status(&target, quad[0].x, quad[0].y, quad[2].x, quad[2].y, &source,
                                    quad[0].u, quad[0].v, quad[2].u, quad[2].v, f, 0, 1);
      };
      bool drawn = false;
      if (progressive) {
        drawn = Drawn(map(flags));
      } else {
        // Interlaced fields are scaled separately so that their lines do not mix; a refused top
        // field skips the bottom one.
        drawn = Drawn(map(flags | MAP_FLAG_SRC_TOP_FIELD | MAP_FLAG_DST_TOP_FIELD)) &&
                Drawn(map(flags | MAP_FLAG_SRC_BOTTOM_FIELD | MAP_FLAG_DST_BOTTOM_FIELD));
      }
      if (!drawn) failure = kMappingRefused;
    }
  }
  // Also reached by failures that came before the halves were written, when the views are still
  // held.
  FreeVideoPicture(&left);
  FreeVideoPicture(&right);
  if (wide != scratch) FreeVideoPicture(&wide);
  if (failure != 0) {
    // A refused mapping leaves an allocated result behind, which must not reach the caller.
    FreeVideoPicture(&composed);
    if (failure == -2) {
      SetErrorNoMemory();
    } else {
      SetJobError(failure);
    }
    return 0;
  }
  composed->info = info;
  composed->pictureWord = 1;
  *out = composed;
  return 1;
}
