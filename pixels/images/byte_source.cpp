/*
 * Implements all-or-nothing reads at an offset for memory and files, and a sequential cursor over
 * either. The cursor checks the remaining size first, then serves small reads from its buffer and
 * passes large ones to the source.
 */
#include "byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace img {

bool MemorySource::readAt(uint64_t offset, void* dst, size_t n) {
  // Written as a subtraction because offset + n could wrap.
  if (offset > size_ || n > size_ - offset) return false;
  if (n) std::memcpy(dst, data_ + offset, n);
  return true;
}

FileSource::FileSource(const char* path) {
  if (!path) return;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  // Directories, pipes and devices are refused, leaving fd_ at -1.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = uint64_t(st.st_size);
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileSource::readAt(uint64_t offset, void* dst, size_t n) {
  if (fd_ < 0) return false;
  auto* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    ssize_t got = ::pread(fd_, out, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    // pread may deliver less than asked, hence the loop; 0 means the file ended early.
    if (got <= 0) return false;
    out += got;
    offset += uint64_t(got);
    n -= size_t(got);
  }
  return true;
}

bool StreamCursor::skip(uint64_t n) {
  if (n > remaining()) return false;
  position_ += n;
  return true;
}

bool StreamCursor::read(void* dst, size_t n) {
  if (n > remaining()) return false;
  auto* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    // seek() only moves position_, so a target still inside the buffer needs no new read.
    if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_) {
      size_t at = size_t(position_ - bufferStart_);
      size_t take = std::min(n, bufferLength_ - at);
      std::memcpy(out, buffer_ + at, take);
      out += take;
      position_ += take;
      n -= take;
    } else if (n >= sizeof(buffer_)) {
      // Large reads go straight to the destination.
      if (!source_.readAt(position_, out, n)) return false;
      position_ += n;
      return true;
    } else {
      // Capped at what remains, since readAt fails on a request past the end.
      size_t fill = size_t(std::min<uint64_t>(sizeof(buffer_), remaining()));
      if (!source_.readAt(position_, buffer_, fill)) return false;
      bufferStart_ = position_;
      bufferLength_ = fill;
    }
  }
  return true;
}

}  // namespace img
