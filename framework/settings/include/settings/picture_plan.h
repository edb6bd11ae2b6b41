#pragma once
// The picture-conversion plan: which part of the source picture goes where
// in the target, how fields are treated, the BT.601/BT.709 route and what
// the picture stage does. Pure geometry; no pixels are touched here.
#include <cstdint>

#include "map_image.h"
#include "settings/job_records.h"
#include "settings/picture_format.h"

namespace mp2 {

// left, top, right, bottom in pixels; right and bottom exclusive.
struct Rectangle {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Rectangle&) const = default;
};

// One corner of the mapping quad, laid out as the mapping's vertex.
struct MapVertex {
  float u, v, w, x, y;
};

// MappingDiffBits.
constexpr int32_t kDiffWidth = 1;
constexpr int32_t kDiffHeight = 2;
constexpr int32_t kDiffFieldShift = 4;
constexpr int32_t kDiffFrameWise = 8;
constexpr int32_t kDiffOneField = 16;

// PictureStageMode bits.
constexpr int32_t kStageDeinterlace = 1;
constexpr int32_t kStageMap = 2;
constexpr int32_t kStageFieldBuild = 4;

struct PicturePlan {
  int32_t mappedFlag;
  int32_t planRecorded;
  int32_t filterCode;
  // The mapping's picture records; a plan sets size, format (YUY2) and
  // pitch, all other fields 0.
  map_image sourceImage;
  map_image targetImage;
  Rectangle sourceRect;
  Rectangle targetRect;
  MapVertex quad[4];
  int32_t mappingDiffBits;
  int32_t edgeLine;  // 0 none, 1 first target line, 2 last target line to blank
  int32_t borderFlag;
  int32_t pillarboxFlag;
  int32_t matrixRoute;  // 0 none, 1 BT.601 to BT.709, 2 BT.709 to BT.601
  int32_t firstFieldParity;
  int32_t halvingFlag;
  int32_t doublingFlag;
  int32_t pictureStageMode;
  void* scratch[3];
};

// What one job's planning works on: its own format table, its plan and the
// source size the probe recorded. Refusals go to the job result word.
struct PlanJob {
  const PictureFormatTable& formats;
  PicturePlan& plan;
  int32_t probedWidth;
  int32_t probedHeight;
};

// The filter code kept from a ResizeMode word.
int32_t NormalizeFilterCode(int32_t resizeMode);

void InitMapImage(map_image& image, int32_t width, int32_t height, int32_t pitch, uint8_t format);
void BuildMapQuad(MapVertex quad[4], const Rectangle& target, const Rectangle& source);

// Records the plan from two sizes and two rectangles (null = whole picture).
void SetUpPictureMapping(PicturePlan& plan, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t targetWidth, int32_t targetHeight, const Rectangle* source,
                         const Rectangle* target, int32_t resizeMode);

// Checks and plans one pair; 1, or -10 recorded in the job's result word.
int32_t SelectPictureConversion(PlanJob& job, int32_t sourceFormat, int32_t sourceField,
                                int32_t targetFormat, int32_t targetField, int32_t background,
                                int32_t resizeMode);

// The job's planning step; 1, or -10.
int32_t PlanPictureConversion(PlanJob& job, int32_t sourceFormat, int32_t sourceField,
                              int32_t targetFormat, int32_t targetField, int32_t background,
                              int32_t resizeMode, int32_t halvingFlag, int32_t doublingFlag);

}  // namespace mp2
