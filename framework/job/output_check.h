#pragma once
#include <cstddef>
#include <cstdint>

#include "common/source_normalize.h"

// True when path names one of the source's files: the same file (device and
// inode, through links) or the same canonical path.
bool IsSourceFile(const char* path, const NormalizedSource& source);

// Checks that the output can be created: refuses a path that is one of the
// source's files (the source is never touched) and puts its full path into
// fullPath. A new file is created and deleted again; an existing regular
// file is only opened for writing, never truncated, so that a job that
// fails later leaves it as it was. 1, or -4 recorded.
int32_t TestOutputPath(const char* path, const NormalizedSource& source, char* fullPath,
                       size_t fullPathSize);
