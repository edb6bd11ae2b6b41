#pragma once
// The picture formats 1 to 35 of a job: size, frame aspect, aspect class,
// line family and width class. The free formats 33 to 35 take the source's
// size, so every job holds its own table.
#include <cstdint>

namespace mp2 {

constexpr int32_t kFirstPictureFormat = 1;
constexpr int32_t kLastPictureFormat = 35;
constexpr int32_t kFreeFormatEc = 33;
constexpr int32_t kFreeFormatLb = 34;
constexpr int32_t kFreeFormatSq = 35;

// FieldMode codes.
constexpr int32_t kFieldTopFirst = 1;
constexpr int32_t kFieldBottomFirst = 2;
constexpr int32_t kFieldProgressive = 3;

// AspectClass: 1 EC (4:3 picture, 4:3 frame), 2 LB (16:9 picture in a
// letterbox window of a 4:3 frame), 3 a 16:9 frame.
constexpr uint8_t kAspectEc = 1;
constexpr uint8_t kAspectLb = 2;
constexpr uint8_t kAspectWide = 3;

enum class FormatFamily { None, Lines525, Lines625, HighDefinition, Free };

struct PictureFormatEntry {
  int32_t width;
  int32_t height;
  int32_t frameAspect;  // 1 = 4:3 frame, 2 = 16:9 frame
};

class PictureFormatTable {
 public:
  // A fresh table: the fixed formats, and the free formats at size 0.
  PictureFormatTable();

  // The entry of a format; entry 0 (empty) for codes outside 1 to 35.
  const PictureFormatEntry& entry(int32_t format) const;
  int32_t width(int32_t format) const { return entry(format).width; }
  int32_t height(int32_t format) const { return entry(format).height; }

  // Gives a free format (33 to 35) the source's size; other codes are left.
  void setFreeSize(int32_t format, int32_t width, int32_t height);

 private:
  PictureFormatEntry entries_[36];
};

bool IsPictureFormat(int32_t format);
bool IsFreeFormat(int32_t format);
bool IsFieldMode(int32_t mode);
uint8_t FormatAspectClass(int32_t format);  // 0 outside 1 to 35
FormatFamily FormatFamilyOf(int32_t format);
// 704- and 352-wide formats cover only the active 704 of 720 samples.
bool IsActiveWidthFormat(int32_t format);

}  // namespace mp2
