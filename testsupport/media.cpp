#include "hdtk_test/media.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace hdtk_test {

namespace fs = std::filesystem;

fs::path mediaDir() {
  fs::path dir = fs::path(HDTK_BINARY_DIR) / "test_media";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

int runCommand(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    if (out) out->append(buf, n);
  }
  int st = pclose(p);
  if (st == -1) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

fs::path ffmpegMedia(const std::string& name, const std::string& ffmpegArgs) {
  const fs::path file = mediaDir() / name;
  std::error_code ec;
  if (fs::exists(file, ec)) return file;
  const fs::path tmp = file.string() + ".tmp" + std::to_string(getpid());
  const std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y " + ffmpegArgs + " " +
                          shellQuote(tmp.string()) + " </dev/null";
  if (runCommand(cmd) != 0) {
    fs::remove(tmp, ec);
    return {};
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fs::exists(file) ? file : fs::path();
  }
  return file;
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace hdtk_test
