#pragma once
#include <cstddef>
#include <cstdint>

// The longest full path the job keeps.
constexpr size_t kFullPathCapacity = 4096;

// Makes path absolute against the working folder and removes "." and ".."
// parts and repeated slashes, without looking at the file system (the file
// need not exist). Writes the NUL-terminated result to out; returns its
// length, or 0 when path is empty or the result does not fit.
size_t GetFullPathName(const char* path, char* out, size_t outSize);
