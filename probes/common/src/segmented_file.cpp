#include "probecommon/segmented_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// A folder opens for reading as well, but has no bytes to give: it is
// refused as an input that cannot be opened, as a missing file is.
int openForReading(const char* path) {
  int handle = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (handle >= 0 && ::fstat(handle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(handle);
    errno = EISDIR;
    return -1;
  }
  return handle;
}

void closeHandle(int handle) {
  if (handle >= 0) ::close(handle);
}

// One system read, retried only when a signal interrupted it. A failure
// counts as 0 bytes: the caller treats it as the end of the data.
uint32_t readSome(int handle, uint8_t* to, uint32_t n) {
  for (;;) {
    ssize_t got = ::read(handle, to, n);
    if (got >= 0) return static_cast<uint32_t>(got);
    if (errno != EINTR) return 0;
  }
}

// Writes all n bytes unless the system refuses; returns the bytes written.
uint32_t writeAll(int handle, const uint8_t* from, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    ssize_t put = ::write(handle, from + done, n - done);
    if (put > 0) {
      done += static_cast<uint32_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

void freeRecord(SegmentedFile* file) {
  if (file->segments) {
    for (int32_t i = file->count - 1; i >= 0; --i) closeHandle(file->segments[i].handle);
    std::free(file->segments);
  } else {
    closeHandle(file->handle);
  }
  std::free(file->buffer);
  std::free(file);
}

uint64_t groupEnd(const SegmentedFile* file) {
  const FileSegment& last = file->segments[file->count - 1];
  return last.start + last.size;
}

ResultCode openGroup(SegmentedFile* file, const SourceFileGroup* group) {
  const int32_t count = group->count;
  file->segments = static_cast<FileSegment*>(std::calloc(count, sizeof(FileSegment)));
  if (!file->segments) return SetErrorNoMemory();
  uint64_t start = 0;
  int32_t opened = 0;
  for (; opened < count; ++opened) {
    const char* path = group->items[opened];
    int handle = path ? openForReading(path) : -1;
    if (handle < 0) break;
    FileSegment& seg = file->segments[opened];
    seg.handle = handle;
    off_t end = ::lseek(handle, 0, SEEK_END);
    if (end < 0 || ::lseek(handle, 0, SEEK_SET) != 0) {
      closeHandle(handle);
      break;
    }
    seg.start = start;
    seg.size = static_cast<uint64_t>(end);
    start += seg.size;
  }
  if (opened < count) {
    for (int32_t i = opened - 1; i >= 0; --i) closeHandle(file->segments[i].handle);
    std::free(file->segments);
    file->segments = nullptr;
    return SetErrorOpenInput();
  }
  file->count = count;
  file->current = 0;
  file->handle = file->segments[0].handle;
  return 1;
}

}  // namespace

ResultCode OpenSegmentedFile(SegmentedFile** out, const SourceFileGroup* source, int mode,
                             uint32_t bufferSize) {
  if (!out) return SetErrorOpenInput();
  *out = nullptr;
  if (!source) return SetErrorOpenInput();

  const char* path = nullptr;
  const SourceFileGroup* group = nullptr;
  if (*reinterpret_cast<const char*>(source) != 0) {
    path = reinterpret_cast<const char*>(source);
  } else {
    if (mode == kSegmentedFileWrite) return SetErrorCreateOutput();
    if (source->count == 0) return SetErrorOpenInput();
    if (source->count == 1) {
      path = source->items[0];
      if (!path) return SetErrorOpenInput();
    } else {
      group = source;
    }
  }

  // A buffer of no bytes could never hold anything to read or write.
  if (bufferSize == 0) return SetErrorNoMemory();
  auto* file = static_cast<SegmentedFile*>(std::calloc(1, sizeof(SegmentedFile)));
  if (!file) return SetErrorNoMemory();
  file->handle = -1;
  file->buffer = static_cast<uint8_t*>(std::malloc(bufferSize));
  if (!file->buffer) {
    std::free(file);
    return SetErrorNoMemory();
  }
  file->buffer_size = bufferSize;

  ResultCode result = 1;
  if (mode == kSegmentedFileWrite) {
    file->handle = ::open(path, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
    if (file->handle < 0) result = SetErrorCreateOutput();
  } else if (path) {
    file->handle = openForReading(path);
    if (file->handle < 0) result = SetErrorOpenInput();
  } else {
    result = openGroup(file, group);
  }
  if (result != 1) {
    freeRecord(file);
    return result;
  }
  *out = file;
  return 1;
}

int FillFileBuffer(SegmentedFile* file) {
  // A writer's buffer holds pending bytes; a refill would drop them.
  if (file->available > 0 || file->dirty) return 1;
  for (;;) {
    file->base += file->consumed;
    file->consumed = 0;
    file->available = readSome(file->handle, file->buffer, file->buffer_size);
    if (!file->segments || file->current >= file->count - 1) return 1;
    const FileSegment& seg = file->segments[file->current];
    if (file->base + file->available < seg.start + seg.size) return 1;
    // The segment is used up: the next refill reads from the next one, so a
    // buffer never holds bytes of two files.
    ++file->current;
    FileSegment& next = file->segments[file->current];
    ::lseek(next.handle, 0, SEEK_SET);
    file->handle = next.handle;
    // An empty segment gave nothing: pass over it to the next one.
    if (file->available > 0) return 1;
  }
}

uint32_t ReadFileBytes(SegmentedFile* file, void* destination, uint32_t n) {
  auto* to = static_cast<uint8_t*>(destination);
  uint32_t delivered = 0;
  while (delivered < n) {
    if (file->available == 0) {
      FillFileBuffer(file);
      if (file->available == 0) break;
    }
    uint32_t take = n - delivered;
    if (take > file->available) take = file->available;
    if (to) std::memcpy(to + delivered, file->buffer + file->consumed, take);
    file->consumed += take;
    file->available -= take;
    delivered += take;
  }
  return delivered;
}

uint32_t SkipFileBytes(SegmentedFile* file, uint32_t n) { return ReadFileBytes(file, nullptr, n); }

ResultCode FlushFileBuffer(SegmentedFile* file) {
  if (file->write_failed) return SetErrorWrite();
  if (!file->dirty || file->consumed == 0) return 1;
  uint32_t written = writeAll(file->handle, file->buffer, file->consumed);
  if (written < file->consumed) {
    // Keep the failure: the buffer stays full and marked, and the file is
    // refused from now on, so neither close nor a later write can report
    // success over lost bytes.
    file->write_failed = 1;
    return SetErrorWrite();
  }
  file->dirty = 0;
  file->base += file->consumed;
  file->consumed = 0;
  file->available = 0;
  return 1;
}

uint64_t TellFile(const SegmentedFile* file) { return file->base + file->consumed; }

int64_t SeekFile(SegmentedFile* file, int64_t offset, int origin) {
  const uint64_t here = file->base + file->consumed;
  if (origin == 0 && offset >= 0 && static_cast<uint64_t>(offset) == here) {
    return static_cast<int64_t>(here);
  }
  if (FlushFileBuffer(file) != 1) return -1;

  int64_t origin_pos = 0;
  if (origin == 1) {
    origin_pos = static_cast<int64_t>(here);
  } else if (origin == 2) {
    if (file->segments) {
      origin_pos = static_cast<int64_t>(groupEnd(file));
    } else {
      off_t end = ::lseek(file->handle, 0, SEEK_END);
      if (end < 0) {
        SetErrorSeek();
        return -1;
      }
      origin_pos = end;
    }
  }
  if ((offset > 0 && origin_pos > INT64_MAX - offset) || origin_pos + offset < 0) {
    SetErrorSeek();
    return -1;
  }
  const int64_t pos = origin_pos + offset;

  if (file->segments) {
    int32_t index = file->count - 1;
    for (int32_t i = 0; i < file->count; ++i) {
      const FileSegment& seg = file->segments[i];
      if (seg.start + seg.size > static_cast<uint64_t>(pos)) {
        index = i;
        break;
      }
    }
    const FileSegment& seg = file->segments[index];
    if (::lseek(seg.handle, static_cast<off_t>(pos - static_cast<int64_t>(seg.start)), SEEK_SET) <
        0) {
      SetErrorSeek();
      return -1;
    }
    file->current = index;
    file->handle = seg.handle;
  } else if (::lseek(file->handle, static_cast<off_t>(pos), SEEK_SET) < 0) {
    SetErrorSeek();
    return -1;
  }
  file->available = 0;
  file->consumed = 0;
  file->base = static_cast<uint64_t>(pos);
  return pos;
}

ResultCode CloseSegmentedFile(SegmentedFile** file) {
  if (!file || !*file) return 1;
  ResultCode result = FlushFileBuffer(*file);
  freeRecord(*file);
  *file = nullptr;
  return result;
}

uint32_t WriteFileBytes(SegmentedFile* file, const void* bytes, uint32_t n) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  uint32_t taken = 0;
  while (taken < n && !file->write_failed) {
    // A full buffer goes out before more is copied; when it cannot, the copy
    // stops and the caller sees fewer bytes taken than it gave.
    if (file->consumed >= file->buffer_size && FlushFileBuffer(file) != 1) break;
    uint32_t room = file->buffer_size - file->consumed;
    uint32_t take = n - taken;
    if (take > room) take = room;
    std::memcpy(file->buffer + file->consumed, from + taken, take);
    file->consumed += take;
    file->available = 0;
    file->dirty = 1;
    taken += take;
  }
  return taken;
}
