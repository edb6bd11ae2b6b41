/*
 * Checks cachedFile against a real folder: that a successful maker runs once and its result is
 * reused, and that a failing one leaves neither the file nor its temporary.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hdtk_test/media.h"

namespace fs = std::filesystem;

namespace {

// A folder of this process, so that parallel runs never share a cache entry.
fs::path scratch() {
  fs::path dir = hdtk_test::mediaDir() / ("cached_file_test." + std::to_string(getpid()));
  // Clears what an earlier process with the same id may have left; the folder itself is not
  // created here, so cachedFile has to do it.
  fs::remove_all(dir);
  return dir;
}

TEST(CachedFile, MakesOnceUnderATemporaryNameWithTheExtension) {
  const fs::path dir = scratch();
  const fs::path file = dir / "sub" / "clip.m2v";
  int calls = 0;
  auto make = [&](const fs::path& tmp) {
    ++calls;
    EXPECT_EQ(tmp.extension(), ".m2v");
    EXPECT_NE(tmp, file);
    EXPECT_TRUE(fs::is_directory(tmp.parent_path()));
    hdtk_test::writeFileAtomic(tmp, {1, 2, 3});
    return true;
  };
  EXPECT_EQ(hdtk_test::cachedFile(file, make), file);
  EXPECT_EQ(hdtk_test::cachedFile(file, make), file);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(hdtk_test::readFile(file), (std::vector<uint8_t>{1, 2, 3}));
  // One entry means that the temporary was renamed, not copied.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);
  fs::remove_all(dir);
}

TEST(CachedFile, AFailedMakeLeavesNothingBehind) {
  const fs::path dir = scratch();
  const fs::path file = dir / "broken.ts";
  auto fail = [&](const fs::path& tmp) {
    hdtk_test::writeFileAtomic(tmp, {0x47});  // half made, then the tool fails
    return false;
  };
  EXPECT_TRUE(hdtk_test::cachedFile(file, fail).empty());
  EXPECT_FALSE(fs::exists(file));
  // The folder exists although making failed, because cachedFile creates it before it calls the
  // maker.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 0);
  fs::remove_all(dir);
}

}  // namespace
