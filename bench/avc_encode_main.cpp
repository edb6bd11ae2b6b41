// The whole H.264 encoder: reads raw 4:2:0 frames, codes them with the
// engine's default stages and writes the Annex B stream.
// Usage: bench_avc_encode IN.yuv WIDTH HEIGHT OUT.264 [name=value ...]
//   bitrate (bit/s, 8000000), fps (25), fps_den (1), frames (all),
//   workers (picture encoders on threads, 1: none), stages (1: print the CPU
//   time of each stage), timeline (a file for the wall-clock marks of every
//   body, stage and event wait, see avc_encode_timeline.h), rc_guess (one
//   worker only: a file for whether each slice could have been coded at
//   the same time as the ones before it from a guess of their bits, see
//   avc_encode_rc_guess.h; the summary goes to stdout), and either
//   avchd=1: the record the converter modules fill for an AVCHD target
//     (High 4.1 in the AVCHD constraint mode, CABAC, field pictures, M = 3,
//     N = 15, two references, the bit rate as the maximum rate, the
//     constraint mode's CPB and four slices), preset (the record's preset
//     word, 0 as the modules leave it: level 3; 2 gives level 1), or
//   the free form: level (preset level, 1), cabac (1), slices (4), m (anchor
//     distance, 3), refs (2), gop (15), interlace (1: top field first),
//     field (-1: chosen per picture), mbaff (0), t8x8 (2), profile (100),
//     aq (1: adaptive quantisation, 0 switches it off), rd_sub8x8 (0: the
//     8x8 blocks' sub-shapes chosen by motion cost, 1: by rate-distortion
//     cost), rd_dirs (0: the 16x16 trial codes the direction the search
//     chose, 1: every direction, by rate-distortion cost), chroma_qp (0:
//     both chroma QP index offsets). The built-in level 1 (preset 2) has
//     both decision switches on; the free form keeps them off unless asked.
// Prints frames, bytes, wall and CPU seconds and the rate of the stream on
// stdout, with the CPB the engine signals.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avc_encode_rc_guess.h"
#include "avc_encode_stages.h"
#include "avc_encode_timeline.h"
#include "avc_encode_workers.h"
#include "avce_api.h"

namespace {

struct Input {
  std::FILE* file = nullptr;
  int32_t width = 0, height = 0;
  int32_t limit = 0;  // 0: every frame of the file
  int32_t read = 0;
  bool failed = false;
  bool truncated = false;  // the file ended inside a frame
  bool timed = false;
  std::vector<uint8_t> frame;
};

int32_t read_frame(avce_encoder* e, uint8_t* planes[3], int32_t) {
  auto* in = static_cast<Input*>(e->user);
  if (in->limit > 0 && in->read >= in->limit) return 0;
  std::optional<bench_avc::StageTimer> timer;
  if (in->timed) timer.emplace(bench_avc::stage_read);
  const size_t got = std::fread(in->frame.data(), 1, in->frame.size(), in->file);
  if (got != in->frame.size()) {
    if (std::ferror(in->file)) in->failed = true;
    if (got > 0) in->truncated = true;
    return 0;
  }
  const uint8_t* f = in->frame.data();
  for (int32_t y = 0; y < in->height; ++y)
    std::memcpy(planes[0] + y * e->luma_pitch, f + y * in->width, size_t(in->width));
  const uint8_t* c = f + size_t(in->width) * size_t(in->height);
  const int32_t cw = in->width / 2, ch = in->height / 2;
  for (int p = 1; p < 3; ++p, c += size_t(cw) * size_t(ch))
    for (int32_t y = 0; y < ch; ++y)
      std::memcpy(planes[p] + y * e->chroma_pitch, c + y * cw, size_t(cw));
  ++in->read;
  return 1;
}

int32_t option(const std::map<std::string, std::string>& o, const char* name, int32_t fallback) {
  auto it = o.find(name);
  return it == o.end() ? fallback : int32_t(std::strtol(it->second.c_str(), nullptr, 10));
}

double process_cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The fields the converter modules set for an AVCHD target from their plan
// (1080-line interlaced at 29.97 or 25: High 4.1, AVCHD format); every
// other word stays 0.
void fill_avchd(avce_encoder_param& p, int32_t rate) {
  p.profile_idc = 100;
  p.level_idc = 41;
  p.constraint_mode = 1;
  p.nal_hrd = 2;
  p.sps_repeat = p.pps_repeat = 1;
  p.gop_length = 15;                                         // N, a multiple of M + 1
  p.anchor_distance = 3;                                     // two B pictures
  p.idr_interval = (300 + p.gop_length - 1) / p.gop_length;  // GOPs
  p.bit_depth_luma = p.bit_depth_chroma = 8;
  p.chroma_format_idc = 1;
  p.interlace = 1;
  p.max_num_ref_frames = 2;
  p.gop_flags = 5;
  p.picture_flags = 0;  // 2 without the AVCHD format
  p.sei_flags = 6;      // buffering period and picture timing
  p.cabac = 1;
  p.cabac_init_idc = p.direct_spatial_mv_pred = p.direct_8x8_inference = p.mbaff = -1;
  p.field_coding = 1;
  p.transform_8x8 = -1;  // the plan's word: the target's word 10 (0) minus one
  p.bit_rate = rate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s IN.yuv WIDTH HEIGHT OUT.264 [name=value ...]\n", argv[0]);
    return 2;
  }
  std::map<std::string, std::string> o;
  for (int i = 5; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq) {
      std::fprintf(stderr, "bad option %s\n", argv[i]);
      return 2;
    }
    o[std::string(argv[i], size_t(eq - argv[i]))] = eq + 1;
  }
  Input in;
  in.width = int32_t(std::strtol(argv[2], nullptr, 10));
  in.height = int32_t(std::strtol(argv[3], nullptr, 10));
  if (in.width < 16 || in.height < 16 || in.width % 2 || in.height % 2) {
    std::fprintf(stderr, "bad size %sx%s\n", argv[2], argv[3]);
    return 2;
  }
  const int32_t workers = option(o, "workers", 1);
  if (workers < 1 || workers > 32) {
    std::fprintf(stderr, "workers must be 1 to 32\n");
    return 2;
  }
  const bool stages = option(o, "stages", 0) != 0;
  const auto timeline_at = o.find("timeline");
  const char* timeline_path = timeline_at == o.end() ? nullptr : timeline_at->second.c_str();
  const auto rc_guess_at = o.find("rc_guess");
  std::FILE* rc_guess_lines = nullptr;
  if (rc_guess_at != o.end()) {
    if (workers != 1) {
      std::fprintf(stderr, "rc_guess follows the pictures in coding order: one worker only\n");
      return 2;
    }
    rc_guess_lines = std::fopen(rc_guess_at->second.c_str(), "w");
    if (!rc_guess_lines) {
      std::perror(rc_guess_at->second.c_str());
      return 1;
    }
  }
  in.timed = stages;
  in.limit = option(o, "frames", 0);
  in.frame.resize(size_t(in.width) * size_t(in.height) * 3 / 2);
  in.file = std::fopen(argv[1], "rb");
  if (!in.file) {
    std::perror(argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[4], "wb");
  if (!out) {
    std::perror(argv[4]);
    std::fclose(in.file);
    return 1;
  }

  avce_encoder_param p;
  std::memset(&p, 0, sizeof(p));
  p.version = 90;
  p.frame_rate_num = option(o, "fps", 25);
  p.frame_rate_den = option(o, "fps_den", 1);
  p.width = in.width;
  p.height = in.height;
  p.input_picture = read_frame;
  avce_preset preset{};
  std::vector<int32_t> sizes;
  if (option(o, "avchd", 0)) {
    fill_avchd(p, option(o, "bitrate", 15000000));
    p.preset = option(o, "preset", 0);
  } else {
    p.profile_idc = option(o, "profile", 100);
    p.level_idc = 40;
    p.anchor_distance = option(o, "m", 3);
    p.gop_length = option(o, "gop", 15);
    p.bit_depth_luma = p.bit_depth_chroma = 8;
    p.chroma_format_idc = 1;
    p.interlace = option(o, "interlace", 1);
    p.max_num_ref_frames = option(o, "refs", 2);
    p.gop_flags = 5;
    p.cabac = option(o, "cabac", 1);
    p.cabac_init_idc = -1;
    p.direct_8x8_inference = -1;
    p.field_coding = option(o, "field", -1);
    p.mbaff = option(o, "mbaff", 0);
    p.transform_8x8 = option(o, "t8x8", 2);
    p.bit_rate = option(o, "bitrate", 8000000);
    p.rc_buffer_reference = -1;
    // Slices of equal whole macroblock rows of the coded frame.
    const int32_t slices = option(o, "slices", 4);
    const int32_t mb_w = (in.width + 15) / 16;
    const int32_t rows = p.interlace ? (in.height + 31) / 32 * 2 : (in.height + 15) / 16;
    if (slices > 1) {
      const int32_t unit = p.interlace ? 2 : 1;  // rows in steps a field picture can halve
      const int32_t per = (rows / unit + slices - 1) / slices * unit;
      for (int32_t left = rows; left > 0; left -= per)
        sizes.push_back((left < per ? left : per) * mb_w);
      p.slice_count = int32_t(sizes.size());
      p.slice_sizes = sizes.data();
    }
    preset.level = option(o, "level", 1);
    preset.word6_24[1] = option(o, "rd_sub8x8", 0);  // word 7
    preset.word6_24[2] = option(o, "rd_dirs", 0);    // word 8
    if (!option(o, "aq", 1)) p.rate_flags |= 1;
    p.chroma_qp_offset = p.second_chroma_qp_offset = option(o, "chroma_qp", 0);
    p.preset = reinterpret_cast<intptr_t>(&preset);
  }
  if (workers > 1)
    p.events = timeline_path ? bench_avc::timeline_events() : bench_avc::engine_events();
  if (stages) bench_avc::time_stages();
  if (timeline_path) bench_avc::timeline_stages();
  if (rc_guess_lines) bench_avc::rc_guess_stages(rc_guess_lines);

  avce_encoder* e = avce_init_encoder(&p);
  if (!e) {
    std::fprintf(stderr, "the encoder refused the record: result %d\n", p.result);
    std::fclose(in.file);
    std::fclose(out);
    return 1;
  }
  e->user = &in;
  int64_t bytes = 0;
  int32_t units = 0, fields = 0;
  bool write_failed = false;
  double seconds = 0, cpu = 0;
  {
    bench_avc::Hooks hooks{};
    if (stages) hooks = {bench_avc::timed_header, bench_avc::timed_body};
    if (timeline_path) hooks = bench_avc::timeline_hooks(hooks);
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto w = std::make_unique<bench_avc::Workers>(e, workers, hooks);
    if (!w->ok()) {
      std::fprintf(stderr, "no picture encoders\n");
    } else {
      for (;;) {
        w->encode_picture();
        const avce_output_picture& u = e->output;
        if (u.size == 0) break;
        if (std::fwrite(u.bitstream, 1, size_t(u.size), out) != size_t(u.size)) write_failed = true;
        bytes += u.size;
        ++units;
        fields += u.picture_structure != 0;
      }
    }
    if (!w->ok()) {
      w.reset();
      avce_deinit_encoder(e);
      std::fclose(in.file);
      std::fclose(out);
      return 1;
    }
    // The workers end inside the timed span: their threads are part of the
    // run.
    w.reset();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = process_cpu_seconds() - cpu_start;
  }
  const int32_t warnings = e->warnings;
  const int32_t failed = e->stream_failed;
  const int64_t cpb = e->hrd_cpb_size, hrd_rate = e->hrd_bit_rate;
  const int32_t level = e->preset.level;
  avce_deinit_encoder(e);
  std::fclose(in.file);
  if (std::fclose(out) != 0) write_failed = true;
  if (in.failed || in.truncated || write_failed) {
    std::fprintf(stderr, "%s\n",
                 in.failed      ? "reading the input failed"
                 : in.truncated ? "the input ends inside a frame (wrong size?)"
                                : "writing the stream failed");
    return 1;
  }
  if (failed)
    std::fprintf(stderr, "the engine stopped the stream early (warnings 0x%x)\n", warnings);
  const double rate = in.read ? bytes * 8.0 * p.frame_rate_num / p.frame_rate_den / in.read : 0.0;
  std::printf(
      "frames %d units %d fields %d bytes %lld seconds %.3f cpu %.3f kbit/s %.1f level %d "
      "workers %d cpb %lld hrd_rate %lld warnings 0x%x\n",
      in.read, units, fields, static_cast<long long>(bytes), seconds, cpu, rate / 1000.0, level,
      workers, static_cast<long long>(cpb), static_cast<long long>(hrd_rate), warnings);
  if (stages) bench_avc::print_stage_times(stdout, cpu);
  if (rc_guess_lines) {
    bench_avc::print_rc_guess(stdout);
    if (std::fclose(rc_guess_lines) != 0) {
      std::fprintf(stderr, "writing the slice guesses failed\n");
      return 1;
    }
  }
  if (timeline_path && !bench_avc::write_timeline(timeline_path)) {
    std::fprintf(stderr, "writing the timeline failed\n");
    return 1;
  }
  return failed ? 1 : 0;
}
