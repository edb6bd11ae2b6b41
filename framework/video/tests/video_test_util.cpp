/*
 * Makes MPEG-2 test streams, runs the stream reader over sources, and supplies reference frames
 * and a PSNR to judge decoded pictures by. Progressive and ordinary interlaced streams come
 * straight from ffmpeg; field pictures are made by feeding raw ffmpeg frames to the encoder
 * through a callback and then wrapping the result in a transport stream. That callback finds its
 * frames in a per-thread variable which must be filled before encoding starts. Probe resets the
 * global job and reader state, so it cannot run beside another job.
 */
#include "video_test_util.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "mve_stream_file.h"
#include "reader/reader_state.h"
#include "reader/stream_reader.h"
#include "video/encoder/core/mve.h"

namespace video_test {

namespace {

// The slot's contents do not matter; the call alone ends the wait in Probe.
void TakeFirstGop(FrameSlot*) { gProbeDone = 1; }

}  // namespace

int32_t Probe(const SourceFileGroup* source) {
  ResetJobWords();
  ResetReaderForJob();
  gJobState = kJobStarting;
  // Cleared before the reader opens, since the callback may come at any time after that and a
  // later reset would lose it.
  gProbeDone = 0;
  int32_t r = OpenStreamReader(source, 0, -1, TakeFirstGop);
  if (r != 1) return r;
  gJobState = kJobRunning;
  // The reader's end is watched as well, because a source that never fills a slot would otherwise
  // keep this loop waiting for ever.
  while (gProbeDone.load() == 0 && gReaderEnded.load() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return FinishProbeReader();
}

std::filesystem::path MakeMpeg2(const std::string& name, const std::string& size, int frames,
                                const std::string& extra) {
  // Without a dot rfind gives npos, and npos + 1 is 0, so the whole name counts as the extension
  // and normally selects vob.
  const std::string ext = name.substr(name.rfind('.') + 1);
  const std::string format = ext == "m2v" ? "mpeg2video" : ext == "ts" ? "mpegts" : "vob";
  // Two B pictures between references make coded and display order differ, which gives the
  // reordering something to do.
  return hdtk_test::ffmpegMedia(
      name, "-f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " + std::to_string(frames) +
                " -c:v mpeg2video -g 12 -bf 2 -q:v 3 " + extra + " -f " + format);
}

namespace {

struct FieldSource {
  // Borrowed, not owned: the string must outlive the encoding that reads from it.
  const std::string* frames = nullptr;
  size_t frameBytes = 0;
  int width = 0, height = 0;
};
// The encoder has to call TakeFrame on the thread that filled this; any other thread would see its
// own empty copy with a null frames pointer.
thread_local FieldSource gFieldSource;

int32_t TakeFrame(mve_instance* inst, mve_planes* planes) {
  const FieldSource& s = gFieldSource;
  const size_t at = size_t(inst->pictures_taken) * s.frameBytes;
  // Returning 0 ends the input. A frame cut short at the end of the data is left out.
  if (at + s.frameBytes > s.frames->size()) return 0;
  const uint8_t* y = reinterpret_cast<const uint8_t*>(s.frames->data()) + at;
  const uint8_t* cb = y + size_t(s.width) * s.height;
  const uint8_t* cr = cb + size_t(s.width / 2) * (s.height / 2);
  // Copied row by row because the encoder's stride may exceed the picture width, while the raw
  // frames are packed without gaps.
  for (int r = 0; r < s.height; ++r)
    std::memcpy(planes->y + r * inst->luma_stride, y + size_t(r) * s.width, size_t(s.width));
  for (int r = 0; r < s.height / 2; ++r) {
    const size_t row = size_t(r) * (s.width / 2);
    std::memcpy(planes->cb + r * inst->chroma_stride, cb + row, size_t(s.width / 2));
    std::memcpy(planes->cr + r * inst->chroma_stride, cr + row, size_t(s.width / 2));
  }
  return 1;
}

}  // namespace

std::filesystem::path MakeFieldPictures(const std::string& name, int width, int height,
                                        int frames) {
  const auto es = hdtk_test::mediaDir() / (name + ".m2v");
  const bool made =
      !hdtk_test::cachedFile(es, [&](const std::filesystem::path& tmp) {
         // Pictures whose fields are a moment apart, so that
         // field prediction has work to do.
         std::string raw;
         // Two pictures of the 50 per second are woven into each frame, giving 25 frames per
         // second; the frame limit counts woven frames.
         hdtk_test::runCommand(
             "ffmpeg -v error -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
                 std::to_string(height) + ":rate=50 -vf tinterlace=4 -frames:v " +
                 std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo -",
             &raw);
         gFieldSource = {&raw, size_t(width) * height * 3 / 2, width, height};
         mve_mpeg2_ext m2{};
         m2.tag = mve_tag_mpeg2;
         m2.profile = 4;
         m2.level = 8;
         m2.field_order = 1;
         m2.chroma_format = 1;
         m2.structure_mode = 1;
         m2.intra_dc_precision = 8;
         mve_params p{};
         // The parameters hold only a pointer to m2, so it must stay in scope until the stream is
         // written.
         p.ext = reinterpret_cast<ext_node*>(&m2);
         p.width = width;
         p.height = height;
         p.aspect_ratio_code = 2;
         p.bit_rate = 6000000;
         p.frame_rate_code = 3;
         p.gop_length = 12;
         p.anchor_distance = 3;
         p.preset = 1;
         p.source = TakeFrame;
         return WriteEncodedStream(p, tmp);
       }).empty();
  if (!made) return {};
  // A bare video stream has no container timestamps, so they are generated at 25 frames per
  // second; copying keeps the field pictures as encoded.
  return hdtk_test::ffmpegMedia(
      name + ".ts",
      "-fflags +genpts -r 25 -i " + hdtk_test::shellQuote(es.string()) + " -c:v copy -f mpegts");
}

std::vector<std::vector<uint8_t>> ReferenceFrames(const std::filesystem::path& path, int width,
                                                  int height) {
  std::string out;
  // The command's result is not looked at: a failure shows as too few frames, so callers should
  // check the count.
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
  // Identical data would divide by zero, so it gets a fixed 99, as does an empty range. For scale,
  // an error of 1 in each byte gives 48.1 dB and an error of 2 gives 42.1 dB.
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace video_test
