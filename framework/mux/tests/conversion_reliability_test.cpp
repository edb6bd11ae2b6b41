// Hostile and merely short sources through the module's full entry point:
// each job ends with its code within a bound, leaves no output unless it
// succeeded, and leaves nothing behind for the next job of the process.
// A conversion killed half-way leaves nothing under the final name.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "convert_harness.h"
#include "hdtk_test/media.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace convert_test;

// A bound for a hang, not a speed limit: each job here takes about a second.
constexpr auto kJobBound = std::chrono::seconds(60);

const fs::path kConverter = fs::path(HDTK_BINARY_DIR) / "bin" / "hdtk-mp2convert";

#define SINE48 "-f lavfi -i sine=frequency=440:sample_rate=48000 "
#define NTSC(size) "-f lavfi -i testsrc2=size=" size ":rate=30000/1001 "

fs::path Ntsc480() {
  return hdtk_test::ffmpegMedia("r_480.ts", NTSC("720x480") SINE48
                                "-t 1 -c:v mpeg2video -b:v 6M -c:a mp2 -b:a 192k -f mpegts");
}

// The first bytes of a source; 0 takes half of it.
fs::path Prefix(const fs::path& source, size_t bytes, const std::string& name) {
  return hdtk_test::cachedFile(hdtk_test::mediaDir() / name, [&](const fs::path& tmp) {
    std::vector<uint8_t> all = hdtk_test::readFile(source);
    if (all.empty()) return false;
    all.resize(bytes != 0 ? std::min(bytes, all.size()) : all.size() / 2);
    hdtk_test::writeFileAtomic(tmp, all);
    return true;
  });
}

// A valid stream whose sequence header and extension claim 16383x16383:
// the 12 bits of each size all ones, and both 2-bit extensions too. One
// group of pictures, so that no later header says otherwise.
fs::path HugePicture() {
  fs::path small = hdtk_test::ffmpegMedia(
      "r_cif_onegop.ts", "-f lavfi -i testsrc2=size=352x288:rate=25 " SINE48
                         "-t 0.5 -g 100 -c:v mpeg2video -b:v 2M -c:a mp2 -b:a 128k -f mpegts");
  if (small.empty()) return {};
  return hdtk_test::cachedFile(hdtk_test::mediaDir() / "r_16383.ts", [&](const fs::path& tmp) {
    std::vector<uint8_t> b = hdtk_test::readFile(small);
    auto find = [&](size_t from, uint8_t code) {
      for (size_t i = from; i + 7 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) return i;
      return b.size();
    };
    const size_t seq = find(0, 0xB3);
    size_t ext = find(seq, 0xB5);
    while (ext < b.size() && (b[ext + 4] >> 4) != 1) ext = find(ext + 4, 0xB5);
    // Both in the payload of one packet, so the patch does not touch a
    // packet header.
    if (ext >= b.size() || seq / 188 != (ext + 6) / 188) return false;
    b[seq + 4] = b[seq + 5] = b[seq + 6] = 0xFF;
    b[ext + 5] |= 0x01;  // horizontal_size_extension, high bit
    b[ext + 6] |= 0xE0;  // its low bit, vertical_size_extension
    hdtk_test::writeFileAtomic(tmp, b);
    return true;
  });
}

fs::path FolderSource() {
  fs::path dir = hdtk_test::mediaDir() / "r_folder.ts";
  fs::create_directories(dir);
  return dir;
}

// A folder of this process for the outputs.
fs::path OutputFolder(const std::string& name) {
  fs::path dir = OutputPath(name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs f on a thread of its own; a job that does not end within the bound
// ends the test program with a failure, since the module cannot be freed
// from a job that hangs.
template <typename F>
auto Bounded(const std::string& what, F f) -> decltype(f()) {
  using R = decltype(f());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  std::future<R> done = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (done.wait_for(kJobBound) != std::future_status::ready) {
    std::fprintf(stderr, "%s: no end within %lld s\n", what.c_str(),
                 static_cast<long long>(kJobBound.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  return done.get();
}

// The arguments the console converter gives with "-b", so that its output
// is the one a fresh process makes. A rate of its own puts PCR-only packets
// ahead of the first video packet, where a counter left by an earlier job
// would show.
constexpr int32_t kVideoBitRate = 8000000;
ConvertArgs ConverterArgs() {
  ConvertArgs a;
  a.optionWord = 1;
  a.outputPreset = 2;
  a.audioMode = 1;
  a.videoBitRate = kVideoBitRate;
  return a;
}

// The console converter in a fresh process over a link to the source, in
// a folder of its own; its output is <stem>.converted.m2t beside the link.
fs::path ConvertInFreshProcess(const fs::path& source, const std::string& folder) {
  const fs::path dir = OutputFolder(folder);
  const fs::path link = dir / source.filename();
  fs::create_symlink(source, link);
  const int status = hdtk_test::runCommand("timeout 120 " + hdtk_test::shellQuote(kConverter) +
                                           " -b " + std::to_string(kVideoBitRate) + " " +
                                           hdtk_test::shellQuote(link.string()) + " 2>/dev/null");
  EXPECT_EQ(status, 0);
  return dir / (link.stem().string() + ".converted.m2t");
}

struct HostileCase {
  const char* name;
  std::function<fs::path()> source;
  int32_t result;
};

TEST(ConversionReliability, EachJobEndsWithItsCodeAndTheNextJobIsUntouched) {
  const fs::path ordinary = Ntsc480();
  ASSERT_FALSE(ordinary.empty());
  const HostileCase cases[] = {
      // Too short for the probe to find the audio rate.
      {"first1k", [&] { return Prefix(ordinary, 1024, "r_480_1k.ts"); }, -10},
      // Shorter sources that convert to a shorter output.
      {"first128k", [&] { return Prefix(ordinary, 128 * 1024, "r_480_128k.ts"); }, 1},
      {"half", [&] { return Prefix(ordinary, 0, "r_480_half.ts"); }, 1},
      // A complete stream of one picture.
      {"oneFrame",
       [] {
         return hdtk_test::ffmpegMedia("r_480_one.ts", NTSC("720x480") SINE48
                                       "-frames:v 1 -c:v mpeg2video -b:v 6M -c:a mp2 -b:a "
                                       "192k -f mpegts");
       },
       -10},
      // A 486-line source is mapped into the 480-line target.
      {"size720x486",
       [] {
         return hdtk_test::ffmpegMedia("r_486.ts", NTSC("720x486") SINE48
                                       "-t 0.5 -c:v mpeg2video -b:v 6M -c:a mp2 -b:a 192k "
                                       "-f mpegts");
       },
       1},
      // MPEG audio at a lower sampling rate is resampled to 48 kHz.
      {"audio22050",
       [] {
         return hdtk_test::ffmpegMedia("r_cif_22k.ts",
                                       "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i "
                                       "sine=frequency=440:sample_rate=22050 -t 0.5 -c:v "
                                       "mpeg2video -b:v 2M -c:a mp2 -b:a 64k -ar 22050 -f mpegts");
       },
       1},
      // Larger than any conversion takes: refused before it is allocated.
      {"size16383", HugePicture, -8},
      {"folder", FolderSource, -3},
  };
  const fs::path dir = OutputFolder("reliability");
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = c.source();
    ASSERT_FALSE(source.empty());
    const fs::path out = dir / (std::string(c.name) + ".m2t");
    const ConvertOutcome o =
        Bounded(c.name, [&] { return ConvertExt(source, out, ConverterArgs()); });
    EXPECT_EQ(o.result, c.result) << o.texts;
    // A whole output under its final name, or nothing at all.
    if (c.result == 1) {
      EXPECT_EQ(Names(dir), std::vector<std::string>{out.filename().string()});
      EXPECT_GT(fs::file_size(out), 0u);
    } else {
      EXPECT_TRUE(Names(dir).empty());
    }
    fs::remove(out);
  }

  // The jobs before may not change a byte of an ordinary one.
  const fs::path inProcess = dir / "ordinary.m2t";
  const ConvertOutcome o =
      Bounded("ordinary", [&] { return ConvertExt(ordinary, inProcess, ConverterArgs()); });
  ASSERT_EQ(o.result, 1) << o.texts;
  const fs::path fresh = ConvertInFreshProcess(ordinary, "reliability_fresh");
  const std::vector<uint8_t> a = hdtk_test::readFile(inProcess), b = hdtk_test::readFile(fresh);
  ASSERT_FALSE(b.empty());
  ASSERT_EQ(a.size(), b.size());
  size_t first = 0;
  while (first < a.size() && a[first] == b[first]) ++first;
  EXPECT_EQ(first, a.size()) << "first difference at byte " << first << " (packet " << first / 188
                             << ")";
  fs::remove_all(dir);
  fs::remove_all(fresh.parent_path());
}

// Progress figures the console converter prints ("\r46%") in what it wrote.
int LastPercent(const std::string& text) {
  const size_t end = text.rfind('%');
  if (end == std::string::npos) return -1;
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
  return start < end ? std::stoi(text.substr(start, end - start)) : -1;
}

TEST(ConversionReliability, AConversionKilledHalfWayLeavesNothingUnderTheFinalName) {
  const fs::path source =
      hdtk_test::ffmpegMedia("r_480_10s.ts", NTSC("720x480") SINE48
                             "-t 10 -c:v mpeg2video -b:v 4M -c:a mp2 -b:a 128k -f mpegts");
  ASSERT_FALSE(source.empty());
  const fs::path dir = OutputFolder("killed");
  const fs::path link = dir / "source.ts";
  fs::create_symlink(source, link);
  const fs::path finalName = dir / "source.converted.m2t";

  int err[2];
  ASSERT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  const std::string program = kConverter.string(), input = link.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(input.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);

  // SIGTERM at the first progress report of 40 % or more, before the end.
  std::string text;
  int killedAt = -1;
  const auto giveUp = std::chrono::steady_clock::now() + kJobBound;
  char buffer[256];
  while (killedAt < 0 && std::chrono::steady_clock::now() < giveUp) {
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
    const int percent = LastPercent(text);
    if (percent >= 40 && percent < 100) {
      killedAt = percent;
      kill(child, SIGTERM);
    }
  }
  if (killedAt < 0) kill(child, SIGKILL);
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_GE(killedAt, 40) << "no progress report half-way:\n" << text;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

  EXPECT_FALSE(fs::exists(finalName));
  // What the conversion had written stays under its temporary name.
  bool partialSeen = false;
  for (const std::string& name : Names(dir)) {
    if (name == "source.ts") continue;
    EXPECT_EQ(name.rfind(".source.converted.m2t.", 0), 0u) << name;
    partialSeen = true;
  }
  EXPECT_TRUE(partialSeen);
  fs::remove_all(dir);
}

}  // namespace
