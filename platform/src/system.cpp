/*
 * Answers questions about the machine and the running process from Linux's /proc files, the
 * scheduler and the dynamic linker. Failure is never reported: unread memory figures keep their
 * defaults, the processor count falls back to 1 and a folder to ".", with moduleFolder trying
 * programFolder first.
 */
#include "plat/system.h"

#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace plat {

MemoryStatus memoryStatus() {
  MemoryStatus st;
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return st;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1)
      st.totalPhysical = kb * 1024ull;
    else if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1)
      st.availablePhysical = kb * 1024ull;
  }
  std::fclose(f);
  if (FILE* self = std::fopen("/proc/self/status", "r")) {
    constexpr uint64_t kUserSpace = 1ull << 47;
    while (std::fgets(line, sizeof line, self)) {
      unsigned long long kb = 0;
      if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1) {
        st.usedVirtual = kb * 1024ull;
        // Clamped at 0 because the unsigned difference would wrap if VmSize exceeded the 128 TiB
        // taken as user space.
        st.availableVirtual = st.usedVirtual < kUserSpace ? kUserSpace - st.usedVirtual : 0;
      }
    }
    std::fclose(self);
  }
  return st;
}

int processorCount() {
  cpu_set_t set;
  // The affinity mask can hold fewer processors than are online, as under taskset, so it is asked
  // before sysconf.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

static std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string programFolder() {
  char buf[PATH_MAX];
  // readlink writes no terminator; one byte is held back for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return folderOf(buf);
}

std::string moduleFolder(const void* address) {
  Dl_info info;
  if (address && dladdr(address, &info) && info.dli_fname && info.dli_fname[0]) {
    char real[PATH_MAX];
    if (realpath(info.dli_fname, real)) return folderOf(real);
    return folderOf(info.dli_fname);
  }
  return programFolder();
}

}  // namespace plat
