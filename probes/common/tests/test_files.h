/*
 * Gives the tests a clean folder each, files whose content follows from position alone, group
 * records and a count of open descriptors. A test can write slices of one long pattern with
 * writePatternFile and check what it reads back against patternByte, without keeping a copy.
 */
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "probecommon/segmented_file.h"

namespace probetest {

// A fresh folder for one test inside the build tree.
inline std::filesystem::path testFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterised tests have '/' in their names, which would otherwise create nested folders.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  auto dir = std::filesystem::path(HDTK_BINARY_DIR) / "testdata" / "probecommon" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The byte every test file holds at logical position pos.
inline uint8_t patternByte(uint64_t pos) {
  // The shifts keep the pattern from repeating every 256 bytes: position 0 gives 0, 256 gives 1,
  // and positions 4 GiB apart differ too.
  return static_cast<uint8_t>((pos * 131) ^ (pos >> 8) ^ (pos >> 32));
}

inline void writePatternFile(const std::filesystem::path& path, uint64_t start, uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t i = 0; i < size; ++i) out.put(static_cast<char>(patternByte(start + i)));
}

// Builds a group record over the given paths (kept alive by the object).
class Group {
 public:
  explicit Group(const std::vector<std::string>& paths) : paths_(paths) {
    storage_.resize(sizeof(SourceFileGroup) + paths_.size() * sizeof(const char*));
    record_ = reinterpret_cast<SourceFileGroup*>(storage_.data());
    record_->marker = 0;
    record_->kind = 0;
    record_->count = static_cast<uint16_t>(paths_.size());
    // The items point into paths_, so the record is valid only while this object lives.
    for (size_t i = 0; i < paths_.size(); ++i) record_->items[i] = paths_[i].c_str();
  }
  const SourceFileGroup* get() const { return record_; }

 private:
  std::vector<std::string> paths_;
  std::vector<unsigned char> storage_;
  SourceFileGroup* record_;
};

// The count includes ".", ".." and the descriptor opendir itself uses, so only the difference
// between two calls is meaningful.
inline int openHandleCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

}  // namespace probetest
