// warpmap's screen print: line assembly at width 70, whatever the mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "map_screen_print.h"
#include "quad/roll.h"

namespace {

std::vector<std::string> g_lines;
void capture(const char* text, int32_t) { g_lines.push_back(text); }

TEST(MapScreenPrint, JoinsMessagesAndPassesLongRunsWhole) {
  dbg_reset_for_test();
  dbg_set_screen_sink(capture);
  dbg_set_output_mode(5);  // the screen print ignores the mode
  warp::map_screen_print("a");
  EXPECT_TRUE(g_lines.empty());
  warp::map_screen_print("b\n");
  EXPECT_EQ(g_lines, std::vector<std::string>{"ab"});

  g_lines.clear();
  warp::map_screen_print("%s", std::string(65, 'x').c_str());
  EXPECT_TRUE(g_lines.empty());  // below the width: held
  warp::map_screen_print("%s", std::string(10, 'y').c_str());
  EXPECT_EQ(g_lines, std::vector<std::string>{std::string(65, 'x') + std::string(10, 'y')});

  g_lines.clear();
  dbg_reset_for_test();
  warp::map_screen_print("%s", std::string(75, 'z').c_str());
  EXPECT_EQ(g_lines, std::vector<std::string>{std::string(75, 'z')});
  dbg_set_screen_sink(nullptr);
  dbg_set_output_mode(0);
}

// The module keeps its own diagnostic state: a host hooks it through the
// export, and roll's refusal arrives there.
TEST(MapScreenPrint, HostSinkOfTheModule) {
  g_lines.clear();
  map_screen_set_sink(capture);
  std::vector<uint8_t> src(16 * 4 * 2), dst(16 * 2 * 2);
  map_image s{};
  s.width = 16, s.height = 2, s.format = MAP_FORMAT_YUVQ, s.pixels = src.data(), s.pitch = 64;
  map_image d{};
  d.width = 16, d.height = 2, d.format = MAP_FORMAT_W210, d.pixels = dst.data(), d.pitch = 64;
  const map_image* tiles[] = {&s};
  roll_rectangle(&d, tiles, 1, 0.0, 0, 0, 1);
  map_screen_set_sink(nullptr);
  EXPECT_EQ(g_lines,
            std::vector<std::string>{"roll:yuvq+alpha to w210 operation is not supported"});
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
