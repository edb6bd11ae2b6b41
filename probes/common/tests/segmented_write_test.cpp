#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "hdtk_test/media.h"
#include "probecommon/segmented_file.h"
#include "test_files.h"

namespace {

using probetest::patternByte;

class SegmentedFileWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearJobError();
    dir_ = probetest::testFolder();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ClearJobError();
  }

  static std::vector<uint8_t> pattern(uint64_t from, size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = patternByte(from + i);
    return bytes;
  }

  static std::vector<uint8_t> readAll(const std::filesystem::path& path) {
    return hdtk_test::readFile(path);
  }

  std::filesystem::path dir_;
};

TEST_F(SegmentedFileWrite, WritesASingleFileThroughTheBuffer) {
  const auto path = dir_ / "out.bin";
  SegmentedFile* file = nullptr;
  ASSERT_EQ(OpenSegmentedFile(&file, path.c_str(), kSegmentedFileWrite, 100), 1);
  const std::vector<uint8_t> bytes = pattern(0, 1234);
  size_t at = 0;
  for (size_t piece : {0, 1, 99, 100, 250, 784}) {
    EXPECT_EQ(WriteFileBytes(file, bytes.data() + at, static_cast<uint32_t>(piece)), piece);
    at += piece;
    EXPECT_EQ(TellFile(file), at);
  }
  ASSERT_EQ(at, bytes.size());
  EXPECT_EQ(CloseSegmentedFile(&file), 1);
  EXPECT_EQ(readAll(path), bytes);
  EXPECT_EQ(GetJobResult(), 1);
}

TEST_F(SegmentedFileWrite, SeekRewritesEarlierBytes) {
  const auto path = dir_ / "out.bin";
  SegmentedFile* file = nullptr;
  ASSERT_EQ(OpenSegmentedFile(&file, path.c_str(), kSegmentedFileWrite, 64), 1);
  std::vector<uint8_t> bytes = pattern(0, 300);
  ASSERT_EQ(WriteFileBytes(file, bytes.data(), 300), 300u);
  // A header patched after the body, as writers of container files do.
  const uint8_t patch[4] = {1, 2, 3, 4};
  EXPECT_EQ(SeekFile(file, 10, 0), 10);
  ASSERT_EQ(WriteFileBytes(file, patch, 4), 4u);
  EXPECT_EQ(SeekFile(file, 0, 2), 300);
  ASSERT_EQ(WriteFileBytes(file, patch, 2), 2u);
  EXPECT_EQ(CloseSegmentedFile(&file), 1);
  std::copy(patch, patch + 4, bytes.begin() + 10);
  bytes.push_back(1);
  bytes.push_back(2);
  EXPECT_EQ(readAll(path), bytes);
}

// A device that is always full: every write fails.
TEST_F(SegmentedFileWrite, FullDiskIsReportedByCloseAndRefusesLaterWrites) {
  // Opening for writing creates a missing file: never make a plain file in
  // /dev on a machine that lacks the device.
  struct stat st {};
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full here";
  SegmentedFile* file = nullptr;
  ASSERT_EQ(OpenSegmentedFile(&file, "/dev/full", kSegmentedFileWrite, 64), 1);
  const std::vector<uint8_t> bytes = pattern(0, 200);
  // The first 64 bytes fit the buffer; writing it out fails.
  EXPECT_EQ(WriteFileBytes(file, bytes.data(), 200), 64u);
  EXPECT_EQ(GetJobResult(), -6);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WriteFileBytes(file, bytes.data(), 200), 0u);
    EXPECT_LE(file->consumed, file->buffer_size);
  }
  EXPECT_EQ(FlushFileBuffer(file), -6);
  EXPECT_EQ(SeekFile(file, 0, 0), -1);
  EXPECT_EQ(CloseSegmentedFile(&file), -6);
  EXPECT_EQ(file, nullptr);

  // Bytes still pending at close are reported too.
  ClearJobError();
  ASSERT_EQ(OpenSegmentedFile(&file, "/dev/full", kSegmentedFileWrite, 64), 1);
  EXPECT_EQ(WriteFileBytes(file, bytes.data(), 10), 10u);
  EXPECT_EQ(CloseSegmentedFile(&file), -6);
  EXPECT_EQ(GetJobResult(), -6);
}

// A file size limit stands for a disk that fills up part way: writes succeed
// up to the limit, then come up short. The child reports through its exit
// code which check failed.
TEST_F(SegmentedFileWrite, DiskFillingUpMidwayKeepsTheFailure) {
  const auto path = dir_ / "limited.bin";
  constexpr rlim_t kLimit = 10000;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = kLimit;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    ClearJobError();
    SegmentedFile* file = nullptr;
    if (OpenSegmentedFile(&file, path.c_str(), kSegmentedFileWrite, 4096) != 1) _exit(11);
    const std::vector<uint8_t> bytes = pattern(0, 4000);
    uint64_t taken = 0;
    int shortWrites = 0;
    for (int i = 0; i < 8; ++i) {
      uint32_t got = WriteFileBytes(file, bytes.data(), 4000);
      taken += got;
      if (got < 4000) ++shortWrites;
    }
    if (shortWrites == 0 || taken >= 32000) _exit(12);
    if (GetJobResult() != -6) _exit(13);
    // Room again: the file stays refused, so no buffer is written twice or
    // after a gap.
    limit.rlim_cur = hard;
    setrlimit(RLIMIT_FSIZE, &limit);
    if (WriteFileBytes(file, bytes.data(), 10) != 0) _exit(14);
    if (file->consumed > file->buffer_size) _exit(15);
    if (CloseSegmentedFile(&file) != -6) _exit(16);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // What reached the file is a clean prefix of what was written.
  const std::vector<uint8_t> written = readAll(path);
  EXPECT_LE(written.size(), kLimit);
  const std::vector<uint8_t> chunk = pattern(0, 4000);
  for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], chunk[i % 4000]) << i;
}

}  // namespace
