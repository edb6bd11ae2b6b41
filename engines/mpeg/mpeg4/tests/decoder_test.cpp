#include <gtest/gtest.h>

#include "mpeg4/v4d.h"

TEST(V4d, NullArguments) {
  v4d_deinitialize(nullptr);
  v4c_release(nullptr);
  EXPECT_EQ(v4d_decode(nullptr), 0);
}
