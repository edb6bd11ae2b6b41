#include <gtest/gtest.h>

#include "reader/reader_state.h"

namespace {

constexpr int64_t kWrap = int64_t(1) << 33;

TEST(StampUnwrap, StreamsCrossing2To33KeepOrderAndDistance) {
  std::atomic<int64_t> anchor{-1};
  StampUnwrapper video, audio;
  // Video starts just before the wrap; audio's first stamp is already past it.
  EXPECT_EQ(video.unwrap(kWrap - 3600, anchor), kWrap - 3600);
  EXPECT_EQ(audio.unwrap(1000, anchor), kWrap + 1000);
  EXPECT_EQ(video.unwrap(kWrap - 1, anchor), kWrap - 1);
  EXPECT_EQ(video.unwrap(3599, anchor), kWrap + 3599);
  // B pictures a little earlier than the last stamp stay earlier.
  EXPECT_EQ(video.unwrap(kWrap - 100, anchor), kWrap - 100);
  EXPECT_EQ(video.unwrap(7200, anchor), kWrap + 7200);
  EXPECT_EQ(audio.unwrap(2920, anchor), kWrap + 2920);
  EXPECT_EQ(video.unwrap(-1, anchor), -1);  // absent stays absent
}

TEST(StampUnwrap, StampsWithoutWrapPassUnchanged) {
  std::atomic<int64_t> anchor{-1};
  StampUnwrapper s;
  for (int64_t v : {126000, 129600, 122400, 133200}) EXPECT_EQ(s.unwrap(v, anchor), v);
}

}  // namespace
