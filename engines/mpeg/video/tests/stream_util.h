#pragma once
// Helpers for the decoder tests: streams made by ffmpeg into the build
// folder (cached), ffmpeg's own decode, and our decode collected in memory.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hdtk_test/media.h"
#include "video/decoder/mvd.h"

namespace mvdtest {

inline std::string work_dir() {
  const std::filesystem::path d = hdtk_test::mediaDir() / "mvd";
  std::filesystem::create_directories(d);
  return d.string();
}

inline std::vector<uint8_t> read_file(const std::string& path) { return hdtk_test::readFile(path); }

inline bool run(const std::string& cmd) {
  return hdtk_test::runCommand(cmd + " >/dev/null 2>&1") == 0;
}

// Makes (once) a stream with ffmpeg from a synthetic source; returns its path.
inline std::string make_stream(const std::string& name, const std::string& args,
                               const std::string& source = "testsrc2=size=176x144:rate=25",
                               int frames = 16) {
  return hdtk_test::cachedFile(work_dir() + "/" + name,
                               [&](const std::filesystem::path& tmp) {
                                 return run("ffmpeg -y -nostdin -f lavfi -i " + source +
                                            " -frames:v " + std::to_string(frames) + " " + args +
                                            " " + tmp.string());
                               })
      .string();
}

// ffmpeg's decode as raw planes of the given pixel format.
inline std::vector<uint8_t> reference_decode(const std::string& stream,
                                             const std::string& pix_fmt) {
  const std::filesystem::path out =
      hdtk_test::cachedFile(stream + "." + pix_fmt + ".yuv", [&](const std::filesystem::path& tmp) {
        return run("ffmpeg -y -nostdin -i " + stream +
                   " -fps_mode passthrough -f rawvideo -pix_fmt " + pix_fmt + " " + tmp.string());
      });
  if (out.empty()) return {};
  return read_file(out);
}

struct decoded {
  std::vector<std::vector<uint8_t>> pictures;  // visible planes Y, Cb, Cr packed
  std::vector<int64_t> times;
  std::vector<int> types;
  std::vector<int> fields;
  mvd_instance pub{};  // public part at the first picture
  uint32_t flags = 0;
  int32_t error = 0;
};

// Where the picture callback collects (one decode at a time per thread).
inline thread_local decoded* g_target = nullptr;

inline void on_picture(mvd_instance* inst, mvd_picture* pic) {
  decoded* o = g_target;
  if (o->pictures.empty()) o->pub = *inst;
  const int w = inst->horizontal_size, h = inst->vertical_size;
  const int cw = inst->chroma_display_width, ch = inst->chroma_display_height;
  std::vector<uint8_t> buf;
  buf.reserve(size_t(w) * h + 2 * size_t(cw) * ch);
  for (int y = 0; y < h; ++y)
    buf.insert(buf.end(), pic->y + y * inst->luma_width, pic->y + y * inst->luma_width + w);
  for (const uint8_t* plane : {pic->cb, pic->cr})
    for (int y = 0; y < ch; ++y)
      buf.insert(buf.end(), plane + y * inst->chroma_width, plane + y * inst->chroma_width + cw);
  o->pictures.push_back(std::move(buf));
  o->times.push_back(inst->out_time);
  o->types.push_back(inst->picture_type);
  o->fields.push_back(inst->fields);
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Feeds `bytes` in chunks of `chunk` bytes (0: whole), then a sequence end
// code, then the end of input. With stamp >= 0 the first unit carries it.
inline decoded decode(const std::vector<uint8_t>& bytes, size_t chunk = 0, int64_t stamp = -1) {
  decoded out;
  g_target = &out;
  mvd_params params{};
  params.picture_out = on_picture;
  mvd_instance* inst = mvd_initialize(&params);
  if (stamp >= 0) {
    inst->in_time = stamp;
    inst->head.flags |= io_time_given;
  }
  size_t step = chunk ? chunk : bytes.size();
  for (size_t at = 0; at < bytes.size() && !(inst->head.flags & io_end); at += step) {
    inst->head.data = bytes.data() + at;
    inst->head.length = static_cast<int32_t>(std::min(step, bytes.size() - at));
    mvd_decode(inst);
  }
  static const uint8_t kEnd[4] = {0, 0, 1, 0xB7};
  inst->head.data = kEnd;
  inst->head.length = 4;
  mvd_decode(inst);
  inst->head.data = nullptr;
  inst->head.length = 0;
  mvd_decode(inst);
  out.flags = inst->head.flags;
  out.error = inst->head.error;
  mvd_deinitialize(inst);
  g_target = nullptr;
  return out;
}

}  // namespace mvdtest
