#pragma once
// Test inputs made with Debian's ffmpeg, cached in the build folder. Test
// programs run in parallel, so a file is made under a name of this process
// and renamed into place: readers never see a half-written file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hdtk_test {

// build/<preset>/test_media
std::filesystem::path mediaDir();

// Makes file once: when it does not exist yet, its folders are created and
// make(tmp) writes it under a temporary name of this process (the name ends
// in file's own extension, so tools that pick a format by it still do),
// which is then renamed into place. Returns file, or an empty path when make
// returned false.
std::filesystem::path cachedFile(const std::filesystem::path& file,
                                 const std::function<bool(const std::filesystem::path& tmp)>& make);

// Makes (once) test_media/<name> (name may hold sub-folders) by running
//   ffmpeg -hide_banner -nostdin -loglevel error -y <ffmpegArgs> <tmp>
// where ffmpegArgs holds everything but the output path.
// Returns the path, or an empty path when ffmpeg failed.
std::filesystem::path ffmpegMedia(const std::string& name, const std::string& ffmpegArgs);

// Runs a command through /bin/sh; returns its exit status (-1 when it could
// not run) and, when out is given, its standard output.
int runCommand(const std::string& command, std::string* out = nullptr);

std::vector<uint8_t> readFile(const std::filesystem::path& path);

// Writes bytes to path under a temporary name of this process and renames
// it into place, so that a test running beside never reads half a file.
void writeFileAtomic(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A name beside path that no other process uses, ending in path's
// extension: for a tool's output that this process reads back and removes,
// so that the same test running at another CPU level beside it never reads
// or deletes it half-written.
std::filesystem::path processTemporary(const std::filesystem::path& path);

// Quotes a path for the shell.
std::string shellQuote(const std::string& s);

}  // namespace hdtk_test
