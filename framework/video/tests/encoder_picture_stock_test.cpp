#include "video/encoder_picture_stock.h"

#include <dirent.h>
#include <malloc.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "video/video_picture.h"

namespace {

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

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

// Pictures come at the encoder's sizes of the moment, a stocked picture of
// older sizes is never handed out, and the stop leaves no thread behind.
TEST(EncoderPictureStock, PicturesHaveTheCurrentSizesAndStopLeavesNoThread) {
  const int threads = ThreadCount();
  for (int round = 0; round < 2; ++round) {
    SetSizes(64 * 48, 32 * 24);
    std::vector<VideoPicture*> taken;
    for (int i = 0; i < 8; ++i) {
      VideoPicture* p = nullptr;
      ASSERT_EQ(TakeEncoderPicture(&p), 1);
      ASSERT_TRUE(p->planar());
      FillWhole(*p, 64 * 48, 32 * 24);
      taken.push_back(p);
    }
    // Larger planes from here on, with the smaller ones the helper has
    // stocked in the meantime.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetSizes(128 * 96, 64 * 48);
    for (int i = 0; i < 4; ++i) {
      VideoPicture* p = nullptr;
      ASSERT_EQ(TakeEncoderPicture(&p), 1);
      FillWhole(*p, 128 * 96, 64 * 48);
      taken.push_back(p);
    }
    StopEncoderPictureStock();
    EXPECT_EQ(ThreadCount(), threads) << "round " << round;
    for (VideoPicture*& p : taken) FreeVideoPicture(&p);
  }
  SetSizes(0, 0);
}
