#include "plat/named_mapping.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "named_object.h"

namespace plat {

namespace {

// Shared memory names are one namespace for the whole machine; the user
// and the runtime folder (which holds the matching lock file) are part of
// the name.
std::string shmNameFor(const char* kind, std::string_view name) {
  char head[64];
  std::snprintf(head, sizeof head, "/hdtk-%u-%08llx.%s.", static_cast<unsigned>(geteuid()),
                detail::nameHash(detail::runtimeFolder()) & 0xffffffffull, kind);
  return head + detail::safeObjectName(name);
}

}  // namespace

NamedMapping::NamedMapping() : file_(std::make_unique<detail::ObjectLockFile>()) {}

NamedMapping::~NamedMapping() { close(); }

bool NamedMapping::open(std::string_view name, size_t size) { return openKind("map", name, size); }

bool NamedMapping::openKind(const char* kind, std::string_view name, size_t size,
                            const void* initial, size_t initialSize) {
  close();
  error_.clear();
  existed_ = false;
  if (size == 0) {
    error_ = "a mapping needs a size";
    return false;
  }
  if (!file_->beginOpen(kind, name, &existed_)) {
    error_ = file_->error();
    return false;
  }
  // The guard is held from here to endOpen(): nobody else opens or removes
  // the memory meanwhile.
  shmName_ = shmNameFor(kind, name);
  auto fail = [&](const char* what) {
    error_ = std::string(what) + " " + shmName_ + ": " + std::strerror(errno);
    if (!existed_) shm_unlink(shmName_.c_str());
    file_->close();
    return false;
  };
  int fd = shm_open(shmName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot open");
  struct stat st;
  int rc = 0;
  if (!existed_) {
    // Whatever is there is left from a run that ended without closing:
    // cutting it to nothing first makes every byte zero.
    if (ftruncate(fd, 0) != 0) rc = errno;
  } else if (fstat(fd, &st) != 0) {
    rc = errno;
  }
  // Reserving the memory now turns a full memory file system into an error
  // here instead of a fault at the first touch of a page.
  if (rc == 0 && (!existed_ || static_cast<size_t>(st.st_size) < size))
    rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (rc != 0) {
    ::close(fd);
    errno = rc;
    return fail("cannot size");
  }
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int e = errno;
  ::close(fd);  // the mapping keeps the memory
  if (p == MAP_FAILED) {
    errno = e;
    return fail("cannot map");
  }
  data_ = p;
  size_ = size;
  if (!existed_ && initial) std::memcpy(p, initial, std::min(initialSize, size));
  file_->endOpen();
  return true;
}

void NamedMapping::close() {
  if (!file_->isOpen()) return;
  if (data_) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
  if (file_->beginCloseIsLast()) shm_unlink(shmName_.c_str());
  file_->close();
}

}  // namespace plat
