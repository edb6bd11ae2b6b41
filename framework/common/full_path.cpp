/*
 * Resolves a path purely as text: it splits it at slashes, keeps a stack of parts and joins them
 * again, so symbolic links are not followed.
 */
#include "common/full_path.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

size_t GetFullPathName(const char* path, char* out, size_t outSize) {
  if (path == nullptr || path[0] == '\0' || outSize == 0) return 0;
  std::string whole;
  if (path[0] != '/') {
    char cwd[kFullPathCapacity];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 0;
    whole = cwd;
    whole += '/';
  }
  whole += path;

  std::vector<std::string> parts;
  size_t i = 0;
  while (i < whole.size()) {
    size_t j = whole.find('/', i);
    if (j == std::string::npos) j = whole.size();
    std::string part = whole.substr(i, j - i);
    // "/a/./b//../c" ends as "/a/c"; a ".." at the root is ignored.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  if (result.empty()) result = "/";
  // The extra byte is the terminating NUL.
  if (result.size() + 1 > outSize) return 0;
  memcpy(out, result.c_str(), result.size() + 1);
  return result.size();
}
