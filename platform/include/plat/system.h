#pragma once
#include <cstdint>
#include <string>

namespace plat {

struct MemoryStatus {
  uint64_t totalPhysical = 0;      // bytes
  uint64_t availablePhysical = 0;  // bytes
};
// From /proc/meminfo; both 0 when it cannot be read.
MemoryStatus memoryStatus();

// Processors this process may run on (its affinity mask), at least 1.
int processorCount();

// Folder of the running program (or of the library holding `address`
// when given), without a trailing slash.
std::string programFolder();
std::string moduleFolder(const void* address);

}  // namespace plat
