#include "job/partial_output.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "probecommon/job_error.h"

namespace {

// Told apart from every other job of this process and of processes beside.
std::atomic<uint32_t> gPartialSerial{0};
// Of the final name in the temporary one: room is left for the rest within
// the usual 255-byte limit of a name.
constexpr size_t kKeptNameBytes = 200;

}  // namespace

PartialOutput::~PartialOutput() { Discard(); }

int32_t PartialOutput::Create(const char* finalPath, char* name, size_t nameSize) {
  Discard();
  // A hidden name in the output's folder (a rename never crosses file
  // systems), made of the final name cut short enough for any name limit.
  const std::string whole(finalPath);
  const size_t slash = whole.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : whole.substr(0, slash + 1);
  const std::string base = whole.substr(folder.size()).substr(0, kKeptNameBytes);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%ld-%u.part", static_cast<long>(getpid()),
                  gPartialSerial.fetch_add(1));
    std::string path = folder + "." + base + tail;
    if (path.size() + 1 > nameSize) return SetErrorCreateOutput();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return SetErrorCreateOutput();
    }
    ::close(fd);
    std::memcpy(name, path.c_str(), path.size() + 1);
    final_ = finalPath;
    partial_ = std::move(path);
    return 1;
  }
  return SetErrorCreateOutput();
}

int32_t PartialOutput::Commit() {
  if (partial_.empty()) return SetErrorCreateOutput();
  // The bytes reach the disk before the name does: a machine that stops
  // right after the rename still shows a whole file or none.
  int fd = ::open(partial_.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || ::rename(partial_.c_str(), final_.c_str()) != 0) {
    Discard();
    return SetErrorCreateOutput();
  }
  partial_.clear();
  return 1;
}

int32_t PartialOutput::Truncate() {
  if (partial_.empty() || ::truncate(partial_.c_str(), 0) != 0) return SetErrorCreateOutput();
  return 1;
}

void PartialOutput::Discard() {
  if (!partial_.empty()) ::unlink(partial_.c_str());
  partial_.clear();
}
