#pragma once
// The job's own copy of the source it was given: the full path of a single
// file, or the group record of several segments with its item pointers
// (the strings stay the caller's for the duration of the call).
#include <cstddef>
#include <cstdint>

#include "common/full_path.h"
#include "probecommon/segmented_file.h"

constexpr uint32_t kMaxSourceSegments = 64;

struct NormalizedSource {
  alignas(SourceFileGroup) unsigned char storage[kFullPathCapacity] = {};

  const SourceFileGroup* group() const { return reinterpret_cast<const SourceFileGroup*>(storage); }
  bool isPath() const { return storage[0] != 0; }
  const char* path() const { return reinterpret_cast<const char*>(storage); }
  // Number of files: 1 for a path.
  uint32_t fileCount() const { return isPath() ? 1 : group()->count; }
  const char* file(uint32_t i) const { return isPath() ? path() : group()->items[i]; }
};

// A path, or a group of one item, becomes its full path; a group of 2 to 64
// items is copied. 1, or 0 for a null source, a count outside 1..64 or a
// path that cannot be made full.
int32_t NormalizeSourceSpec(const void* source, NormalizedSource* out);
