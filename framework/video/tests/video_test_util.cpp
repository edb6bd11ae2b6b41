#include "video_test_util.h"

#include <chrono>
#include <thread>

#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "reader/reader_state.h"
#include "reader/stream_reader.h"

namespace video_test {

namespace {

void TakeFirstGop(FrameSlot*) { gProbeDone = 1; }

}  // namespace

int32_t Probe(const SourceFileGroup* source) {
  ResetJobWords();
  ResetReaderForJob();
  gJobState = kJobStarting;
  gProbeDone = 0;
  int32_t r = OpenStreamReader(source, 0, -1, TakeFirstGop);
  if (r != 1) return r;
  gJobState = kJobRunning;
  while (gProbeDone.load() == 0 && gReaderEnded.load() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return FinishProbeReader();
}

std::filesystem::path MakeMpeg2(const std::string& name, const std::string& size, int frames,
                                const std::string& extra) {
  const std::string ext = name.substr(name.rfind('.') + 1);
  const std::string format = ext == "m2v" ? "mpeg2video" : ext == "ts" ? "mpegts" : "vob";
  return hdtk_test::ffmpegMedia(
      name, "-f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " + std::to_string(frames) +
                " -c:v mpeg2video -g 12 -bf 2 -q:v 3 " + extra + " -f " + format);
}

std::vector<std::vector<uint8_t>> ReferenceFrames(const std::filesystem::path& path, int width,
                                                  int height) {
  std::string out;
  hdtk_test::runCommand("ffmpeg -v error -i " + hdtk_test::shellQuote(path.string()) +
                            " -map 0:v:0 -f rawvideo -pix_fmt yuv420p -",
                        &out);
  const size_t frame = size_t(width) * height * 3 / 2;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + frame <= out.size(); at += frame)
    frames.emplace_back(out.begin() + long(at), out.begin() + long(at + frame));
  return frames;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace video_test
