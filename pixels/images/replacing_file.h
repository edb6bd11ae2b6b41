#pragma once
// A file written under a temporary name in the target's folder and renamed
// over the target only when every byte was written: a failed write (full
// disk, size limit) leaves any earlier file as it was and no partial one.
#include <cstddef>
#include <string>

namespace img {

class ReplacingFile {
 public:
  explicit ReplacingFile(const char* path);
  ~ReplacingFile();  // removes the temporary file unless committed
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool ok() const { return fd_ >= 0 && !failed_; }
  bool write(const void* data, size_t n);
  // Closes and renames into place; false (and nothing replaced) on failure.
  bool commit();

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  bool failed_ = false;
};

}  // namespace img
