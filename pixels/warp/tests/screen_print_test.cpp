// warpmap's screen print: line assembly at width 70, whatever the mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_screen_print.h"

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

}  // namespace
