/*
 * Turns an MP4 clip's video properties into the codes of a transport stream's descriptor block.
 * WriteMp4VideoDescriptors derives the aspect and region bytes itself but takes the rate code
 * ready-made, so the caller must have turned away the -8 of Mp4FrameRateCode before narrowing it
 * to a byte.
 */
#include "avcsource/mp4_video_description.h"

int32_t Mp4FrameRateCode(uint32_t timescale, uint32_t delta) {
  if (delta == 0) return -8;
  // The division drops the fraction, which separates the NTSC rates: 30000 / 1001 is 29, 30000 /
  // 1000 is 30.
  switch (timescale / delta) {
    case 23:
      return 1;
    case 24:
      return 2;
    case 25:
      return 3;
    case 29:
      return 4;
    case 30:
      return 5;
    case 50:
      return 6;
    case 59:
      return 7;
    case 60:
      return 8;
    default:
      return -8;
  }
}

uint8_t Mp4AspectByte(const Mp4VisualEntry& v) {
  const uint64_t h = v.horizontalResolution >> 16, vr = v.verticalResolution >> 16;
  // A zero height or resolution says nothing of the shape: the wide form.
  if (v.height == 0 || h == 0) return 0x3F;
  // The shape in percent: 1920x1080 with equal resolutions gives 177, the wide form, and 640x480
  // gives 133.
  const uint64_t ratio = uint64_t(v.width) * vr * 100 / v.height / h;
  return ratio <= 150 ? 0x2F : 0x3F;
}

uint8_t Mp4DividedByte(const Mp4CamcorderRecords& c) {
  if (c.divided == 0) return 0;
  const uint8_t region = c.horizontalPosition == 0 ? (c.verticalPosition == 0 ? 1 : 3)
                                                   : (c.verticalPosition == 0 ? 2 : 4);
  // A right-hand position at the top is region 2; with overlap the byte is 10.
  return uint8_t(region | (c.overlap != 0 ? 1 << 3 : 0));
}

void WriteMp4VideoDescriptors(uint8_t* store, uint8_t rateCode, const Mp4ParseState& clip) {
  const uint16_t height = clip.visual.height;
  const uint16_t previous = clip.camcorder.previousFileNumber;
  // The leading 16 counts the bytes behind it, so the store needs room for 17. The 0 at index 13
  // is the multi-slice mark, which the video thread may set later; writing the block again would
  // clear it.
  const uint8_t block[17] = {16,
                             5,
                             14,
                             'A',
                             'V',
                             'C',
                             '1',
                             0xFF,
                             0x1B,
                             rateCode,
                             Mp4AspectByte(clip.visual),
                             uint8_t(height >> 8),
                             uint8_t(height),
                             0,
                             Mp4DividedByte(clip.camcorder),
                             uint8_t(previous >> 8),
                             uint8_t(previous)};
  for (uint32_t i = 0; i < sizeof block; ++i) store[i] = block[i];
}
