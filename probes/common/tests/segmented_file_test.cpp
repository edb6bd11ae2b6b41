/*
 * Checks SegmentedFile, which presents one file or a group of files as a single byte stream with
 * 64-bit positions. Test files are filled from one pattern indexed by logical position, so a byte
 * read from the wrong place shows up wherever the segments join. Reads, skips and seeks all move
 * the same position, and a buffer holds bytes from one segment at a time. Opening gives the caller
 * a file that CloseSegmentedFile must release and set to null. Failures are returned and also
 * recorded in the job error word.
 */
#include "probecommon/segmented_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "test_files.h"

namespace {

using probetest::Group;
using probetest::patternByte;
using probetest::testFolder;
using probetest::writePatternFile;

class SegmentedFileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearJobError();
    dir_ = testFolder();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    ClearJobError();
  }

  // Files of the given sizes whose bytes continue one pattern.
  Group makeGroup(const std::vector<uint64_t>& sizes) {
    // Each part starts where the previous one ended: sizes 1000, 0 and 500 give starts 0, 1000 and
    // 1000.
    std::vector<std::string> paths;
    uint64_t start = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto path = dir_ / ("part" + std::to_string(i));
      writePatternFile(path, start, sizes[i]);
      start += sizes[i];
      paths.push_back(path.string());
    }
    return Group(paths);
  }

  void expectPattern(const std::vector<uint8_t>& bytes, uint64_t from) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      // A failed assertion leaves only this helper; the calling test carries on.
      ASSERT_EQ(bytes[i], patternByte(from + i)) << "at logical position " << from + i;
    }
  }

  std::filesystem::path dir_;
};

TEST_F(SegmentedFileRead, GroupReadsAsOneStreamWithoutMixingSegments) {
  Group group = makeGroup({1000, 0, 500});
  // The sizes cover a buffer far smaller than the 333-byte read, one larger than it, and one that
  // could hold the whole group.
  for (uint32_t bufferSize : {7u, 64u, 1000u, 65536u}) {
    SCOPED_TRACE(bufferSize);
    SegmentedFile* file = nullptr;
    ASSERT_EQ(OpenSegmentedFile(&file, group.get(), 1, bufferSize), 1);
    EXPECT_EQ(file->count, 3);
    std::vector<uint8_t> all;
    uint8_t chunk[333];
    for (;;) {
      uint32_t got = ReadFileBytes(file, chunk, sizeof chunk);
      all.insert(all.end(), chunk, chunk + got);
      // What the buffer holds lies inside one segment.
      if (file->available > 0) {
        // base is the logical position where the buffer begins, so adding the consumed and the
        // unread bytes gives the position just after its last byte.
        const uint64_t end = file->base + file->consumed + file->available;
        int holders = 0;
        for (int32_t i = 0; i < file->count; ++i) {
          const FileSegment& seg = file->segments[i];
          // The empty segment can never match, because its start and end are equal while the
          // buffer holds at least one byte. Exactly one holder is therefore expected.
          if (file->base >= seg.start && end <= seg.start + seg.size) ++holders;
        }
        EXPECT_EQ(holders, 1) << "buffer at " << file->base;
      }
      // A short read marks the end of the stream: four reads of 333 bytes leave 168 for the fifth.
      if (got < sizeof chunk) break;
    }
    EXPECT_EQ(all.size(), 1500u);
    expectPattern(all, 0);
    EXPECT_EQ(TellFile(file), 1500u);
    EXPECT_EQ(ReadFileBytes(file, chunk, 1), 0u);
    EXPECT_EQ(CloseSegmentedFile(&file), 1);
    EXPECT_EQ(file, nullptr);
  }
  EXPECT_EQ(GetJobResult(), 1);
}

TEST_F(SegmentedFileRead, SeeksInAGroup) {
  Group group = makeGroup({1000, 0, 500});
  SegmentedFile* file = nullptr;
  ASSERT_EQ(OpenSegmentedFile(&file, group.get(), 1, 256), 1);

  // Position 1,000 is the third file at its offset 0.
  EXPECT_EQ(SeekFile(file, 1000, 0), 1000);
  // The empty second file also starts at 1000, but it has no byte there, so the seek must pass
  // over it.
  EXPECT_EQ(file->current, 2);
  std::vector<uint8_t> bytes(10);
  ASSERT_EQ(ReadFileBytes(file, bytes.data(), 10), 10u);
  expectPattern(bytes, 1000);

  EXPECT_EQ(SeekFile(file, 0, 2), 1500);
  EXPECT_EQ(ReadFileBytes(file, bytes.data(), 1), 0u);
  // The last argument picks the origin: 0 for the start, 1 for the current position, 2 for the
  // end. Here 1500 - 1200 = 300.
  EXPECT_EQ(SeekFile(file, -1200, 1), 300);
  EXPECT_EQ(file->current, 0);

  // Reading on from the first file crosses into the third.
  bytes.resize(900);
  // 700 of these bytes come from the first file and 200 from the third.
  ASSERT_EQ(ReadFileBytes(file, bytes.data(), 900), 900u);
  expectPattern(bytes, 300);
  EXPECT_EQ(TellFile(file), 1200u);

  // Seeking to where the reader stands keeps the buffered bytes.
  const uint32_t available = file->available;
  const uint64_t base = file->base;
  EXPECT_GT(available, 0u);
  EXPECT_EQ(SeekFile(file, 1200, 0), 1200);
  EXPECT_EQ(file->available, available);
  EXPECT_EQ(file->base, base);

  EXPECT_EQ(SeekFile(file, -1, 0), -1);
  // 1500 - 1600 falls before the start, so the seek fails like the one to -1.
  EXPECT_EQ(SeekFile(file, -1600, 2), -1);
  EXPECT_EQ(GetJobResult(), -5);
  CloseSegmentedFile(&file);
}

TEST_F(SegmentedFileRead, GroupOfOneAndPlainPathReadTheFile) {
  Group one = makeGroup({300});
  const std::string path = (dir_ / "part0").string();
  for (int form = 0; form < 2; ++form) {
    SegmentedFile* file = nullptr;
    ResultCode opened = form == 0 ? OpenSegmentedFile(&file, one.get(), 1, 128)
                                  : OpenSegmentedFile(&file, path.c_str(), 1, 128);
    ASSERT_EQ(opened, 1);
    // A group of one is opened as a single file, with no segment table.
    EXPECT_EQ(file->count, 0);
    EXPECT_EQ(file->segments, nullptr);
    EXPECT_EQ(SeekFile(file, 0, 2), 300);
    EXPECT_EQ(SeekFile(file, 50, 0), 50);
    std::vector<uint8_t> bytes(400);
    // From position 50 only 250 of the 300 bytes are left, so the read is short without being an
    // error.
    ASSERT_EQ(ReadFileBytes(file, bytes.data(), 400), 250u);
    bytes.resize(250);
    expectPattern(bytes, 50);
    EXPECT_EQ(SkipFileBytes(file, 10), 0u);
    CloseSegmentedFile(&file);
  }
}

TEST_F(SegmentedFileRead, SkipCrossesSegments) {
  Group group = makeGroup({100, 200, 300});
  SegmentedFile* file = nullptr;
  ASSERT_EQ(OpenSegmentedFile(&file, group.get(), 1, 64), 1);
  // Position 250 is inside the second file, which covers 100 to 299, so the next 100 bytes run on
  // into the third. From 350, a skip of 1000 can move only the last 250.
  EXPECT_EQ(SkipFileBytes(file, 250), 250u);
  std::vector<uint8_t> bytes(100);
  ASSERT_EQ(ReadFileBytes(file, bytes.data(), 100), 100u);
  expectPattern(bytes, 250);
  EXPECT_EQ(SkipFileBytes(file, 1000), 250u);
  EXPECT_EQ(TellFile(file), 600u);
  CloseSegmentedFile(&file);
}

TEST_F(SegmentedFileRead, OpenFailuresAreReportedAndLeaveNothingOpen) {
  writePatternFile(dir_ / "a", 0, 10);
  const std::string a = (dir_ / "a").string();
  const std::string missing = (dir_ / "missing").string();
  struct Case {
    const char* what;
    std::vector<std::string> items;
    bool plain;
    int mode;
    ResultCode expected;
  };
  const Case cases[] = {
      {"missing plain file", {missing}, true, 1, -3},
      {"group of none", {}, false, 1, -3},
      {"group whose second file is missing", {a, missing, a}, false, 1, -3},
      {"group of one missing file", {missing}, false, 1, -3},
      {"folder as a plain file", {dir_.string()}, true, 1, -3},
      {"group with a folder", {a, dir_.string()}, false, 1, -3},
      {"group opened for writing", {a, a}, false, 2, -4},
      {"output in a missing folder", {(dir_ / "no" / "out").string()}, true, 2, -4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearJobError();
    // Counting open handles before and after shows whether a group that fails at a later file has
    // closed the earlier ones.
    const int handlesBefore = probetest::openHandleCount();
    int sentinel = 0;
    // The pointer starts out non-null, so the null found afterwards must have been written by the
    // failed open.
    SegmentedFile* file = reinterpret_cast<SegmentedFile*>(&sentinel);
    Group group(c.items);
    ResultCode result = c.plain ? OpenSegmentedFile(&file, c.items[0].c_str(), c.mode, 4096)
                                : OpenSegmentedFile(&file, group.get(), c.mode, 4096);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(GetJobResult(), c.expected);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(probetest::openHandleCount(), handlesBefore);
  }
  SegmentedFile* file = nullptr;
  // A null group counts as an input that cannot be opened, and closing a null file succeeds.
  EXPECT_EQ(OpenSegmentedFile(&file, static_cast<const SourceFileGroup*>(nullptr), 1, 4096), -3);
  EXPECT_EQ(CloseSegmentedFile(&file), 1);
}

TEST_F(SegmentedFileRead, ZeroLengthFileReadsNothing) {
  Group group = makeGroup({0, 0});
  const std::string path = (dir_ / "part0").string();
  SegmentedFile* single = nullptr;
  SegmentedFile* pair = nullptr;
  ASSERT_EQ(OpenSegmentedFile(&single, path.c_str(), 1, 65536), 1);
  ASSERT_EQ(OpenSegmentedFile(&pair, group.get(), 1, 65536), 1);
  for (SegmentedFile* file : {single, pair}) {
    uint8_t byte;
    EXPECT_EQ(ReadFileBytes(file, &byte, 1), 0u);
    EXPECT_EQ(TellFile(file), 0u);
    EXPECT_EQ(SeekFile(file, 0, 2), 0);
    // Seeking past the end is allowed and returns the position asked for; only targets before the
    // start are refused.
    EXPECT_EQ(SeekFile(file, 10, 0), 10);  // past the end: reads give nothing
    EXPECT_EQ(ReadFileBytes(file, &byte, 1), 0u);
  }
  EXPECT_EQ(CloseSegmentedFile(&single), 1);
  EXPECT_EQ(CloseSegmentedFile(&pair), 1);
  EXPECT_EQ(GetJobResult(), 1);
}

// Sparse files: the first segment ends just past 4 GiB.
TEST_F(SegmentedFileRead, GroupReadsPastFourGiB) {
  // Cut to 32 bits this size would be 3, so a narrow size or position anywhere in the path gives
  // wrong results at once.
  const uint64_t firstSize = (uint64_t{1} << 32) + 3;
  const auto first = dir_ / "big";
  const auto second = dir_ / "tail";
  {
    int fd = ::open(first.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file this way leaves a hole, so the test does not have to write 4 GiB.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(firstSize)), 0);
    // Real bytes around the 4 GiB mark and at the end; holes read as zero.
    std::vector<uint8_t> tail(70000);
    const uint64_t tailStart = firstSize - tail.size();
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = patternByte(tailStart + i);
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(tailStart)),
              static_cast<ssize_t>(tail.size()));
    ::close(fd);
  }
  writePatternFile(second, firstSize, 1000);
  Group group({first.string(), second.string()});

  SegmentedFile* file = nullptr;
  ASSERT_EQ(OpenSegmentedFile(&file, group.get(), 1, 65536), 1);
  EXPECT_EQ(file->segments[1].start, firstSize);
  EXPECT_EQ(SeekFile(file, 0, 2), static_cast<int64_t>(firstSize + 1000));

  // From below 4 GiB across the mark, the segment end and on to the end.
  const uint64_t from = firstSize - 60000;
  ASSERT_EQ(SeekFile(file, static_cast<int64_t>(from), 0), static_cast<int64_t>(from));
  std::vector<uint8_t> bytes(61000);
  ASSERT_EQ(ReadFileBytes(file, bytes.data(), 61000), 61000u);
  expectPattern(bytes, from);
  EXPECT_EQ(TellFile(file), firstSize + 1000);

  // Relative seek back into the second segment above 4 GiB.
  ASSERT_EQ(SeekFile(file, -500, 1), static_cast<int64_t>(firstSize + 500));
  // The position after the seek is 500 bytes into the second file, so current must be 1.
  EXPECT_EQ(file->current, 1);
  bytes.resize(500);
  ASSERT_EQ(ReadFileBytes(file, bytes.data(), 500), 500u);
  expectPattern(bytes, firstSize + 500);
  EXPECT_EQ(CloseSegmentedFile(&file), 1);

  // The same file alone, as a single file.
  ASSERT_EQ(OpenSegmentedFile(&file, first.c_str(), 1, 4096), 1);
  // Two bytes before the end is 2^32 + 1, so the single-file form must also seek with 64-bit
  // offsets.
  ASSERT_EQ(SeekFile(file, -2, 2), static_cast<int64_t>(firstSize - 2));
  bytes.resize(2);
  ASSERT_EQ(ReadFileBytes(file, bytes.data(), 10), 2u);
  expectPattern(bytes, firstSize - 2);
  EXPECT_EQ(CloseSegmentedFile(&file), 1);
  EXPECT_EQ(GetJobResult(), 1);
}

}  // namespace
