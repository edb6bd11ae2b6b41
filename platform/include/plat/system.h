#pragma once
#include <cstdint>
#include <string>

namespace plat {

struct MemoryStatus {
  uint64_t totalPhysical = 0;      // bytes
  uint64_t availablePhysical = 0;  // bytes
  // The process's address space: what is left of it and what it has
  // mapped. Unknown (the most) unless read: neither limits anything then.
  uint64_t availableVirtual = UINT64_MAX;
  uint64_t usedVirtual = UINT64_MAX;
};
// Physical memory from /proc/meminfo (both 0 when it cannot be read); the
// address space from /proc/self/status against the 47-bit user space.
MemoryStatus memoryStatus();

// Processors this process may run on (its affinity mask), at least 1.
int processorCount();

// Folder of the running program (or of the library holding `address`
// when given), without a trailing slash.
std::string programFolder();
std::string moduleFolder(const void* address);

}  // namespace plat
