#include "common/source_normalize.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A group record with room for n item pointers.
struct Group {
  explicit Group(uint16_t n) : storage(new (std::align_val_t(8)) unsigned char[8 + 8 * n]()) {
    g()->count = n;
  }
  ~Group() { ::operator delete[](storage, std::align_val_t(8)); }
  SourceFileGroup* g() { return reinterpret_cast<SourceFileGroup*>(storage); }
  unsigned char* storage;
};

std::string Cwd() {
  char buf[4096];
  EXPECT_NE(getcwd(buf, sizeof buf), nullptr);
  return buf;
}

TEST(FullPathTest, MakesPathsAbsoluteAndClean) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"/a/b/c.ts", "/a/b/c.ts"},    {"/a//b/./c.ts", "/a/b/c.ts"},
      {"/a/b/../c.ts", "/a/c.ts"},   {"/../x", "/x"},
      {"rel.ts", Cwd() + "/rel.ts"}, {"./d/../rel.ts", Cwd() + "/rel.ts"},
  };
  for (const Case& c : cases) {
    char out[kFullPathCapacity];
    ASSERT_EQ(GetFullPathName(c.in, out, sizeof out), c.out.size()) << c.in;
    EXPECT_EQ(std::string(out), c.out);
  }
  char small[8];
  EXPECT_EQ(GetFullPathName("/a/b/c/d/e", small, sizeof small), 0u);
  EXPECT_EQ(GetFullPathName("", small, sizeof small), 0u);
}

TEST(NormalizeSourceSpecTest, PathsAndGroups) {
  NormalizedSource out;
  ASSERT_EQ(NormalizeSourceSpec("/media/x/../clip.m2t", &out), 1);
  EXPECT_TRUE(out.isPath());
  EXPECT_STREQ(out.path(), "/media/clip.m2t");

  Group one(1);
  one.g()->items[0] = "/media/./one.ts";
  ASSERT_EQ(NormalizeSourceSpec(one.g(), &out), 1);
  EXPECT_STREQ(out.path(), "/media/one.ts");

  Group three(3);
  const char* names[3] = {"a.ts", "b.ts", "c.ts"};
  for (int i = 0; i < 3; ++i) three.g()->items[i] = names[i];
  ASSERT_EQ(NormalizeSourceSpec(three.g(), &out), 1);
  EXPECT_FALSE(out.isPath());
  ASSERT_EQ(out.fileCount(), 3u);
  EXPECT_EQ(out.file(2), names[2]);  // the caller's strings, unchanged

  Group sixtyFour(64);
  for (int i = 0; i < 64; ++i) sixtyFour.g()->items[i] = "s.ts";
  EXPECT_EQ(NormalizeSourceSpec(sixtyFour.g(), &out), 1);
  EXPECT_EQ(out.fileCount(), 64u);

  Group none(0), tooMany(65);
  EXPECT_EQ(NormalizeSourceSpec(none.g(), &out), 0);
  EXPECT_EQ(NormalizeSourceSpec(tooMany.g(), &out), 0);
  EXPECT_EQ(NormalizeSourceSpec(nullptr, &out), 0);
}

}  // namespace
