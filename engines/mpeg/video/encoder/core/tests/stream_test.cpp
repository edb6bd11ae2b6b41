// Streams of the encoder read back by the engine's own decoder.
#include <gtest/gtest.h>

#include "enc_util.h"
#include "stream_util.h"

namespace {

using namespace mvetest;

TEST(MveStream, SmokeIntraAndPredicted) {
  Source src;
  src.width = 176;
  src.height = 144;
  src.next = [](int n, Picture* p) { return n < 12 && synthetic(176, 144, 1, n, p); };
  mve_params p = base_params(176, 144, 1500000, 3, 6, 3);
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  RunResult run = encode(p, src, true);
  ASSERT_TRUE(run.initialized);
  EXPECT_EQ(run.error, 0);
  EXPECT_EQ(run.pictures.size(), 12u);
  mvdtest::decoded d = mvdtest::decode(run.stream);
  EXPECT_EQ(d.error, 0);
  ASSERT_EQ(d.pictures.size(), 12u);
}

}  // namespace
#include <fstream>
TEST(MveStream, DumpForManualCheck) {
  const char* out = getenv("MVE_DUMP");
  if (!out) GTEST_SKIP();
  int w = atoi(getenv("MVE_W")), h = atoi(getenv("MVE_H")), M = atoi(getenv("MVE_M"));
  bool prog = atoi(getenv("MVE_PROG"));
  int cf = getenv("MVE_CF") ? atoi(getenv("MVE_CF")) : 1;
  bool m1 = getenv("MVE_M1") != nullptr;
  Source src;
  src.next = [&](int n, Picture* p) { return n < 30 && synthetic(w, h, cf, n, p); };
  mve_params p = base_params(w, h, 8000000, 4, 15, M);
  mve_mpeg2_ext m2 = mpeg2_node(cf == 2 ? 6 : 4, w > 720 ? 4 : 8, prog, cf);
  if (!m1) p.ext = reinterpret_cast<ext_node*>(&m2);
  if (m1) p.frame_rate_code = 3, p.bit_rate = 1150000, p.aspect_ratio_code = 1;
  RunResult run = encode(p, src, true);
  std::ofstream(out, std::ios::binary).write((const char*)run.stream.data(), run.stream.size());
  mvdtest::decoded d = mvdtest::decode(run.stream);
  printf("pictures %zu decoded %zu err %d\n", run.pictures.size(), d.pictures.size(), d.error);
  for (size_t i = 0; i < d.pictures.size(); ++i) {
    int64_t pts = int64_t(i) * (m1 ? 1080000 : 900900);
    auto it = run.recon.find(pts);
    if (it == run.recon.end()) continue;
    Picture s;
    synthetic(w, h, cf, int(i), &s);
    double ps = mvdtest::psnr(s.y.data(), d.pictures[i].data(), s.y.size());
    printf("%zu type %d recon==dec %d psnr %.2f\n", i, d.types[i],
           memcmp(it->second.y.data(), d.pictures[i].data(), s.y.size()) == 0, ps);
  }
}
