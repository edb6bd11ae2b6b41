#pragma once
// The background still picture shown in the border of a placed picture:
// a packed DIB from the image file library, stretched to the target size
// (or fitted into it with its own proportions) and converted to YUYV.
#include <cstddef>
#include <cstdint>

// What the still's packed DIB says about itself once its header, colour
// table and rows are known to lie inside the block.
struct DibLayout {
  int32_t width = 0;
  int32_t height = 0;  // positive: rows bottom-up
  int32_t bitCount = 0;
  const uint8_t* pixels = nullptr;
};

// Colours in the table after a 40-byte or a 12-byte (core) header.
int32_t DibColorCount(const uint8_t* header);
// Bytes of that table: 4 a colour after a 40-byte header, 3 after a core one.
int32_t DibColorTableSize(const uint8_t* header);
// The DIB's header size, colour table and rows come from a file: true only
// when all of them fit in the size bytes of the block and both sides are
// non-zero, with the layout filled in; false otherwise.
bool ReadDibLayout(const uint8_t* dib, size_t size, DibLayout& layout);

struct StillRect {
  int32_t left, top, right, bottom;
};

// The rectangle of a width x height target that shows a dibWidth x
// dibHeight still centred, as large as fits, with the still's square
// pixels seen through the target's display pixel ratio.
StillRect KeepAspectRect(int32_t dibWidth, int32_t dibHeight, int32_t width, int32_t height,
                         bool wide);

// Stretches the whole DIB (24 or 32 bits, 40-byte header) by area averaging
// into the rectangle (null: the whole picture) of out, a bottom-up 24-bit
// BGR picture of width x height with rows of (width * 3 rounded up to 4)
// bytes; the rest of out is black. 1, or 0 for another DIB form, a failed
// allocation or the image library refusing the sizes.
int32_t ScaleDibToBgr24(uint8_t* out, int32_t width, int32_t height, const DibLayout& dib,
                        const StillRect* rect);

// Converts BGR rows (positive height: bottom-up, else top-down) into a YUYV
// picture at the YUYV pitch, BT.601 below 720 lines, BT.709 from 720. An
// odd width is converted one pixel wider with its last column repeated, so
// that every word of every line is written. False when nothing could be
// converted.
bool ConvertStillToYuyv(uint8_t* yuyv, const uint8_t* bgr, int32_t width, int32_t height,
                        int32_t stride, bool fullRange);

// A BITMAPINFOHEADER, as the loader can describe its result.
struct StillHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t imageSize;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t colorsUsed;
  uint32_t colorsImportant;
};

// Loads the still at path for a target of width x height (0 x 0: the
// still's own size, 1088 lines taken as 1080) and gives a malloc'ed YUYV
// picture of the target size at the YUYV pitch, or null on any failure.
// The image services must be started. Tells the host the still's size and
// the target size.
uint8_t* LoadStillImage(const char* path, int32_t width, int32_t height, bool wide, bool fullRange,
                        bool keepAspect, StillHeader* headerOut);
