#pragma once

#include <cstdint>

#include "probecommon/job_error.h"

// A source: either a plain NUL-terminated path (its first byte is never 0) or
// a group record whose first byte is 0, naming the files that together form
// one recording, in order. Plain paths are passed by casting the char pointer.
struct SourceFileGroup {
  uint8_t marker;       // 0 for a group record
  uint8_t kind;         // 0 one recording split over files, 1 numbered clips, 2 divided
  uint16_t count;       // number of items
  const char* items[];  // count NUL-terminated paths
};

// One file of a group, in the group's order.
struct FileSegment {
  int handle;      // open read-only handle
  uint64_t start;  // logical position of its first byte
  uint64_t size;   // its size when the group was opened
};

// Buffered reader over one file or a group (read mode), or buffered writer of
// one file (mode 2). The logical position is always base + consumed.
struct SegmentedFile {
  int handle;             // current segment (the only handle of a single file)
  uint8_t* buffer;        // owned I/O buffer
  uint32_t buffer_size;   // fixed at open
  uint32_t available;     // read mode: unread bytes behind the read position
  uint32_t consumed;      // read mode: bytes delivered; write mode: bytes pending
  uint64_t base;          // logical position of the buffer's first byte
  uint32_t dirty;         // write mode: the buffer holds unwritten bytes
  int32_t current;        // index of the current segment
  int32_t count;          // segments; 0 for a single file (and a group of one)
  FileSegment* segments;  // count entries, owned; null for a single file
  // Write mode: set once a write came up short. The bytes already handed to
  // the system are not known to be whole any more, so every later flush,
  // write and close reports -6 instead of writing over or past them.
  uint32_t write_failed;
};

constexpr int kSegmentedFileWrite = 2;  // any other mode reads

ResultCode OpenSegmentedFile(SegmentedFile** out, const SourceFileGroup* source, int mode,
                             uint32_t bufferSize);
inline ResultCode OpenSegmentedFile(SegmentedFile** out, const char* path, int mode,
                                    uint32_t bufferSize) {
  return OpenSegmentedFile(out, reinterpret_cast<const SourceFileGroup*>(path), mode, bufferSize);
}

// Read mode: refills the buffer when nothing is available. Returns 1.
int FillFileBuffer(SegmentedFile* file);

// Copies up to n bytes (a null destination skips them). Fewer than n only at
// the end of the data.
uint32_t ReadFileBytes(SegmentedFile* file, void* destination, uint32_t n);
uint32_t SkipFileBytes(SegmentedFile* file, uint32_t n);

// Write mode: writes the pending bytes. 1, or -6 after a short write.
ResultCode FlushFileBuffer(SegmentedFile* file);

uint64_t TellFile(const SegmentedFile* file);

// origin 0 begin, 1 current, 2 end. The new logical position, or -1.
int64_t SeekFile(SegmentedFile* file, int64_t offset, int origin);

// Flushes, closes and frees; nulls the caller's pointer. The flush result
// (1 when nothing was pending); a null file gives 1.
ResultCode CloseSegmentedFile(SegmentedFile** file);

// Write mode: copies bytes into the buffer, writing it out whenever it is
// full. Returns the bytes taken; fewer than n when a write failed, and 0 for
// every call after that.
uint32_t WriteFileBytes(SegmentedFile* file, const void* bytes, uint32_t n);
