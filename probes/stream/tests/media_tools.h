// Test inputs made with ffmpeg into the build folder (made once, then
// reused), and ffprobe's view of them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

inline std::string TestDataDir() {
  std::string dir = std::string(HDTK_BINARY_DIR) + "/testdata/streamprobe";
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string RunCapture(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Makes name in the test-data folder with the ffmpeg arguments (output last)
// unless it exists; returns its path, or "" when ffmpeg failed.
inline std::string MakeMedia(const std::string& name, const std::string& args) {
  std::string path = TestDataDir() + "/" + name;
  if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return path;
  std::string tmp = path + ".part" + std::to_string(getpid());
  std::string cmd = "ffmpeg -nostdin -v quiet -y " + args + " '" + tmp + "'";
  if (std::system(cmd.c_str()) != 0) return "";
  std::filesystem::rename(tmp, path);
  return path;
}

// ffprobe key=value pairs of one stream ("v:0", "a:0").
inline std::map<std::string, std::string> ProbeStream(const std::string& path,
                                                      const std::string& stream,
                                                      bool count_frames) {
  std::string cmd = "ffprobe -v quiet " + std::string(count_frames ? "-count_frames " : "") +
                    "-select_streams " + stream +
                    " -show_entries stream=codec_name,width,height,r_frame_rate,"
                    "display_aspect_ratio,profile,level,bit_rate,nb_read_frames,sample_rate,"
                    "channels -of default=nw=1 '" +
                    path + "'";
  std::map<std::string, std::string> kv;
  std::string out = RunCapture(cmd);
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(pos, nl - pos);
    size_t eq = line.find('=');
    if (eq != std::string::npos && !kv.count(line.substr(0, eq))) {
      kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    pos = nl + 1;
  }
  return kv;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Test programs run side by side and may write the same fixture: each writes
// a file of its own and renames it into place.
inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::filesystem::rename(tmp, path);
}
