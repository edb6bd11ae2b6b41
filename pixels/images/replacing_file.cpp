/*
 * Writes go to a temporary file, and commit() renames it over the target. The constructor reports
 * failure only through ok(), and after one failed write each later write and the commit are
 * refused. fd_ and temporary_ record what is still to be cleaned up, and the destructor acts on
 * them.
 */
#include "replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace img {
namespace {

std::atomic<unsigned> sequence{0};

}  // namespace

ReplacingFile::ReplacingFile(const char* path) {
  if (!path || !*path) return;
  path_ = path;
  const size_t slash = path_.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (name.empty()) return;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    char tail[48];
    std::snprintf(tail, sizeof tail, ".%ld.%u.tmp", long(getpid()), sequence.fetch_add(1));
    // "out/a.tga" becomes "out/.a.tga.<pid>.<number>.tmp".
    temporary_ = folder + "." + name + tail;
    // O_EXCL turns a name already taken into EEXIST, which leads to the next number; other errors
    // end the attempts.
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) temporary_.clear();
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool ReplacingFile::write(const void* data, size_t n) {
  if (!ok()) return false;
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t done = ::write(fd_, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      failed_ = true;
      return false;
    }
    p += done;
    n -= size_t(done);
  }
  return true;
}

bool ReplacingFile::commit() {
  if (!ok()) return false;
  const int fd = fd_;
  // Cleared before closing so that the destructor cannot close the descriptor again.
  fd_ = -1;
  if (::close(fd) != 0 || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    failed_ = true;
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace img
