/*
 * Keeps generated test media on disk, so that a clip is made once and then reused. ffmpegMedia
 * runs ffmpeg through cachedFile, which calls its maker only when the file is absent. New content
 * is written under a temporary name in the same folder and then renamed, so a file gets its final
 * name only after its writer has finished.
 */
#include "hdtk_test/media.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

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
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string opened again: a'b becomes 'a'\''b'.
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

int runCommand(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  // Drains the pipe even when out is null; otherwise a command with much output would be cut off
  // by the closing pipe.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
    if (out) out->append(buf, n);
  }
  int st = pclose(p);
  if (st == -1) return -1;
  // A command ended by a signal has no exit status and gives -1, as a failed popen does.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

fs::path processTemporary(const fs::path& path) {
  // In process 42, clip.ts becomes clip.ts.tmp42.ts. The extension is repeated because ffmpeg
  // picks the container by it.
  return path.string() + ".tmp" + std::to_string(getpid()) + path.extension().string();
}

fs::path cachedFile(const fs::path& file, const std::function<bool(const fs::path& tmp)>& make) {
  std::error_code ec;
  if (fs::exists(file, ec)) return file;
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  const fs::path tmp = processTemporary(file);
  if (!make(tmp)) {
    fs::remove(tmp, ec);
    return {};
  }
  fs::rename(tmp, file, ec);
  // When the rename fails, a file that another process has put there meanwhile still serves.
  if (ec) {
    fs::remove(tmp, ec);
    return fs::exists(file) ? file : fs::path();
  }
  return file;
}

fs::path ffmpegMedia(const std::string& name, const std::string& ffmpegArgs) {
  return cachedFile(mediaDir() / name, [&](const fs::path& tmp) {
    // ffmpegArgs reaches the shell unquoted so that it splits into arguments; callers quote what
    // needs it.
    const std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y " + ffmpegArgs + " " +
                            shellQuote(tmp.string()) + " </dev/null";
    return runCommand(cmd) == 0;
  });
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFileAtomic(const fs::path& path, const std::vector<uint8_t>& bytes) {
  const fs::path tmp = processTemporary(path);
  {
    // The inner block closes, and so flushes, the stream before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) fs::remove(tmp, ec);
}

}  // namespace hdtk_test
