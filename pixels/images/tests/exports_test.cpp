// imagefiles.so exports its IMG_ functions and nothing else.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "hdtk_test/media.h"

TEST(ImagefilesExports, OnlyImgFunctions) {
  std::string out;
  ASSERT_EQ(
      hdtk_test::runCommand("nm -D --defined-only " HDTK_BINARY_DIR "/bin/imagefiles.so", &out), 0);
  std::istringstream lines(out);
  std::string address, kind, name;
  int exported = 0;
  while (lines >> address >> kind >> name) {
    EXPECT_EQ(name.rfind("IMG_", 0), 0u) << name;
    ++exported;
  }
  // The exact count fails on an added or lost export, and on empty nm output, for which the loop
  // above would check nothing.
  EXPECT_EQ(exported, 32);
}
