// The decoder wrapper and its core on input that is not whole, clean MPEG
// audio, and the libraries' exports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "audio_test_util.h"
#include "wrapper_library.h"

using namespace mpa_wrap_test;

namespace {

// The library is loaded on the first call and shared by the tests; a failed load is reported again
// at each use.
DecoderLibrary& Decoder() {
  static DecoderLibrary lib;
  static bool ok = lib.load("mpadecwrap.dll");
  EXPECT_TRUE(ok);
  return lib;
}

// A frame lasts 1152 / 48000 = 0.024 s. The extra millisecond is 48 samples: enough that rounding
// cannot cost the last period, too few to make another. At 256 kbps a frame is 768 bytes, which
// the cut positions below rely on.
std::vector<uint8_t> FourChannel(int frames) {
  EncoderLibrary enc;
  EXPECT_TRUE(enc.load("mpaencwrap.dll"));
  return EncodeFour(enc, FourTones(48000, frames * 0.024 + 0.001, 400, false), 48000, 256, false)
      .stream;
}

std::vector<uint8_t> Plain(int frames) {
  std::vector<int16_t> pcm = mpa_test::make_signal(mpa_test::kSine, 48000, 2, frames * 0.024);
  return mpa_test::encode(mpa_test::params(2, 48000, 192, 0, true), pcm).bytes;
}

TEST(WrapperBadInput, TableOfDamagedStreams) {
  // The fixed seed gives the same garbage in every run, so a failure can be repeated.
  std::mt19937 rng(11);
  auto garbage = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  };
  std::vector<uint8_t> four = FourChannel(6), plain = Plain(6);
  // A free-format header (bit-rate index 0) followed by its body.
  std::vector<uint8_t> freeFormat;
  for (int f = 0; f < 6; ++f) {
    std::vector<uint8_t> frame = garbage(700);
    // These bytes form a valid Layer II sync at 48 kHz without an error check. The upper half of
    // the third byte is the bit-rate index, here 0, so the header gives no frame length.
    frame[0] = 0xFF, frame[1] = 0xFD, frame[2] = 0x04, frame[3] = 0x00;
    freeFormat.insert(freeFormat.end(), frame.begin(), frame.end());
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    int32_t minFrames, maxFrames;
  };
  // The cut four-channel stream keeps three whole frames of 768 bytes and 300 bytes of the fourth.
  // The plain one loses 200 bytes of its last frame, so five remain. Garbage has only an upper
  // limit, since random bytes can look like a header.
  std::vector<Case> cases = {
      {"empty", {}, 0, 0},
      {"garbage", garbage(20000), 0, 40},
      {"free format", freeFormat, 0, 0},
      {"four cut in a frame", std::vector<uint8_t>(four.begin(), four.begin() + 3 * 768 + 300), 3,
       3},
      {"plain cut in a frame", std::vector<uint8_t>(plain.begin(), plain.end() - 200), 5, 5},
      {"header only", std::vector<uint8_t>(four.begin(), four.begin() + 4), 0, 0},
  };
  std::vector<uint8_t> spliced = garbage(333);
  spliced.insert(spliced.end(), four.begin(), four.end());
  // The six real frames must be found; one more is tolerated for a chance header in the garbage.
  cases.push_back({"garbage before four", spliced, 6, 7});
  for (const Case& c : cases) {
    // Pieces of 1 and 97 bytes are shorter than a frame, so frames are put together over several
    // calls. With 5000 bytes the whole four-channel stream of 4608 fits in one piece.
    for (size_t piece : {size_t(1), size_t(97), size_t(5000)}) {
      Pcm out = DecodeAll(Decoder(), c.stream, piece, 4 * 9216);
      EXPECT_GE(out.frames, c.minFrames) << c.name << " " << piece;
      EXPECT_LE(out.frames, c.maxFrames) << c.name << " " << piece;
    }
  }
}

TEST(WrapperBadInput, NullAndReversedRanges) {
  DecoderLibrary& d = Decoder();
  void* h = d.init();
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> s = FourChannel(2);
  std::vector<uint8_t> out(20000);
  // The input starts 100 bytes after the end it is given with, a reversed range that must yield no
  // frames.
  const uint8_t* in = s.data() + 100;
  uint8_t* o = out.data();
  int32_t used = 0, made = 0;
  EXPECT_EQ(d.decode(h, &in, s.data(), &used, &o, out.data() + out.size(), &made), 0);
  EXPECT_EQ(d.decode(h, nullptr, s.data(), &used, &o, out.data() + out.size(), &made), 0);
  in = s.data();
  // The output range is empty here. The wrapper looks at the room before a core takes the frame,
  // so the input position must not move.
  EXPECT_EQ(d.decode(h, &in, s.data() + s.size(), &used, &o, out.data(), &made), 0);
  EXPECT_EQ(in, s.data());
  MpegAudioDecodeInfo info{};
  // Two bytes are too short for the 4-byte header.
  EXPECT_EQ(d.info(h, &in, s.data() + 2, &info, nullptr), 0);
  d.term(h);
}

// Lists the dynamic symbols that the library defines in its code section, marked T by nm. If the
// tool cannot be started the set is empty, and a comparison with the expected names fails.
std::set<std::string> Exports(const std::string& library) {
  std::set<std::string> names;
  const std::string cmd = "nm -D --defined-only '" + library + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    // The widths in the sscanf format are one below the array sizes, leaving space for the
    // terminating zero.
    char address[64], type[8], name[400];
    if (sscanf(line, "%63s %7s %399s", address, type, name) == 3 && (type[0] == 'T'))
      names.insert(name);
  }
  pclose(p);
  return names;
}

TEST(WrapperExports, EachLibraryExportsExactlyItsEightEntries) {
  const std::string bin = std::string(HDTK_BINARY_DIR) + "/bin/";
  const std::set<std::string> decode(std::begin(kMpegAudioDecodeEntryNames),
                                     std::end(kMpegAudioDecodeEntryNames));
  const std::set<std::string> encode(std::begin(kMpegAudioEncodeEntryNames),
                                     std::end(kMpegAudioEncodeEntryNames));
  // Comparing whole sets catches a missing entry as well as an extra one. Wrapper and core are
  // held to the same names, since the wrapper stands in for its core.
  EXPECT_EQ(Exports(bin + "mpadecwrap.so"), decode);
  EXPECT_EQ(Exports(bin + "mpadeclib.so"), decode);
  EXPECT_EQ(Exports(bin + "mpaencwrap.so"), encode);
  EXPECT_EQ(Exports(bin + "mpaenclib.so"), encode);
}

// In a folder that holds the wrappers but not their cores, the wrappers
// give no handle.
TEST(WrapperExports, MissingCoreGivesNoHandle) {
  // The test runs in two processes. The outer one prepares the folder and starts a copy of this
  // program with the variable set; the copy takes this branch and returns before it could start
  // another.
  if (std::getenv("MPA_WRAP_ALONE") != nullptr) {
    DecoderLibrary d;
    EncoderLibrary e;
    ASSERT_TRUE(d.load("mpadecwrap.dll"));
    ASSERT_TRUE(e.load("mpaencwrap.dll"));
    EXPECT_EQ(d.init(), nullptr);
    EXPECT_EQ(e.init(), nullptr);
    MpegAudioEncodeConfig config{};
    // The wrapper loads the core for this call too, so without it the result is 0.
    EXPECT_EQ(e.setInfo(&config, 2, 48000, 256), 0);
    return;
  }
  const std::string bin = std::string(HDTK_BINARY_DIR) + "/bin/";
  const std::string dir = std::string(HDTK_BINARY_DIR) + "/test_media/mpa_wrap_alone";
  // The process number is filled in here, because /proc/self inside the command would name the
  // copying tool. The copied program gets the name exe.
  const std::string copy = "rm -rf '" + dir + "' && mkdir -p '" + dir + "' && cp '" + bin +
                           "mpadecwrap.so' '" + bin + "mpaencwrap.so' /proc/" +
                           std::to_string(getpid()) + "/exe '" + dir + "/'";
  ASSERT_EQ(std::system(copy.c_str()), 0);
  const std::string run = "cd '" + dir + "' && MPA_WRAP_ALONE=1 ./exe " +
                          "--gtest_filter=WrapperExports.MissingCoreGivesNoHandle >/dev/null";
  // A failed check in the inner run gives a nonzero exit status, which fails the outer test.
  EXPECT_EQ(std::system(run.c_str()), 0);
}

}  // namespace
