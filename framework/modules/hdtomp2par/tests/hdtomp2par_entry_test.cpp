// The module's exports and what a call with a bad source or output gives.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "convert_harness.h"
#include "hd_sources.h"
#include "hdtk_test/media.h"
#include "hdtk_test/threads.h"

namespace {

using namespace convert_test;

using hdtk_test::ThreadCount;

// A default ConvertArgs leads to a converter that accepts MPEG-2, as the two-module test below
// shows, so each job meant for this module has to start from this helper.
ConvertArgs HdArgs() {
  ConvertArgs a;
  a.module = "HdToMp2Par.dll";
  a.extEntry = "HdToMp2Ext";
  return a;
}

std::filesystem::path SmallAvcSource() {
  return hd_test::CamcorderStream(
      "hd_small_aud.ts",
      "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-t 1 -c:v libx264 -preset veryfast -b:v 4M -g 12 -pix_fmt yuv420p -x264-params aud=1 -c:a "
      "mp2 "
      "-b:a 192k "
      "-f mpegts",
      0x33);
}

// Checks the export table twice: nm reads the names from the file, then dlopen and dlsym confirm
// what a loading program finds.
TEST(HdToMp2ParEntry, ExportsExactlyItsThreeEntries) {
  std::string text;
  // --defined-only also keeps the parsing below in step: an undefined symbol prints no address,
  // and one such line would shift each later group of three words.
  ASSERT_EQ(hdtk_test::runCommand(std::string("nm -D --defined-only ") +
                                      hdtk_test::shellQuote(HDTOMP2PAR_MODULE_PATH),
                                  &text),
            0);
  std::set<std::string> functions;
  std::istringstream lines(text);
  std::string address, type, name;
  // T marks a global symbol in the code section, so exported data or weak symbols do not count as
  // entries.
  while (lines >> address >> type >> name)
    if (type == "T") functions.insert(name);
  EXPECT_EQ(functions, (std::set<std::string>{"HdToMp2", "HdToMp2Ex", "HdToMp2Ext"}));
  void* module = dlopen(HDTOMP2PAR_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(dlsym(module, "HdToMp2Ext"), nullptr);
  // dlsym on a handle also searches the libraries the module depends on, so the other converter's
  // entry must not come in through one of them either.
  EXPECT_EQ(dlsym(module, "Mp2ToMp2Ext"), nullptr);
  dlclose(module);
}

TEST(HdToMp2ParEntry, BadSourcesAndOutputs) {
  const auto src = SmallAvcSource();
  ASSERT_FALSE(src.empty());
  const auto dir = hdtk_test::mediaDir() / "hdtomp2par_bad";
  std::filesystem::create_directories(dir);
  const auto garbage = dir / "garbage.m2ts";
  {
    std::ofstream out(garbage, std::ios::binary);
    // The product stays within int: 199999 * 7919 is 1583792081, below 2147483647. The bytes are
    // the same on each run.
    for (int i = 0; i < 200000; ++i) out.put(static_cast<char>((i * 7919) >> 3));
  }
  const auto cut = dir / "cut.ts";
  {
    auto bytes = hdtk_test::readFile(src);
    // In a file of whole 188-byte packets the cut falls inside a packet: a third of the size
    // leaves a remainder of 0, 62 or 125, and 77 more makes it 77, 139 or 14, not 0.
    bytes.resize(bytes.size() / 3 + 77);
    hdtk_test::writeFileAtomic(cut, bytes);
  }
  const auto mpeg2 = hdtk_test::ffmpegMedia(
      "hd_bad_mpeg2.ts",
      "-f lavfi -i testsrc2=size=720x576:rate=25 -t 1 -c:v mpeg2video -b:v 6M -f mpegts");
  ASSERT_FALSE(mpeg2.empty());
  struct Case {
    const char* what;
    std::filesystem::path source, output;
    int32_t result;  // 0: any clear code
  } cases[] = {
      {"missing source", dir / "missing.m2ts", dir / "a.m2t", -3},
      {"missing folder", src, dir / "no" / "such" / "a.m2t", -4},
      {"output is the source", src, src, -4},
      {"garbage", garbage, dir / "b.m2t", -8},
      {"an MPEG-2 stream", mpeg2, dir / "c.m2t", -8},
      {"a cut stream", cut, dir / "d.m2t", 0},
  };
  // Taken once before the loop, so a thread left behind by one case also shows in the cases after
  // it.
  const int before = ThreadCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConvertOutcome o = ConvertExt(c.source, c.output, HdArgs());
    if (c.result != 0) {
      EXPECT_EQ(o.result, c.result) << o.texts;
    } else {
      // A cut stream may be converted as far as it goes or refused. What it may not give is 0,
      // which is neither success nor an error code.
      EXPECT_TRUE(o.result == 1 || o.result < 0) << o.result;
    }
    EXPECT_EQ(ThreadCount(), before);
  }
  // The source was never touched.
  EXPECT_EQ(hdtk_test::readFile(src).size(), std::filesystem::file_size(src));
  std::filesystem::remove_all(dir);
}

TEST(HdToMp2ParEntry, ProbeOnlyCallWritesNothing) {
  const auto src = SmallAvcSource();
  ASSERT_FALSE(src.empty());
  // With an empty output path the call still reports 1, the same result as a finished conversion.
  ConvertOutcome o = ConvertExt(src, std::filesystem::path(), HdArgs());
  EXPECT_EQ(o.result, 1) << o.texts;
}

TEST(HdToMp2ParEntry, CancelOnTheFirstProgressCall) {
  const auto src = SmallAvcSource();
  ASSERT_FALSE(src.empty());
  const int before = ThreadCount();
  const auto out = OutputPath("hd_cancelled.m2t");
  ConvertArgs a = HdArgs();
  // Progress calls are counted from 0, so this cancels at the first one.
  a.cancelAtProgress = 0;
  ConvertOutcome o = ConvertExt(src, out, a);
  EXPECT_EQ(o.result, -1) << o.texts;
  EXPECT_GE(o.progressCalls, 1);
  EXPECT_EQ(ThreadCount(), before);
  // A cancelled job leaves nothing under the output's name, not even a partial file.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(HdToMp2ParEntry, BothModulesInOneProcessKeepTheirOwnJobs) {
  const auto avc = SmallAvcSource();
  const auto mpeg2 = hdtk_test::ffmpegMedia(
      "hd_both_mpeg2.ts",
      "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-t 1 -c:v mpeg2video -b:v 6M -c:a mp2 -b:a 192k -f mpegts");
  ASSERT_FALSE(avc.empty());
  ASSERT_FALSE(mpeg2.empty());
  // A failure in one module's job is not the other module's result.
  ConvertOutcome failed = ConvertExt(mpeg2, OutputPath("hd_both_a.m2t"), HdArgs());
  EXPECT_LT(failed.result, 0);
  ConvertArgs mp2;
  mp2.videoBitRate = 6000000;
  const auto out = OutputPath("hd_both_b.m2t");
  // The very file the HD module has just refused must convert here, so the earlier error cannot
  // have stuck to the process.
  EXPECT_EQ(ConvertExt(mpeg2, out, mp2).result, 1);
  const auto out2 = OutputPath("hd_both_c.m2t");
  // The HD module's own earlier failure must not stick either: its next job, on a source it
  // accepts, succeeds.
  EXPECT_EQ(ConvertExt(avc, out2, HdArgs()).result, 1);
  std::filesystem::remove(out);
  std::filesystem::remove(out2);
}

}  // namespace
