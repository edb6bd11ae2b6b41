#include "video/encoder_picture_stock.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <vector>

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

// A picture the encoder frees is prepared again, planes and all, at the
// same sizes only and only until the stop; no more than the stock keeps
// are held.
TEST(EncoderPictureStock, FreedPicturesAreKeptForTheNextPreparationsUntilTheStop) {
  SetSizes(64 * 48, 32 * 24);
  PrepareEncoderPicture();
  VideoPicture* a = nullptr;
  ASSERT_EQ(TakeEncoderPicture(&a), 1);
  FillWhole(*a, 64 * 48, 32 * 24);
  a->pictureWord = 7;
  uint8_t* const planes[3] = {a->plane[0], a->plane[1], a->plane[2]};
  FreeVideoPicture(&a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(EncoderStockKeptForTest(), 1u);
  PrepareEncoderPicture();
  EXPECT_EQ(EncoderStockKeptForTest(), 0u);
  VideoPicture* b = nullptr;
  ASSERT_EQ(TakeEncoderPicture(&b), 1);
  EXPECT_EQ(b->plane[0], planes[0]);
  EXPECT_EQ(b->plane[1], planes[1]);
  EXPECT_EQ(b->plane[2], planes[2]);
  EXPECT_EQ(b->pictureWord, 1u);  // nothing of its last picture's words
  FillWhole(*b, 64 * 48, 32 * 24);

  // Never more than the stock keeps.
  std::vector<VideoPicture*> many(kEncoderStockKept + 3);
  for (VideoPicture*& p : many) ASSERT_EQ(TakeEncoderPicture(&p), 1);
  for (VideoPicture*& p : many) FreeVideoPicture(&p);
  EXPECT_EQ(EncoderStockKeptForTest(), kEncoderStockKept);

  // New sizes drop the kept pictures of the old.
  SetSizes(128 * 96, 64 * 48);
  PrepareEncoderPicture();
  EXPECT_EQ(EncoderStockKeptForTest(), 0u);
  VideoPicture* c = nullptr;
  ASSERT_EQ(TakeEncoderPicture(&c), 1);
  FillWhole(*c, 128 * 96, 64 * 48);
  FreeVideoPicture(&b);  // of the old sizes: freed, not kept
  EXPECT_EQ(EncoderStockKeptForTest(), 0u);

  StopEncoderPictureStock();
  FreeVideoPicture(&c);  // after the stop: freed
  EXPECT_EQ(EncoderStockKeptForTest(), 0u);
  SetSizes(0, 0);
}
