/*
 * Gives picture format numbers their size and frame aspect, and sorts them into aspect classes and
 * line families. Each table object starts as a copy of the constant rows. The free formats have no
 * size until setFreeSize fills it in, so that call has to come before their width or height is
 * used. The other functions work from the number alone.
 */
#include "settings/picture_format.h"

namespace mp2 {
namespace {

// The index is the format number, so the row order has to agree with the class table and the
// number ranges tested below.
constexpr PictureFormatEntry kFixed[36] = {
    {0, 0, 0},                                          // 0
    {720, 480, 1},   {720, 480, 1},   {720, 480, 2},    // 1-3
    {1920, 1080, 2}, {1440, 1080, 2},                   // 4-5
    {704, 480, 1},   {704, 480, 1},   {704, 480, 2},    // 6-8
    {352, 480, 1},   {352, 480, 1},   {352, 480, 2},    // 9-11
    {352, 240, 1},   {352, 240, 1},   {352, 240, 2},    // 12-14
    {720, 486, 1},   {720, 486, 1},   {720, 486, 2},    // 15-17
    {1280, 720, 2},  {960, 720, 2},   {1280, 1080, 2},  // 18-20
    {720, 576, 1},   {720, 576, 1},   {720, 576, 2},    // 21-23
    {704, 576, 1},   {704, 576, 1},   {704, 576, 2},    // 24-26
    {352, 576, 1},   {352, 576, 1},   {352, 576, 2},    // 27-29
    {352, 288, 1},   {352, 288, 1},   {352, 288, 2},    // 30-32
    {0, 0, 1},       {0, 0, 1},       {0, 0, 2},        // 33-35
};

}  // namespace

PictureFormatTable::PictureFormatTable() {
  for (int i = 0; i < 36; ++i) entries_[i] = kFixed[i];
}

// The reference points into the table, so a later setFreeSize on that format shows through it. A
// number out of range gets row 0, whose size is zero.
const PictureFormatEntry& PictureFormatTable::entry(int32_t format) const {
  return IsPictureFormat(format) ? entries_[format] : entries_[0];
}

void PictureFormatTable::setFreeSize(int32_t format, int32_t width, int32_t height) {
  if (!IsFreeFormat(format)) return;
  entries_[format].width = width;
  entries_[format].height = height;
}

bool IsPictureFormat(int32_t format) {
  return format >= kFirstPictureFormat && format <= kLastPictureFormat;
}

bool IsFreeFormat(int32_t format) { return format >= kFreeFormatEc && format <= kFreeFormatSq; }

bool IsFieldMode(int32_t mode) { return mode >= kFieldTopFirst && mode <= kFieldProgressive; }

uint8_t FormatAspectClass(int32_t format) {
  static constexpr uint8_t kClass[36] = {0, 1, 2, 3, 3, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3,
                                         3, 3, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  return IsPictureFormat(format) ? kClass[format] : 0;
}

FormatFamily FormatFamilyOf(int32_t format) {
  if (!IsPictureFormat(format)) return FormatFamily::None;
  // High definition is tested first because its numbers lie among the 525-line ones: 19 would
  // otherwise end up as Lines525.
  if (format == 4 || format == 5 || (format >= 18 && format <= 20))
    return FormatFamily::HighDefinition;
  if (format >= 33) return FormatFamily::Free;
  if (format >= 21) return FormatFamily::Lines625;
  return FormatFamily::Lines525;
}

bool IsActiveWidthFormat(int32_t format) {
  return (format >= 6 && format <= 14) || (format >= 24 && format <= 32);
}

}  // namespace mp2
