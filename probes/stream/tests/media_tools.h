// Test inputs made with ffmpeg into the build folder (made once, then
// reused), and ffprobe's view of them.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hdtk_test/media.h"

inline std::string TestDataDir() {
  const std::filesystem::path dir = hdtk_test::mediaDir() / "streamprobe";
  std::filesystem::create_directories(dir);
  return dir.string();
}

inline std::string RunCapture(const std::string& cmd) {
  std::string out;
  hdtk_test::runCommand(cmd, &out);
  return out;
}

// Makes name in the test-data folder with the ffmpeg arguments (output last)
// unless it exists; returns its path, or "" when ffmpeg failed.
inline std::string MakeMedia(const std::string& name, const std::string& args) {
  return hdtk_test::ffmpegMedia("streamprobe/" + name, args).string();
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

inline std::vector<uint8_t> ReadAll(const std::string& path) { return hdtk_test::readFile(path); }

// Test programs run side by side and may write the same fixture: each writes
// a file of its own and renames it into place.
inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  hdtk_test::writeFileAtomic(path, bytes);
}
