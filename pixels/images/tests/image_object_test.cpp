// Image objects and extra-data records.
#include <gtest/gtest.h>

#include <cstring>

#include "image_fixtures.h"
#include "imagefiles.h"

using fixtures::ImagePtr;
using fixtures::newImage;

TEST(ImageObject, NewImageHasNoBufferAndSizeMinusOne) {
  ImagePtr image = newImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 0);
  EXPECT_EQ(image->height, 0);
  EXPECT_EQ(image->aspectNumerator, 1);
  EXPECT_EQ(image->aspectDenominator, 1);
  EXPECT_EQ(IMG_GetImage(image.get()), nullptr);
  EXPECT_EQ(IMG_GetAlpha(image.get()), nullptr);
  EXPECT_EQ(IMG_GetExtraData(image.get()), nullptr);
  IMG_Size size = IMG_GetSize(image.get());
  EXPECT_EQ(size.width, -1);
  EXPECT_EQ(size.height, -1);
}

TEST(ImageObject, SetSizeGivesBufferAndAlphaPlaneOffset) {
  ImagePtr image = newImage();
  ASSERT_EQ(IMG_SetSize(image.get(), 3, 2), 1);
  IMG_Size size = IMG_GetSize(image.get());
  EXPECT_EQ(size.width, 3);
  EXPECT_EQ(size.height, 2);
  ASSERT_NE(IMG_GetImage(image.get()), nullptr);
  EXPECT_EQ(IMG_GetAlpha(image.get()), IMG_GetImage(image.get()) + 12);
  std::memset(image->pixels, 1, 24);  // the whole buffer is ours (ASan checks)
}

TEST(ImageObject, RefusedSizesKeepTheOldBuffer) {
  ImagePtr image = newImage(3, 2);
  uint8_t* old = image->pixels;
  struct Case {
    int32_t w, h;
  };
  // Zero and negative sides, a side above 65535, and products that wrap
  // 32 bits or exceed the pixel cap.
  for (Case c : {Case{0, 5}, Case{5, 0}, Case{-1, 5}, Case{5, -3}, Case{INT32_MIN, 1},
                 Case{65536, 1}, Case{65535, 65535}, Case{32768, 32768}, Case{46341, 46341},
                 Case{IMG_MAX_PIXELS / 1000 + 1, 1000}}) {
    EXPECT_EQ(IMG_SetSize(image.get(), c.w, c.h), 0) << c.w << " x " << c.h;
    EXPECT_EQ(image->pixels, old);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
  }
  EXPECT_EQ(IMG_SetSize(nullptr, 1, 1), 0);
  EXPECT_EQ(IMG_SetSize(image.get(), 65535, 1), 1);
}

TEST(ImageObject, DuplicateCopiesPixelsSizeAndAspectNotExtraData) {
  ImagePtr src = newImage(2, 3);
  for (int i = 0; i < 24; ++i) src->pixels[i] = uint8_t(i * 7);
  src->aspectNumerator = 40;
  src->aspectDenominator = 33;
  IMG_AttachExtraData(src.get(), IMG_CreateExtraData());
  ImagePtr dst = newImage();
  ASSERT_EQ(IMG_Duplicate(dst.get(), src.get()), 1);
  EXPECT_EQ(dst->width, 2);
  EXPECT_EQ(dst->height, 3);
  EXPECT_EQ(dst->aspectNumerator, 40);
  EXPECT_EQ(dst->aspectDenominator, 33);
  EXPECT_EQ(std::memcmp(dst->pixels, src->pixels, 24), 0);
  EXPECT_EQ(dst->extraData, nullptr);
  // Onto itself: nothing is freed from under the copy.
  EXPECT_EQ(IMG_Duplicate(src.get(), src.get()), 1);
  EXPECT_EQ(src->pixels[23], uint8_t(23 * 7));

  // A sized image without buffer gives an (uninitialised) buffer.
  ImagePtr sizedOnly = newImage();
  sizedOnly->width = 4;
  sizedOnly->height = 1;
  ASSERT_EQ(IMG_Duplicate(dst.get(), sizedOnly.get()), 1);
  EXPECT_EQ(IMG_GetSize(dst.get()).width, 4);
  // A new image has no size to copy.
  ImagePtr empty = newImage();
  EXPECT_EQ(IMG_Duplicate(dst.get(), empty.get()), 0);
  EXPECT_EQ(dst->width, 4);
}

TEST(ImageObject, ExtraDataAttachDetach) {
  ImagePtr image = newImage();
  IMG_ExtraData* first = IMG_CreateExtraData();
  ASSERT_NE(first, nullptr);
  for (size_t i = 0; i < sizeof *first; ++i) EXPECT_EQ(reinterpret_cast<uint8_t*>(first)[i], 0);
  IMG_AttachExtraData(image.get(), first);
  EXPECT_EQ(IMG_GetExtraData(image.get()), first);
  // The record the image holds, attached again, stays valid.
  IMG_AttachExtraData(image.get(), first);
  IMG_AttachExtraData(image.get(), first);
  EXPECT_EQ(IMG_GetExtraData(image.get()), first);
  std::strcpy(first->authorName, "still here");
  // A new record replaces (and frees) the old one.
  IMG_AttachExtraData(image.get(), IMG_CreateExtraData());
  EXPECT_NE(IMG_GetExtraData(image.get()), nullptr);
  IMG_DetachExtraData(image.get());
  EXPECT_EQ(IMG_GetExtraData(image.get()), nullptr);
  IMG_AttachExtraData(image.get(), nullptr);
  IMG_AttachExtraData(nullptr, nullptr);
  IMG_DetachExtraData(nullptr);
  IMG_DestroyExtraData(nullptr);
  IMG_Destroy(nullptr);
  IMG_AttachExtraData(image.get(), IMG_CreateExtraData());  // freed by IMG_Destroy
}
