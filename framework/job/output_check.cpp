#include "job/output_check.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "probecommon/job_error.h"

namespace {

// The canonical form of a path whose last part need not exist yet.
std::string CanonicalPath(const char* path) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) != nullptr) return resolved;
  std::string whole(path);
  size_t slash = whole.rfind('/');
  std::string folder = slash == std::string::npos ? "." : whole.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (realpath(folder.c_str(), resolved) == nullptr) return {};
  return std::string(resolved) + "/" + name;
}

}  // namespace

bool IsSourceFile(const char* path, const NormalizedSource& source) {
  struct stat out;
  bool outExists = stat(path, &out) == 0;
  std::string outCanonical = CanonicalPath(path);
  for (uint32_t i = 0; i < source.fileCount(); ++i) {
    const char* file = source.file(i);
    if (file == nullptr) continue;
    struct stat in;
    if (outExists && stat(file, &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      return true;
    }
    if (!outCanonical.empty() && CanonicalPath(file) == outCanonical) return true;
  }
  return false;
}

int32_t TestOutputPath(const char* path, const NormalizedSource& source, char* fullPath,
                       size_t fullPathSize) {
  if (IsSourceFile(path, source)) return SetErrorCreateOutput();
  // Only ever a regular file (or a new one), never a device, pipe or folder
  // that happens to have the name.
  struct stat existing;
  const bool exists = lstat(path, &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return SetErrorCreateOutput();
  // An existing file keeps its bytes until the finished output replaces it.
  int fd = exists ? open(path, O_WRONLY | O_CLOEXEC)
                  : open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return SetErrorCreateOutput();
  close(fd);
  size_t length = GetFullPathName(path, fullPath, fullPathSize);
  if (!exists) unlink(path);
  return length != 0 ? 1 : SetErrorCreateOutput();
}
