#include "video/encoder_picture_stock.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>

#include "video/video_picture.h"

namespace {

void SetSizes(uint32_t luma, uint32_t chroma) {
  gEncoderLumaSize = luma;
  gEncoderChromaSize = chroma;
}

// Every byte of each plane is written (the sanitizers see a short plane).
void FillWhole(VideoPicture& p, uint32_t luma, uint32_t chroma) {
  ASSERT_GE(malloc_usable_size(p.plane[0]), luma);
  ASSERT_GE(malloc_usable_size(p.plane[1]), chroma);
  ASSERT_GE(malloc_usable_size(p.plane[2]), chroma);
  std::memset(p.plane[0], 1, luma);
  std::memset(p.plane[1], 2, chroma);
  std::memset(p.plane[2], 3, chroma);
}

}  // namespace

// The prepared picture is the one taken; one prepared at older sizes is
// never handed out; the stop frees one left untaken.
TEST(EncoderPictureStock, TakesThePreparedPictureOnlyAtTheCurrentSizes) {
  SetSizes(64 * 48, 32 * 24);
  PrepareEncoderPicture();
  PrepareEncoderPicture();  // one is ready: nothing more is made
  VideoPicture* a = nullptr;
  ASSERT_EQ(TakeEncoderPicture(&a), 1);
  FillWhole(*a, 64 * 48, 32 * 24);
  VideoPicture* b = nullptr;
  ASSERT_EQ(TakeEncoderPicture(&b), 1);  // none prepared: allocated here
  FillWhole(*b, 64 * 48, 32 * 24);
  EXPECT_NE(a, b);

  PrepareEncoderPicture();
  SetSizes(128 * 96, 64 * 48);
  VideoPicture* c = nullptr;
  ASSERT_EQ(TakeEncoderPicture(&c), 1);
  FillWhole(*c, 128 * 96, 64 * 48);

  PrepareEncoderPicture();
  StopEncoderPictureStock();
  for (VideoPicture* p : {a, b, c}) FreeVideoPicture(&p);
  SetSizes(0, 0);
}
