// The diagnostic output: modes, the overlay's row cursor, the bell, the
// bounded ring and whole lines from several threads.
#include "plat/dbg_out.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Screen {
  std::string text;
  int32_t y;
};
std::vector<Screen> g_screen;
// Takes no lock, so the test with several threads also relies on the sink being called by one
// thread at a time.
void capture(const char* text, int32_t y) { g_screen.push_back({text, y}); }

// Gives each test a fresh state with a tall screen and the capturing sink, and afterwards restores
// mode 0 with no sink, so that settings do not leak into the next test.
struct DbgOut : testing::Test {
  void SetUp() override {
    dbg_reset_for_test();
    dbg_set_screen_height(1080);
    dbg_set_screen_sink(capture);
    g_screen.clear();
  }
  void TearDown() override {
    dbg_set_screen_sink(nullptr);
    dbg_set_output_mode(0);
    dbg_reset_for_test();
  }
};

// Mode 0 writes to stdout, 1 to stderr and 2 to the screen sink; 5 and -1 lie outside these and
// must print nothing.
TEST_F(DbgOut, ModesChooseTheSink) {
  struct Case {
    int mode;
    const char* out;
    const char* err;
    size_t screen;
  } cases[] = {
      {0, "zero 0\n", "", 0}, {1, "", "one 1\n", 0}, {2, "", "", 1},
      {5, "", "", 0},         {-1, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    g_screen.clear();
    dbg_set_output_mode(c.mode);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dbg_printf("%s %d\n", c.mode == 0 ? "zero" : "one", c.mode > 1 ? 2 : c.mode);
    dbg_printf("%s", "");  // an empty message prints nothing in any mode
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(g_screen.size(), c.screen);
  }
}

TEST_F(DbgOut, CursorRunsDownAndWraps) {
  dbg_set_screen_height(100);  // limit 80
  for (int i = 0; i < 7; ++i) dbg_screen_printf("line %d\n", i);
  std::vector<int32_t> ys;
  for (const Screen& s : g_screen) ys.push_back(s.y);
  // Rows are 20 apart and the limit itself is still used: the fifth line lands on 80, the sixth
  // wraps to 0, and the seventh at 20 leaves the cursor at 40.
  EXPECT_EQ(ys, (std::vector<int32_t>{0, 20, 40, 60, 80, 0, 20}));
  // The newline ends the line and is not passed to the sink.
  EXPECT_EQ(g_screen[3].text, "line 3");
  EXPECT_EQ(dbg_screen_cursor(), 40);
}

TEST_F(DbgOut, BellOnlyOnTheFirstConsolePrint) {
  testing::internal::CaptureStdout();
  dbg_console_printf("first\n");
  dbg_console_printf("second\n");
  // The bell comes after the first message's newline; the second message adds none.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first\n\asecond\n");
}

TEST_F(DbgOut, MessagesLongerThanTheirBuffersAreCut) {
  const std::string huge(5000, 'q');
  dbg_screen_printf("%s", huge.c_str());
  ASSERT_EQ(g_screen.size(), 1u);
  // 2047 characters and a terminator make 2048 bytes. The cut message still counts as a finished
  // line, so "after" arrives as a line of its own.
  EXPECT_EQ(g_screen[0].text, std::string(2047, 'q'));
  dbg_screen_printf("after\n");
  ASSERT_EQ(g_screen.size(), 2u);
  EXPECT_EQ(g_screen[1].text, "after");

  testing::internal::CaptureStderr();
  dbg_message_box("%s", huge.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Message] " + std::string(259, 'q') + "\n");
}

// A sink that prints while a line is being handed out.
void printingSink(const char* text, int32_t y) {
  capture(text, y);
  // This inner print is expected on stderr and not back at the sink, which would otherwise call
  // itself without end.
  dbg_screen_printf("%s", std::string(1500, 'n').c_str());
}

TEST_F(DbgOut, ASinkThatPrintsLeavesTheRingWhole) {
  dbg_set_screen_sink(printingSink);
  testing::internal::CaptureStderr();
  // The four rounds print 4 * (603 + 1500) = 8412 characters. An inner print that overwrote the
  // line being handed out would show in the texts compared below.
  for (int i = 0; i < 4; ++i) dbg_screen_printf("%s %d\n", std::string(600, 'm').c_str(), i);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_screen.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(g_screen[i].text, std::string(600, 'm') + " " + std::to_string(i));
  EXPECT_EQ(err, std::string(4 * 1500, 'n'));
}

TEST_F(DbgOut, ThreadsGetWholeLinesExactlyOnce) {
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) dbg_screen_printf("thread %d line %d\n", t, i);
    });
  for (std::thread& w : workers) w.join();
  // Threads may interleave in any order, so lines are counted by their text. A total of 2400 with
  // each expected line seen once leaves no room for torn, lost or repeated ones.
  std::map<std::string, int> seen;
  for (const Screen& s : g_screen) ++seen[s.text];
  ASSERT_EQ(g_screen.size(), size_t(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      EXPECT_EQ(seen["thread " + std::to_string(t) + " line " + std::to_string(i)], 1);
}

}  // namespace
