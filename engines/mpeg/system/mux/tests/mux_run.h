/*
 * Drives a multiplexer instance until it reports completion, collecting its output, and wraps the
 * ffmpeg and ffprobe commands that tests use to make inputs and read results back. Tests usually
 * pass the bytes from run_mux through write_out and give the resulting path to a probe or extract
 * helper. Command failures come back as empty results, not as exceptions or test failures.
 */
#pragma once
// Running a multiplexer to the end and the ffmpeg-made inputs of the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "system/mux/mxe.h"

namespace mxe_test {

struct RunResult {
  std::vector<uint8_t> out;
  // Bytes returned by each encode step, in order; their sum is the size of out.
  std::vector<int32_t> pieces;
  uint32_t flags = 0;
  int32_t error = 0;
  bool ok = false;
};

// A failed initialize returns with ok false and no output. ok also stays false when max_steps runs
// out before mxe_done appears, so a stalled multiplexer ends the loop instead of hanging the test.
inline RunResult run_mux(const mxe_params& p, int max_steps = 2000000) {
  RunResult r;
  mxe_instance* m = mxe_initialize(&p);
  if (!m) return r;
  mxe_instance_head* h = mxe_head(m);
  for (int i = 0; i < max_steps; ++i) {
    const int32_t n = mxe_encode(m);
    EXPECT_EQ(n, h->head.length);
    // The piece is copied before the next step, and before the done check, so bytes delivered
    // together with mxe_done are kept.
    r.out.insert(r.out.end(), h->head.data, h->head.data + n);
    r.pieces.push_back(n);
    if (h->head.flags & mxe_done) {
      r.ok = true;
      break;
    }
  }
  // Read before mxe_deinitialize, since h belongs to the instance.
  r.flags = h->head.flags;
  r.error = h->head.error;
  EXPECT_EQ(h->total, r.out.size());
  mxe_deinitialize(m);
  return r;
}

inline std::filesystem::path out_path(const std::string& name) {
  auto dir = hdtk_test::mediaDir() / "mux_out";
  std::filesystem::create_directories(dir);
  // The process id keeps test processes running at the same time from overwriting each other's
  // files.
  return dir / (name + "." + std::to_string(::getpid()));
}

inline std::filesystem::path write_out(const std::string& name, const std::vector<uint8_t>& bytes) {
  auto path = out_path(name);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Extracts the streams selected by `map` with -c copy into format `fmt`.
inline std::vector<uint8_t> ffmpeg_extract(const std::filesystem::path& in, const std::string& map,
                                           const std::string& fmt, const std::string& extra = "") {
  // The result goes beside the input under an added suffix and is removed after reading. Two
  // extractions of one input to the same format would share that name.
  auto out = in;
  out += "." + fmt;
  const std::string cmd = "ffmpeg -hide_banner -v error -y " + extra + " -i " +
                          hdtk_test::shellQuote(in.string()) + " -map " + map + " -c copy -f " +
                          fmt + " " + hdtk_test::shellQuote(out.string());
  if (hdtk_test::runCommand(cmd) != 0) return {};
  auto bytes = hdtk_test::readFile(out);
  std::filesystem::remove(out);
  return bytes;
}

// Decodes the streams selected by `map` into raw format `fmt`.
inline std::vector<uint8_t> ffmpeg_decode(const std::filesystem::path& in, const std::string& map,
                                          const std::string& fmt) {
  auto out = in;
  out += ".dec";
  const std::string cmd = "ffmpeg -hide_banner -v error -y -i " +
                          hdtk_test::shellQuote(in.string()) + " -map " + map + " -f " + fmt + " " +
                          hdtk_test::shellQuote(out.string());
  if (hdtk_test::runCommand(cmd) != 0) return {};
  auto bytes = hdtk_test::readFile(out);
  std::filesystem::remove(out);
  return bytes;
}

// The exit status is ignored, so callers must judge the text itself.
inline std::string ffprobe(const std::filesystem::path& in, const std::string& args) {
  std::string out;
  hdtk_test::runCommand(
      "ffprobe -hide_banner -v error " + args + " " + hdtk_test::shellQuote(in.string()), &out);
  return out;
}

inline std::filesystem::path video_media(const std::string& name, const std::string& codec_args) {
  return hdtk_test::ffmpegMedia(name,
                                "-f lavfi -i testsrc=size=352x288:rate=25 -t 2 " + codec_args);
}

// Closed GOPs are what video_units relies on when it derives PTS from temporal references. The
// huge scene-change threshold keeps extra intra pictures from breaking up the 12-picture GOPs. The
// buffer size is 112 units of 16384 bits.
inline std::filesystem::path mpeg2_video() {
  return video_media("mxe_video.m2v",
                     "-c:v mpeg2video -b:v 2M -maxrate 2M -bufsize 1835008 -g 12 -bf 2 -flags "
                     "+cgop -sc_threshold 1000000000 -f mpeg2video");
}

inline std::filesystem::path mp2_audio() {
  return hdtk_test::ffmpegMedia(
      "mxe_audio.mp2",
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a mp2 -b:a 192k -f mp2");
}

}  // namespace mxe_test
