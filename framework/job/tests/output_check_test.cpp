/*
 * Checks TestOutputPath against real files: an accepted path gives 1 and its absolute form, a
 * refused one gives -4, and neither may alter what is already on disk. SetUp builds a scratch
 * folder with a small source file and normalizes its path, and the tests pass that source along
 * with each output path.
 */
#include "job/output_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/job_words.h"
#include "probecommon/job_error.h"

namespace {

namespace fs = std::filesystem;

class OutputCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder,
    // which TearDown deletes whole.
    dir_ = fs::temp_directory_path() / ("output_check_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    source_path_ = (dir_ / "source.m2ts").string();
    Write(source_path_, "source bytes");
    ASSERT_EQ(NormalizeSourceSpec(source_path_.c_str(), &source_), 1);
    ResetJobWords();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Write(const std::string& path, const std::string& bytes) {
    // The unnamed stream closes at the end of this statement, so the bytes are written before the
    // caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int32_t Test(const std::string& path) {
    return TestOutputPath(path.c_str(), source_, full_, sizeof full_);
  }

  fs::path dir_;
  std::string source_path_;
  NormalizedSource source_;
  char full_[kFullPathCapacity] = {};
};

TEST_F(OutputCheck, AnExistingFileKeepsItsBytes) {
  const std::string out = (dir_ / "out.m2t").string();
  Write(out, "an earlier conversion");
  EXPECT_EQ(Test(out), 1);
  EXPECT_EQ(Read(out), "an earlier conversion");
  EXPECT_EQ(std::string(full_), fs::absolute(out).string());
}

TEST_F(OutputCheck, ANewFileIsNotLeftBehind) {
  const std::string out = (dir_ / "new.m2t").string();
  EXPECT_EQ(Test(out), 1);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(std::string(full_), fs::absolute(out).string());
}

TEST_F(OutputCheck, RefusedPaths) {
  fs::create_directories(dir_ / "folder");
  // The second entry spells the source through ".", so comparing the path strings alone would not
  // catch it.
  const std::string refused[] = {
      source_path_,
      (dir_ / "." / "source.m2ts").string(),
      (dir_ / "folder").string(),
      (dir_ / "missing" / "out.m2t").string(),
  };
  for (const std::string& path : refused) {
    // Cleared for each path, so the job result read below comes from this call and not from the
    // path before.
    ResetJobWords();
    EXPECT_EQ(Test(path), -4) << path;
    EXPECT_EQ(GetJobResult(), -4) << path;
  }
  EXPECT_EQ(Read(source_path_), "source bytes");
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

}  // namespace
