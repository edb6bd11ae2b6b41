// The pool of encoder-picture records: blocks given back are taken again
// while it is open, at most the bound waits, and nothing is kept once it is
// closed.
#include "video/encoder_picture_pool.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLuma = 720 * 480, kChroma = 360 * 240;

// Whether any page of a block of the pool's picture size is still mapped
// (the planes and the line of room behind them).
bool Mapped(const uint8_t* block) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t bytes = kLuma + 2 * kChroma + 64;
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  for (size_t at = 0; at < bytes; at += page) {
    if (mincore(const_cast<uint8_t*>(block) + at, page, resident.data()) == 0) return true;
  }
  return false;
}

// Waits a bounded time for the pool's helper to unmap every block.
bool AllUnmapped(const std::vector<uint8_t*>& blocks) {
  for (int i = 0; i < 400; ++i) {
    bool any = false;
    for (const uint8_t* b : blocks) any = any || Mapped(b);
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class EncoderPicturePool : public ::testing::Test {
 protected:
  void SetUp() override {
    gEncoderLumaSize = kLuma;
    gEncoderChromaSize = kChroma;
  }
  static VideoPicture* Take() {
    VideoPicture* p = nullptr;
    EXPECT_EQ(TakeEncoderPicture(&p), 1);
    if (p == nullptr) return nullptr;
    // Every byte of each plane is writable and the planes do not overlap.
    std::memset(p->plane[0], 1, kLuma);
    std::memset(p->plane[1], 2, kChroma);
    std::memset(p->plane[2], 3, kChroma);
    EXPECT_EQ(p->plane[0][kLuma - 1], 1);
    EXPECT_EQ(p->plane[1][kChroma - 1], 2);
    EXPECT_TRUE(p->planar());
    return p;
  }
};

TEST_F(EncoderPicturePool, BlocksComeBackWithinTheBoundAndNoneOutliveTheClose) {
  // A bound above the stock, so that blocks are taken again past it.
  constexpr uint32_t kBound = kEncoderPoolStock + 8;
  OpenEncoderPicturePool(kBound);
  std::vector<VideoPicture*> many;
  std::set<uint8_t*> blocks;
  for (uint32_t i = 0; i < kBound + 4; ++i) {
    many.push_back(Take());
    blocks.insert(many.back()->plane[0]);
  }
  ASSERT_EQ(blocks.size(), kBound + 4);  // no block handed out twice
  for (VideoPicture*& p : many) FreeVideoPicture(&p);
  EXPECT_EQ(EncoderPicturePoolReady(), kBound);
  // Taken again down to the stock: no block is handed out twice, and the
  // stock stays (a block the helper was touching may come on top).
  constexpr uint32_t kAgain = kBound - kEncoderPoolStock;
  std::set<uint8_t*> again;
  for (uint32_t i = 0; i < kAgain; ++i) {
    many[i] = Take();
    again.insert(many[i]->plane[0]);
  }
  EXPECT_EQ(again.size(), kAgain);
  EXPECT_GE(EncoderPicturePoolReady(), kEncoderPoolStock);
  FreeVideoPicture(&many[0]);
  CloseEncoderPicturePool();
  EXPECT_EQ(EncoderPicturePoolReady(), 0u);
  // Given back after the close: freed, not kept (the leak checker sees any
  // block left behind).
  for (uint32_t i = 1; i < kAgain; ++i) FreeVideoPicture(&many[i]);
  EXPECT_EQ(EncoderPicturePoolReady(), 0u);
}

TEST_F(EncoderPicturePool, OpensNestAndTheHelperStocksTheSizeTaken) {
  VideoPicture* plain = Take();
  FreeVideoPicture(&plain);
  EXPECT_EQ(EncoderPicturePoolReady(), 0u);  // not open: not kept
  OpenEncoderPicturePool();
  OpenEncoderPicturePool(kEncoderPoolKept + 2);
  VideoPicture* p = Take();
  // The helper touches the stock ahead of the next takes.
  for (int i = 0; i < 400 && EncoderPicturePoolReady() < kEncoderPoolStock; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(EncoderPicturePoolReady(), kEncoderPoolStock);
  CloseEncoderPicturePool();  // one open left: still kept
  FreeVideoPicture(&p);
  EXPECT_GE(EncoderPicturePoolReady(), kEncoderPoolStock + 1);
  CloseEncoderPicturePool();
  EXPECT_EQ(EncoderPicturePoolReady(), 0u);
  CloseEncoderPicturePool();  // an extra close does nothing
}

// Once the stage has ended no block waits: those waiting and those given
// back later are unmapped (their pages go back to the system then, not at
// the close), and a take after the end is served and kept again as before.
TEST_F(EncoderPicturePool, AfterTheTakesEndTheBlocksGoBackToTheSystem) {
  OpenEncoderPicturePool();
  std::vector<VideoPicture*> many;
  for (uint32_t i = 0; i < kEncoderPoolStock + 4; ++i) many.push_back(Take());
  for (int i = 0; i < 400 && EncoderPicturePoolReady() < kEncoderPoolStock; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  VideoPicture* late = many.back();
  many.pop_back();
  std::vector<uint8_t*> waiting;
  for (VideoPicture*& p : many) {
    waiting.push_back(p->plane[0]);
    FreeVideoPicture(&p);
  }
  // All kept while the stage takes: far fewer than the bound.
  EXPECT_GE(EncoderPicturePoolReady(), kEncoderPoolStock + 3);
  EndEncoderPictureTakes();
  EXPECT_EQ(EncoderPicturePoolReady(), 0u);
  EXPECT_TRUE(AllUnmapped(waiting));
  // Given back after the end: not kept, unmapped, and no stock is made.
  uint8_t* lateBlock = late->plane[0];
  FreeVideoPicture(&late);
  EXPECT_TRUE(AllUnmapped({lateBlock}));
  EXPECT_EQ(EncoderPicturePoolReady(), 0u);
  // A take after the end: served, and its block kept when given back.
  VideoPicture* again = Take();
  uint8_t* againBlock = again->plane[0];
  FreeVideoPicture(&again);
  EXPECT_GE(EncoderPicturePoolReady(), 1u);
  CloseEncoderPicturePool();
  EXPECT_EQ(EncoderPicturePoolReady(), 0u);
  EXPECT_FALSE(Mapped(againBlock));
}

}  // namespace
