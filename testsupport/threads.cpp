#include "hdtk_test/threads.h"

#include <filesystem>

namespace hdtk_test {

int ThreadCount() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace hdtk_test
