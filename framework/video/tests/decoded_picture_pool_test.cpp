// The pool of decoded-picture records: blocks given back are taken again,
// the helper stocks blocks ahead while the pool is open, and nothing is
// kept or left running once it is closed.
#include "video/decoded_picture_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLuma = 1440 * 1088, kChroma = 720 * 544;

VideoPicture* Take(uint32_t luma = kLuma, uint32_t chroma = kChroma) {
  VideoPicture* p = nullptr;
  EXPECT_EQ(TakeDecodedPicture(&p, luma, chroma), 1);
  if (p == nullptr) return nullptr;
  // Every byte of each plane is writable and the planes do not overlap.
  std::memset(p->plane[0], 1, luma);
  std::memset(p->plane[1], 2, chroma);
  std::memset(p->plane[2], 3, chroma);
  EXPECT_EQ(p->plane[0][luma - 1], 1);
  EXPECT_EQ(p->plane[1][chroma - 1], 2);
  EXPECT_TRUE(p->planar());
  return p;
}

bool WaitForReady(uint32_t n) {
  for (int i = 0; i < 400 && DecodedPicturePoolReady() < n; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return DecodedPicturePoolReady() >= n;
}

TEST(DecodedPicturePool, GivenBackBlocksAreTakenAgainWhileOpen) {
  OpenDecodedPicturePool();
  VideoPicture* a = Take();
  // The helper stocks blocks of the size taken.
  EXPECT_TRUE(WaitForReady(kDecodedPoolStock));
  uint8_t* block = a->plane[0];
  FreeVideoPicture(&a);
  EXPECT_EQ(a, nullptr);
  VideoPicture* b = Take();
  EXPECT_EQ(b->plane[0], block);  // the last one given back comes first
  // More given back than the pool keeps: the rest are freed.
  std::vector<VideoPicture*> many;
  for (uint32_t i = 0; i < kDecodedPoolKept + 4; ++i) many.push_back(Take());
  for (VideoPicture*& p : many) FreeVideoPicture(&p);
  EXPECT_EQ(DecodedPicturePoolReady(), kDecodedPoolKept);
  CloseDecodedPicturePool();
  EXPECT_EQ(DecodedPicturePoolReady(), 0u);
  // Given back after the close: freed, not kept.
  FreeVideoPicture(&b);
  EXPECT_EQ(DecodedPicturePoolReady(), 0u);
}

TEST(DecodedPicturePool, ANewSizeDropsTheBlocksOfTheOld) {
  OpenDecodedPicturePool();
  VideoPicture* small = Take(64 * 48, 32 * 24);
  ASSERT_TRUE(WaitForReady(1));
  VideoPicture* big = Take();  // every block now has the big size
  FreeVideoPicture(&small);    // an old size is not kept
  std::vector<VideoPicture*> taken;
  for (uint32_t i = 0; i < kDecodedPoolStock + 2; ++i) taken.push_back(Take());
  for (VideoPicture*& p : taken) FreeVideoPicture(&p);
  FreeVideoPicture(&big);
  CloseDecodedPicturePool();
}

TEST(DecodedPicturePool, OpensNestAndWithoutAnOpenRecordsArePlain) {
  VideoPicture* plain = Take();
  FreeVideoPicture(&plain);
  EXPECT_EQ(DecodedPicturePoolReady(), 0u);
  OpenDecodedPicturePool();
  OpenDecodedPicturePool();
  VideoPicture* p = Take();
  CloseDecodedPicturePool();  // one open left: still kept
  FreeVideoPicture(&p);
  EXPECT_GE(DecodedPicturePoolReady(), 1u);
  CloseDecodedPicturePool();
  EXPECT_EQ(DecodedPicturePoolReady(), 0u);
  CloseDecodedPicturePool();  // an extra close does nothing
}

TEST(DecodedPicturePool, TakesAndGiveBacksFromManyThreads) {
  OpenDecodedPicturePool();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 40; ++i) {
        VideoPicture* p = nullptr;
        ASSERT_EQ(TakeDecodedPicture(&p, 4096, 1024), 1);
        p->plane[2][1023] = 7;
        FreeVideoPicture(&p);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  CloseDecodedPicturePool();
  EXPECT_EQ(DecodedPicturePoolReady(), 0u);
}

// What an open asks to keep bounds the blocks given back; never below the
// stock; nested opens keep the largest asked.
TEST(DecodedPicturePool, AnOpenBoundsTheBlocksKept) {
  struct Case {
    uint32_t first, second;  // 0: no second open
    uint32_t kept;
  };
  const Case cases[] = {
      {kDecodedPoolStock, 0, kDecodedPoolStock},
      {kDecodedPoolStock + 4, 0, kDecodedPoolStock + 4},
      {1, 0, kDecodedPoolStock},
      {kDecodedPoolStock, kDecodedPoolKept, kDecodedPoolKept},
      {kDecodedPoolKept, kDecodedPoolStock, kDecodedPoolKept},
  };
  for (const Case& c : cases) {
    OpenDecodedPicturePool(c.first);
    if (c.second != 0) OpenDecodedPicturePool(c.second);
    std::vector<VideoPicture*> many;
    for (uint32_t i = 0; i < kDecodedPoolKept + 4; ++i) many.push_back(Take(4096, 1024));
    for (VideoPicture*& p : many) FreeVideoPicture(&p);
    EXPECT_EQ(DecodedPicturePoolReady(), c.kept) << c.first << " " << c.second;
    if (c.second != 0) CloseDecodedPicturePool();
    CloseDecodedPicturePool();
    EXPECT_EQ(DecodedPicturePoolReady(), 0u);
  }
}

}  // namespace
