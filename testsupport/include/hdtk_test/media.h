#pragma once
// Test inputs made with Debian's ffmpeg, cached in the build folder. Test
// programs run in parallel, so a file is made under a name of this process
// and renamed into place: readers never see a half-written file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hdtk_test {

// build/<preset>/test_media
std::filesystem::path mediaDir();

// Makes (once) test_media/<name> by running
//   ffmpeg -hide_banner -loglevel error -y <ffmpegArgs> <tmp>
// where ffmpegArgs holds everything but the output path (give the output
// format with -f, since the temporary name has no useful extension).
// Returns the path, or an empty path when ffmpeg failed.
std::filesystem::path ffmpegMedia(const std::string& name, const std::string& ffmpegArgs);

// Runs a command through /bin/sh; returns its exit status (-1 when it could
// not run) and, when out is given, its standard output.
int runCommand(const std::string& command, std::string* out = nullptr);

std::vector<uint8_t> readFile(const std::filesystem::path& path);

// Quotes a path for the shell.
std::string shellQuote(const std::string& s);

}  // namespace hdtk_test
