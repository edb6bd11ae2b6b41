// A source that lends its pictures: the encoder reads them where they are
// and must code exactly what it codes from its own copies, give every
// picture back once, and read none after giving it back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "enc_util.h"

namespace {

using namespace mvetest;

constexpr uint8_t kUnwritten = 0xA5;  // margins and gaps the source leaves
constexpr uint8_t kGivenBack = 0xEE;  // what a given-back picture reads as

struct LentPicture {
  std::vector<uint8_t> memory;
  uint8_t* planes[3] = {};
  size_t bytes[3] = {};
  int givenBack = 0;
};

struct Lender {
  std::mutex lock;
  std::vector<std::unique_ptr<LentPicture>> pictures;
  int outstanding = 0;
  int most = 0;
};

Lender* g_lender = nullptr;

uint8_t* Aligned(uint8_t* p) {
  return p + ((16 - (reinterpret_cast<uintptr_t>(p) & 15)) & 15);
}

// Each plane 16-byte aligned with 64 unwritten bytes after it, so that a
// read past a plane's end sees other bytes than the encoder's own planes
// hold there.
int32_t LendFn(mve_instance* inst, mve_planes* planes, void** held) {
  auto lent = std::make_unique<LentPicture>();
  lent->bytes[0] = size_t(inst->luma_stride) * size_t(inst->luma_rows);
  lent->bytes[1] = lent->bytes[2] = size_t(inst->chroma_stride) * size_t(inst->chroma_rows);
  lent->memory.assign(lent->bytes[0] + 2 * lent->bytes[1] + 3 * 64 + 16, kUnwritten);
  uint8_t* at = Aligned(lent->memory.data());
  for (int i = 0; i < 3; ++i) {
    lent->planes[i] = at;
    at += lent->bytes[i] + 64;
  }
  planes->y = lent->planes[0];
  planes->cb = lent->planes[1];
  planes->cr = lent->planes[2];
  // Filled as the copying source fills the encoder's own planes.
  if (!source_fn(inst, planes)) return 0;
  std::lock_guard<std::mutex> hold(g_lender->lock);
  *held = lent.get();
  g_lender->pictures.push_back(std::move(lent));
  g_lender->outstanding += 1;
  if (g_lender->outstanding > g_lender->most) g_lender->most = g_lender->outstanding;
  return 1;
}

void GiveBackFn(void* held) {
  auto* lent = static_cast<LentPicture*>(held);
  std::lock_guard<std::mutex> hold(g_lender->lock);
  lent->givenBack += 1;
  g_lender->outstanding -= 1;
  // Kept, but no longer the picture: a later read codes other samples.
  std::memset(lent->memory.data(), kGivenBack, lent->memory.size());
}

TEST(MveLentSource, CodesAsFromItsOwnCopiesAndGivesEachPictureBackOnce) {
  struct Case {
    const char* name;
    int w, h, cf;
    bool progressive;
    int preset;
    int pictures;
  };
  // Sizes that are not whole macroblocks leave margins the encoder fills in
  // the lent planes; more pictures than slots make it give pictures back
  // while it runs.
  const Case cases[] = {
      {"interlaced 4:2:0 preset 2", 700, 468, 1, false, 2, 20},
      {"interlaced 4:2:2 preset 10", 712, 476, 2, false, 10, 9},
      {"progressive 4:2:0 preset 1", 698, 468, 1, true, 1, 20},
  };
  constexpr int kN = 6;
  for (const Case& c : cases) {
    Source src{c.w,
               c.h,
               c.cf,
               [&](int n, Picture* out) {
                 return n < c.pictures && interlaced_synthetic(c.w, c.h, c.cf, n, out);
               },
               {}};
    mve_mpeg2_ext m2 = mpeg2_node(c.cf == 1 ? 4 : 1, 8, c.progressive, c.cf);
    auto params = [&] {
      mve_params p = base_params(c.w, c.h, 8000000, 3, kN, 3);
      p.preset = c.preset;
      p.ext = reinterpret_cast<ext_node*>(&m2);
      return p;
    };
    const RunResult copied = encode(params(), src, true);

    Lender lender;
    g_lender = &lender;
    mve_lent_source_ext node{mve_tag_lent_source, reinterpret_cast<ext_node*>(&m2), LendFn,
                             GiveBackFn};
    mve_params p = params();
    p.ext = reinterpret_cast<ext_node*>(&node);
    const RunResult lent = encode(p, src, true);
    g_lender = nullptr;

    ASSERT_EQ(copied.error, 0) << c.name;
    ASSERT_EQ(copied.pictures.size(), size_t(c.pictures)) << c.name;
    EXPECT_EQ(lent.error, 0) << c.name;
    EXPECT_TRUE(lent.stream == copied.stream) << c.name;
    ASSERT_EQ(lent.recon.size(), copied.recon.size()) << c.name;
    for (const auto& [pts, pic] : copied.recon)
      EXPECT_TRUE(recon_planes(lent, pts) == recon_planes(copied, pts)) << c.name << " " << pts;
    ASSERT_EQ(lender.pictures.size(), size_t(c.pictures)) << c.name;
    for (size_t i = 0; i < lender.pictures.size(); ++i)
      EXPECT_EQ(lender.pictures[i]->givenBack, 1) << c.name << " picture " << i;
    EXPECT_EQ(lender.outstanding, 0) << c.name;
    // Held no longer than the encoder's own slots would hold them: one
    // picture a slot, and the one that takes a slot before the slot's
    // picture goes back.
    EXPECT_LE(lender.most, 2 * kN + 3) << c.name;
  }
}

}  // namespace
