// Intra MPEG-4 visual and H.263 streams made by ffmpeg, decoded here and by
// ffmpeg: pictures within IDCT differences, the same count, order and times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "hdtk_test/media.h"
#include "mpeg4/tests/v4d_harness.h"
#include "mpeg4/tests/v4d_writer.h"
#include "mpeg4/v4d_routines.h"

namespace {

using hdtk_test::ffmpegMedia;
using hdtk_test::runCommand;
using hdtk_test::shellQuote;

struct Case {
  const char* name;
  const char* args;  // ffmpeg arguments before the output
  bool h263;         // the output is prefixed with a video object start code
};

double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// ffprobe's best-effort times of the frames, in 27 MHz ticks.
std::vector<double> probeTimes(const std::string& path) {
  std::string tb, out;
  runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 " +
                 shellQuote(path),
             &tb);
  long num = 1, den = 1;
  std::sscanf(tb.c_str(), "%ld/%ld", &num, &den);
  runCommand(
      "ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp "
      "-of csv=p=0 " +
          shellQuote(path),
      &out);
  std::vector<double> t;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) t.push_back(double(std::stoll(line)) * double(num) * 27e6 / double(den));
  return t;
}

std::string sourceOf(int w, int h, int frames, bool noise) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                noise ? "-f lavfi -i nullsrc=s=%dx%d:r=25,geq=random(1)*255:128:128 -frames:v %d"
                      : "-f lavfi -i testsrc2=s=%dx%d:r=25 -frames:v %d",
                w, h, frames);
  return buf;
}

class V4dOracle : public ::testing::TestWithParam<Case> {};

double g_min_psnr = 99.0;

TEST_P(V4dOracle, MatchesFfmpeg) {
  const Case& c = GetParam();
  const std::string ext = c.h263 ? ".h263" : ".m4v";
  auto made = ffmpegMedia(std::string("mpeg4/") + c.name + ext, c.args);
  ASSERT_FALSE(made.empty()) << c.args;
  std::string err;
  runCommand("ffmpeg -v error -i " + shellQuote(made.string()) + " -f null - 2>&1", &err);
  ASSERT_TRUE(err.empty()) << "ffmpeg reports the fixture as damaged: " << err;
  // One decoding thread: ffmpeg's frame threads share the field vectors of
  // interlaced direct mode between pictures and decode such B-VOPs
  // differently from its own single thread.
  std::string ref;
  // Passthrough: the decoded pictures only, no repeats filling the gap a
  // not-coded VOP leaves.
  runCommand("ffmpeg -v error -threads 1 -i " + shellQuote(made.string()) +
                 " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - 2>/dev/null",
             &ref);
  std::vector<uint8_t> bytes = hdtk_test::readFile(made);
  if (c.h263) bytes.insert(bytes.begin(), {0, 0, 1, 0});
  auto frames = v4d_test::decodeAll(bytes, v4d_test::Mode::Callback);
  ASSERT_FALSE(frames.empty());
  const size_t size = frames[0].yuv.size();
  ASSERT_GT(size, 0u);
  ASSERT_EQ(ref.size(), size * frames.size())
      << "picture count differs: ffmpeg " << ref.size() / size << ", here " << frames.size();
  double worst = 99.0;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].yuv.size(), size);
    double p =
        psnr(frames[i].yuv.data(), reinterpret_cast<const uint8_t*>(ref.data()) + i * size, size);
    EXPECT_GE(p, 48.0) << "picture " << i;
    worst = std::min(worst, p);
  }
  g_min_psnr = std::min(g_min_psnr, worst);
  // The plain routines give the planes of the machine's, bit for bit.
  v4d_select_routines(cpu_plain);
  const auto plain = v4d_test::decodeAll(bytes, v4d_test::Mode::Callback);
  v4d_select_routines(sys_cpu_level());
  ASSERT_EQ(plain.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(plain[i].yuv == frames[i].yuv) << "picture " << i << " differs at plain level";
  if (std::string(c.name) == "gmc_pan_360_qpel") {
    // One byte at a time, suspending for each, decodes the same.
    const auto bytewise = v4d_test::decodeAll(bytes, v4d_test::Mode::Suspend, 1);
    ASSERT_EQ(bytewise.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(bytewise[i].yuv == frames[i].yuv);
  }
  if (std::string(c.name) == "p_scroll") {
    // Fast motion: vectors beyond the first f_code range, in both directions.
    int widest = 1;
    for (const auto& f : frames) widest = std::max({widest, f.fcode_forward, f.fcode_backward});
    EXPECT_GE(widest, 2);
  }
  if (std::string(c.name).rfind("gmc", 0) == 0) {
    // Global motion: ffmpeg sees S-VOPs, and their trajectories move.
    std::string types;
    runCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 " +
                   shellQuote(made.string()),
               &types);
    EXPECT_NE(types.find('S'), std::string::npos);
    int s_vops = 0, most_points = 0;
    for (const auto& f : frames) {
      if (f.type != 3) continue;
      ++s_vops;
      for (int k = 0; k < 4; ++k)
        if (f.warp[k][0] || f.warp[k][1]) most_points = std::max(most_points, k + 1);
    }
    EXPECT_GT(s_vops, 0);
    std::printf("%s: %d S-VOPs, up to %d non-zero warping points\n", c.name, s_vops, most_points);
  }
  std::printf("%s: %zu pictures, minimum PSNR %.2f dB\n", c.name, frames.size(), worst);
  auto times = probeTimes(made.string());
  ASSERT_EQ(times.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const double want = times[i] - times[0];
    const double got = double(frames[i].time - frames[0].time);
    EXPECT_NEAR(got, want, c.h263 ? 900900.0 : 1.0) << "picture " << i;
  }
}

std::string m4v(const std::string& extra, int w = 176, int h = 144, int frames = 4,
                bool noise = false) {
  return sourceOf(w, h, frames, noise) + " -c:v mpeg4 -g 1 -bf 0 " + extra + " -f m4v";
}
std::string h263(int w, int h, const std::string& extra) {
  return sourceOf(w, h, 3, false) + " -c:v h263 -g 1 " + extra + " -f h263";
}

std::vector<Case> cases() {
  static std::vector<std::string> args;  // keeps the strings alive
  std::vector<Case> out;
  auto add = [&](const char* name, std::string a, bool h) {
    args.push_back(std::move(a));
    out.push_back({name, nullptr, h});
  };
  add("q1", m4v("-qscale:v 1"), false);
  add("q4", m4v("-qscale:v 4"), false);
  add("q12", m4v("-qscale:v 12"), false);
  add("q31", m4v("-qscale:v 31"), false);
  add("aic_q1", m4v("-flags +aic -qscale:v 1"), false);
  add("aic_q4", m4v("-flags +aic -qscale:v 4"), false);
  add("aic_q12", m4v("-flags +aic -qscale:v 12"), false);
  add("aic_q31", m4v("-flags +aic -qscale:v 31"), false);
  add("mpeg_quant", m4v("-mpeg_quant 1 -qscale:v 3"), false);
  add("mpeg_quant_matrix",
      m4v("-mpeg_quant 1 -qscale:v 3 -intra_matrix "
          "8,9,10,11,12,13,14,15,9,10,11,12,13,14,15,16,10,11,12,13,14,15,16,17,11,12,13,14,15,16,"
          "17,18,12,13,14,15,16,17,18,19,13,14,15,16,17,18,19,20,14,15,16,17,18,19,20,21,15,16,17,"
          "18,19,20,21,22"),
      false);
  add("packets", m4v("-qscale:v 3 -ps 300"), false);
  add("partitioned", m4v("-qscale:v 3 -data_partitioning 1 -ps 600"), false);
  add("interlaced", m4v("-qscale:v 3 -flags +ildct -alternate_scan 1"), false);
  add("odd_size", m4v("-qscale:v 3", 350, 238, 3), false);
  add("hd", m4v("-qscale:v 2", 1920, 1080, 2), false);
  add("xvid", sourceOf(176, 144, 4, false) + " -c:v libxvid -g 1 -bf 0 -qscale:v 3 -f m4v", false);
  add("h263_sqcif", h263(128, 96, "-qscale:v 3"), true);
  add("h263_qcif", h263(176, 144, "-qscale:v 3"), true);
  add("h263_cif", h263(352, 288, "-qscale:v 3"), true);
  add("h263_4cif", h263(704, 576, "-qscale:v 5"), true);
  add("h263_16cif", h263(1408, 1152, "-qscale:v 8"), true);
  add("h263_sqcif_gob", h263(128, 96, "-qscale:v 3 -ps 200"), true);
  add("h263_qcif_gob", h263(176, 144, "-qscale:v 3 -ps 200"), true);
  add("h263_cif_gob", h263(352, 288, "-qscale:v 3 -ps 200"), true);
  add("h263_4cif_gob", h263(704, 576, "-qscale:v 5 -ps 200"), true);
  add("h263_16cif_gob", h263(1408, 1152, "-qscale:v 8 -ps 200"), true);
  // Predicted and bidirectional VOPs.
  auto m4p = [](const std::string& extra, int w = 176, int h = 144, int frames = 10) {
    return sourceOf(w, h, frames, false) + " -c:v mpeg4 -g 12 -qscale:v 4 " + extra + " -f m4v";
  };
  add("p_bf0", m4p("-bf 0"), false);
  add("p_bf1", m4p("-bf 1"), false);
  add("p_bf3", m4p("-bf 3"), false);
  add("p_mv4", m4p("-bf 2 -flags +mv4"), false);
  add("p_qpel", m4p("-bf 2 -flags +qpel"), false);
  add("p_qpel_mv4", m4p("-bf 2 -flags +qpel+mv4"), false);
  add("p_ilme_top1", m4p("-bf 0 -flags +ildct+ilme -top 1"), false);
  add("p_ilme_top0", m4p("-bf 0 -flags +ildct+ilme -top 0"), false);
  add("p_ilme_bf2", m4p("-bf 2 -flags +ildct+ilme -top 1"), false);
  add("p_ilme_alt", m4p("-bf 2 -flags +ildct+ilme -alternate_scan 1"), false);
  add("p_inter_matrix",
      m4p("-bf 2 -mpeg_quant 1 -inter_matrix "
          "16,18,20,22,24,26,28,30,18,20,22,24,26,28,30,32,20,22,24,26,28,30,32,34,22,24,26,28,30,"
          "32,34,36,24,26,28,30,32,34,36,38,26,28,30,32,34,36,38,40,28,30,32,34,36,38,40,42,30,32,"
          "34,36,38,40,42,44"),
      false);
  add("p_packets", m4p("-bf 2 -ps 500"), false);
  add("p_partitioned", m4p("-bf 2 -data_partitioning 1 -ps 600 -flags +mv4"), false);
  add("p_scroll",
      "-f lavfi -i testsrc2=s=176x144:r=25,scroll=h=0.05:v=0.03 -frames:v 10 -c:v mpeg4 -g 12 "
      "-bf 2 -qscale:v 4 -f m4v",
      false);
  add("p_odd_size", m4p("-bf 2", 350, 238, 6), false);
  add("p_720", m4p("-bf 2", 1280, 720, 4), false);
  add("p_hd", m4p("-bf 2", 1920, 1080, 3), false);
  add("p_drift", sourceOf(176, 144, 60, false) + " -c:v mpeg4 -g 250 -bf 0 -qscale:v 2 -f m4v",
      false);
  add("p_xvid_qpel_mv4",
      sourceOf(176, 144, 10, false) +
          " -c:v libxvid -g 12 -bf 2 -flags +qpel+mv4 -qscale:v 4 -f m4v",
      false);
  add("p_xvid_mpeg_quant",
      sourceOf(176, 144, 10, false) + " -c:v libxvid -g 12 -bf 2 -mpeg_quant 1 -qscale:v 4 -f m4v",
      false);
  add("p_xvid_ilme",
      sourceOf(176, 144, 10, false) +
          " -c:v libxvid -g 12 -bf 2 -flags +ildct+ilme -qscale:v 4 -f m4v",
      false);
  // Quarter samples with field motion. A field block is filtered as one
  // 16x8 block, mirrored at its own edges; ffmpeg (and so its encoder's
  // reconstruction) filters it as two 8-wide halves, so these pictures
  // differ from ffmpeg's by up to about 10 levels in some field blocks and
  // stay above 62 dB (V4dOracleQpelField shows which blocks).
  add("p_qpel_ilme", m4p("-bf 2 -flags +qpel+ildct+ilme -top 1"), false);
  // libxvid writes field DCT but no field vectors with quarter samples.
  add("p_xvid_qpel_ilme",
      sourceOf(176, 144, 10, false) +
          " -c:v libxvid -g 12 -bf 2 -flags +qpel+ildct+ilme -qscale:v 4 -f m4v",
      false);
  // Global motion: zooming and panning sources.
  auto gmc = [](const char* filter, int w, int h, const char* extra) {
    char buf[400];
    std::snprintf(buf, sizeof buf,
                  "-f lavfi -i testsrc2=s=%dx%d:r=25,%s -frames:v 12 -c:v libxvid -g 12 -bf 2 "
                  "-gmc 1 %s -qscale:v 4 -f m4v",
                  w, h, filter, extra);
    return std::string(buf);
  };
  const std::string zoom360 = "zoompan=z='1+0.02*on':d=1:s=640x360";
  const std::string zoom720 = "zoompan=z='1+0.02*on':d=1:s=1280x720";
  add("gmc_zoom12_360", gmc(zoom360.c_str(), 640, 360, ""), false);
  add("gmc_zoom12_360_qpel", gmc(zoom360.c_str(), 640, 360, "-flags +qpel"), false);
  add("gmc_pan_360", gmc("scroll=h=0.01:v=0.005", 640, 360, ""), false);
  add("gmc_pan_360_qpel", gmc("scroll=h=0.01:v=0.005", 640, 360, "-flags +qpel"), false);
  add("gmc_zoom12_720", gmc(zoom720.c_str(), 1280, 720, ""), false);
  add("gmc_zoom12_720_qpel", gmc(zoom720.c_str(), 1280, 720, "-flags +qpel"), false);
  add("gmc_pan_720", gmc("scroll=h=0.003:v=0.002", 1280, 720, ""), false);
  add("gmc_pan5_720_qpel", gmc("scroll=h=0.005:v=0.002", 1280, 720, "-flags +qpel"), false);
  add("h263_p_cif", sourceOf(352, 288, 8, false) + " -c:v h263 -g 12 -qscale:v 4 -f h263", true);
  add("h263_p_4cif", sourceOf(704, 576, 5, false) + " -c:v h263 -g 12 -qscale:v 5 -f h263", true);
  add("h263_p_cif_gob",
      sourceOf(352, 288, 8, false) + " -c:v h263 -g 12 -qscale:v 4 -ps 200 -f h263", true);
  add("h263_p_4cif_gob",
      sourceOf(704, 576, 5, false) + " -c:v h263 -g 12 -qscale:v 5 -ps 200 -f h263", true);
  for (size_t i = 0; i < out.size(); ++i) out[i].args = args[i].c_str();
  return out;
}

INSTANTIATE_TEST_SUITE_P(Streams, V4dOracle, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Streams with P- and B-VOPs at other rates and group lengths: count,
// display order and times, and the first picture.
TEST(V4dOracleFlow, PredictedStreamsKeepCountOrderAndTimes) {
  const struct {
    const char* name;
    std::string args;
  } flows[] = {
      {"flow_bf2", sourceOf(176, 144, 11, false) + " -c:v mpeg4 -g 12 -bf 2 -qscale:v 4 -f m4v"},
      {"flow_bf1_gop5",
       sourceOf(176, 144, 12, false) + " -c:v mpeg4 -g 5 -bf 1 -qscale:v 4 -f m4v"},
      {"flow_bf2_30000",
       sourceOf(176, 144, 9, false) + " -r 30000/1001 -c:v mpeg4 -g 6 -bf 2 -qscale:v 4 -f m4v"},
      {"h263_flow_gop3", sourceOf(176, 144, 7, false) + " -c:v h263 -g 3 -qscale:v 4 -f h263"},
  };
  for (const auto& f : flows) {
    SCOPED_TRACE(f.name);
    const bool h = std::string(f.name).rfind("h263", 0) == 0;
    auto made = ffmpegMedia(std::string("mpeg4/") + f.name + (h ? ".h263" : ".m4v"), f.args);
    ASSERT_FALSE(made.empty());
    auto bytes = hdtk_test::readFile(made);
    if (h) bytes.insert(bytes.begin(), {0, 0, 1, 0});
    auto frames = v4d_test::decodeAll(bytes, v4d_test::Mode::Callback);
    auto times = probeTimes(made.string());
    ASSERT_EQ(frames.size(), times.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const double want = times[i] - times[0];
      EXPECT_NEAR(double(frames[i].time - frames[0].time), want, h ? 900900.0 : 1.0)
          << "picture " << i;
    }
    // The first picture is the I-VOP and decodes as ffmpeg's does.
    std::string ref;
    runCommand("ffmpeg -v error -i " + shellQuote(made.string()) +
                   " -frames:v 1 -f rawvideo -pix_fmt yuv420p - 2>/dev/null",
               &ref);
    ASSERT_EQ(ref.size(), frames[0].yuv.size());
    EXPECT_GE(psnr(frames[0].yuv.data(), reinterpret_cast<const uint8_t*>(ref.data()), ref.size()),
              48.0);
  }
}

}  // namespace

namespace {

// ffmpeg's decode of a stream written here, as packed 4:2:0 frames.
std::string ffmpegDecode(const std::string& name, const std::vector<uint8_t>& bytes) {
  auto path = hdtk_test::mediaDir() / (std::string("mpeg4/") + name);
  std::filesystem::create_directories(path.parent_path());
  hdtk_test::writeFileAtomic(path, bytes);
  std::string err, ref;
  runCommand("ffmpeg -v error -i " + shellQuote(path.string()) + " -f null - 2>&1", &err);
  EXPECT_TRUE(err.empty()) << name << ": " << err;
  runCommand("ffmpeg -v error -i " + shellQuote(path.string()) +
                 " -f rawvideo -pix_fmt yuv420p - 2>/dev/null",
             &ref);
  return ref;
}

// Data-partitioned intra packets with reversible texture, written from
// random coefficients (escapes, long runs and large levels included), decode
// as ffmpeg decodes them and as the same packets with ordinary codes.
TEST(V4dOracleReversible, PartitionedIntraMatchesFfmpegAndOrdinaryCodes) {
  using namespace v4d_test;
  std::mt19937 rng(63);
  VolSpec vol;
  vol.width = 96;
  vol.height = 48;
  vol.data_partitioned = 1;
  const int count = (vol.width / 16) * (vol.height / 16);
  std::vector<IntraMb> mbs(static_cast<size_t>(count));
  for (IntraMb& m : mbs) {
    for (int b = 0; b < 6; ++b) {
      m.dc[b] = int(rng() % 7) - 3;
      if (rng() % 4 == 0) continue;  // an uncoded block
      int pos = 1;
      while (pos < 64) {
        const int run = rng() % 5 == 0 ? int(rng() % 30) : int(rng() % 3);
        if (pos + run > 63) break;
        pos += run + 1;
        int level = int(rng() % 5) + 1;
        // Past the table (the escape) now and then, kept small enough that
        // no transform saturates.
        if (rng() % 9 == 0) level = int(rng() % 20) + 28;
        if (rng() % 2) level = -level;
        m.events[b].push_back({0, run, level});
        if (rng() % 6 == 0) break;
      }
      if (!m.events[b].empty()) m.events[b].back().last = 1;
    }
  }
  int escapes = 0;
  for (const IntraMb& m : mbs)
    for (const auto& events : m.events)
      for (const Event& e : events) {
        bool coded = false;
        for (int i = 0; i < v4d_rvlc_count; ++i)
          coded = coded || (v4d_rvlc_intra[i].last == e.last && v4d_rvlc_intra[i].run == e.run &&
                            v4d_rvlc_intra[i].level == std::abs(e.level));
        escapes += coded ? 0 : 1;
      }
  EXPECT_GT(escapes, 10);
  auto stream = [&](bool reversible) {
    VolSpec v = vol;
    v.reversible_vlc = reversible ? 1 : 0;
    BitWriter w;
    writeVol(w, v);
    writeVop(w, v, VopSpec{});
    writePartitionedIntra(w, mbs, true, false, reversible);
    w.stuffing();
    return w.bytes;
  };
  const auto rvlc = stream(true);
  const auto plain = stream(false);
  auto ours = decodeAll(rvlc, Mode::Callback);
  auto ours_plain = decodeAll(plain, Mode::Callback);
  ASSERT_EQ(ours.size(), 1u);
  ASSERT_EQ(ours_plain.size(), 1u);
  EXPECT_TRUE(ours[0].yuv == ours_plain[0].yuv);
  ASSERT_FALSE(ours[0].errors.empty());
  EXPECT_EQ(ours[0].errors[0], 0);
  for (const auto* bytes : {&rvlc, &plain}) {
    const std::string ref =
        ffmpegDecode(bytes == &rvlc ? "rvlc_intra.m4v" : "rvlc_plain.m4v", *bytes);
    ASSERT_EQ(ref.size(), ours[0].yuv.size());
    const double p =
        psnr(ours[0].yuv.data(), reinterpret_cast<const uint8_t*>(ref.data()), ref.size());
    std::printf("reversible intra: %.2f dB against ffmpeg\n", p);
    EXPECT_GE(p, 48.0);
  }
}

// Random block events: runs, levels past the tables now and then, `from`
// the first position (1 after an intra DC).
void randomEvents(std::mt19937& rng, std::vector<v4d_test::Event>& events, int from) {
  int pos = from;
  while (pos < 64) {
    const int run = rng() % 5 == 0 ? int(rng() % 20) : int(rng() % 3);
    if (pos + run > 63) break;
    pos += run + 1;
    int level = int(rng() % 4) + 1;
    if (rng() % 12 == 0) level = int(rng() % 12) + 20;
    events.push_back({0, run, rng() % 2 ? level : -level});
    if (rng() % 5 == 0) break;
  }
  if (!events.empty()) events.back().last = 1;
}

// The data-partitioned layouts (ordinary and reversible texture) of the
// content of `ours` decode to the same pictures, without damage.
void expectLayoutsEqual(const std::vector<v4d_test::Frame>& ours,
                        const std::vector<uint8_t>& partitioned,
                        const std::vector<uint8_t>& reversible) {
  for (const auto* bytes : {&partitioned, &reversible}) {
    const auto other = v4d_test::decodeAll(*bytes, v4d_test::Mode::Callback);
    ASSERT_EQ(other.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_TRUE(other[i].yuv == ours[i].yuv)
          << (bytes == &reversible ? "reversible" : "partitioned") << " picture " << i;
      for (uint8_t e : other[i].errors) EXPECT_EQ(e, 0);
    }
  }
}

// ffmpeg's decode of `bytes` (as `file`) agrees with `ours` in every picture.
void expectNearFfmpeg(const std::vector<v4d_test::Frame>& ours, const std::string& label,
                      const std::string& file, const std::vector<uint8_t>& bytes) {
  const std::string ref = ffmpegDecode(file, bytes);
  const size_t size = ours[0].yuv.size();
  ASSERT_EQ(ref.size(), size * ours.size()) << label;
  for (size_t i = 0; i < ours.size(); ++i) {
    const double p =
        psnr(ours[i].yuv.data(), reinterpret_cast<const uint8_t*>(ref.data()) + i * size, size);
    std::printf("%s picture %zu: %.2f dB against ffmpeg\n", label.c_str(), i, p);
    EXPECT_GE(p, 48.0) << label << " picture " << i;
  }
}

// P-VOPs written here in the combined layout and with data partitioning
// (ordinary and reversible texture): every macroblock kind, with field
// prediction, field selects and field DCT in interlaced VOLs, and a second
// video packet. The three layouts of one content decode identically, and
// ffmpeg's decode of each layout it reads agrees.
class V4dOracleInterLayouts : public ::testing::TestWithParam<bool> {};

TEST_P(V4dOracleInterLayouts, PartitionedAndReversibleEqualCombined) {
  using namespace v4d_test;
  const bool interlaced = GetParam();
  std::mt19937 rng(interlaced ? 641 : 642);
  const int cols = 6, rows = 4, count = cols * rows;
  std::vector<IntraMb> intra(static_cast<size_t>(count));
  for (IntraMb& m : intra) {
    for (int b = 0; b < 6; ++b) {
      m.dc[b] = int(rng() % 41) - 20;
      randomEvents(rng, m.events[b], 1);
    }
    m.field_dct = interlaced && rng() % 2;
  }
  std::vector<std::vector<InterMb>> pvops(2, std::vector<InterMb>(size_t(count)));
  int fields = 0, field_dcts = 0;
  for (auto& vop : pvops)
    for (InterMb& m : vop) {
      const int kind = int(rng() % 10);
      m.not_coded = kind == 0;
      m.intra = kind == 1;
      m.four = kind == 2 || kind == 3;
      m.field = interlaced && kind >= 7;
      m.top_select = int(rng() % 2), m.bottom_select = int(rng() % 2);
      if (!m.four && rng() % 6 == 0) m.dquant = int(rng() % 4);
      m.ac_pred = m.intra && rng() % 2;
      for (auto& v : m.mvd) v[0] = int(rng() % 9) - 4, v[1] = int(rng() % 9) - 4;
      for (int b = 0; b < 6; ++b) {
        if (m.intra) m.dc[b] = int(rng() % 21) - 10;
        if (rng() % 3 == 0) randomEvents(rng, m.events[b], m.intra ? 1 : 0);
      }
      m.field_dct = interlaced && (m.intra || m.cbp()) && rng() % 2;
      fields += m.field && !m.not_coded && !m.intra;
      field_dcts += m.field_dct && !m.not_coded;
    }
  if (interlaced) {
    EXPECT_GT(fields, 4);
    EXPECT_GT(field_dcts, 4);
  }
  auto stream = [&](bool partitioned, bool reversible) {
    VolSpec vol;
    vol.width = cols * 16, vol.height = rows * 16;
    vol.interlaced = interlaced ? 1 : 0;
    vol.data_partitioned = partitioned ? 1 : 0;
    vol.reversible_vlc = reversible ? 1 : 0;
    BitWriter w;
    writeVol(w, vol);
    writeVop(w, vol, VopSpec{});
    if (partitioned) {
      writePartitionedIntra(w, intra, true, false, reversible, interlaced);
    } else {
      for (const IntraMb& m : intra) writeIntraMb(w, m, interlaced);
    }
    w.stuffing();
    InterLayout layout;
    layout.interlaced = interlaced;
    layout.partitioned = partitioned;
    layout.reversible = reversible;
    layout.split_at = 11;
    layout.mb_bits = bitCount(count - 1);
    for (size_t k = 0; k < pvops.size(); ++k) {
      VopSpec p;
      p.type = 1, p.increment = int(k) + 1;
      writeVop(w, vol, p);
      writeInterMbs(w, pvops[k], layout);
      w.stuffing();
    }
    return w.bytes;
  };
  const auto combined = stream(false, false);
  const auto partitioned = stream(true, false);
  const auto reversible = stream(true, true);
  const auto ours = decodeAll(combined, Mode::Callback);
  ASSERT_EQ(ours.size(), 3u);
  for (const Frame& f : ours)
    for (uint8_t e : f.errors) EXPECT_EQ(e, 0) << "a packet reported damage";
  EXPECT_FALSE(ours[1].yuv == ours[0].yuv);
  ASSERT_NO_FATAL_FAILURE(expectLayoutsEqual(ours, partitioned, reversible));
  // ffmpeg reads the combined layout, and data partitioning only without
  // interlacing: it reads no field DCT flag and no field prediction in
  // partitioned VOPs.
  std::vector<std::pair<const char*, const std::vector<uint8_t>*>> judged = {
      {"combined", &combined}};
  if (!interlaced) judged.push_back({"partitioned", &partitioned});
  if (!interlaced) judged.push_back({"reversible", &reversible});
  for (const auto& [name, bytes] : judged)
    ASSERT_NO_FATAL_FAILURE(expectNearFfmpeg(
        ours, std::string(interlaced ? "interlaced " : "progressive ") + name,
        std::string("layouts_") + (interlaced ? "i_" : "p_") + name + ".m4v", *bytes));
}

INSTANTIATE_TEST_SUITE_P(Scan, V4dOracleInterLayouts, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "Interlaced" : "Progressive";
                         });

// Interlaced intra VOPs made by ffmpeg with and without data partitioning:
// its encoder writes each macroblock's field DCT flag after dquant, in the
// first partition. Both forms decode alike (their packets are cut at other
// places, which changes no sample here) and as ffmpeg decodes the combined
// one; ffmpeg's own decoder cannot read the partitioned form.
TEST(V4dOracleInterlacedPartitioned, FfmpegIntraVopsDecodeAsCombined) {
  const std::string args = sourceOf(176, 144, 4, false) +
                           " -c:v mpeg4 -g 1 -qscale:v 3 -ps 600 -flags +ildct -alternate_scan 1";
  const auto combined = ffmpegMedia("mpeg4/il_intra_combined.m4v", args + " -f m4v");
  const auto partitioned =
      ffmpegMedia("mpeg4/il_intra_partitioned.m4v", args + " -data_partitioning 1 -f m4v");
  ASSERT_FALSE(combined.empty());
  ASSERT_FALSE(partitioned.empty());
  const auto ours = v4d_test::decodeAll(hdtk_test::readFile(combined), v4d_test::Mode::Callback);
  const auto other =
      v4d_test::decodeAll(hdtk_test::readFile(partitioned), v4d_test::Mode::Callback);
  ASSERT_EQ(ours.size(), 4u);
  ASSERT_EQ(other.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_TRUE(other[i].yuv == ours[i].yuv) << "picture " << i;
    EXPECT_GT(other[i].errors.size(), 1u) << "picture " << i << " has one packet";
    for (uint8_t e : other[i].errors) EXPECT_EQ(e, 0) << "picture " << i;
  }
  ASSERT_NO_FATAL_FAILURE(expectNearFfmpeg(ours, "interlaced intra combined",
                                           "il_intra_combined_copy.m4v",
                                           hdtk_test::readFile(combined)));
}

// Quarter-sample field blocks: a 16x8 field block is filtered as one block,
// mirrored at its own edges, where ffmpeg filters two 8-wide halves. The two
// readings differ only where the horizontal filter runs, so in the first
// pictures after the intra VOP every macroblock that differs from ffmpeg's
// by more than rounding (the transforms' one level, which the filter can
// double) uses a field vector with a horizontal fraction (or, in a B-VOP,
// reads the future reference, which differs there), chrominance never
// differs, and there are such macroblocks.
TEST(V4dOracleQpelField, OnlyFieldBlocksWithFractionsDifferFromFfmpeg) {
  const auto made =
      ffmpegMedia("mpeg4/qpel_field_confined.m4v",
                  sourceOf(352, 288, 5, false) +
                      " -c:v mpeg4 -g 12 -bf 1 -qscale:v 3 -flags +qpel+ildct+ilme -top 1 -f m4v");
  ASSERT_FALSE(made.empty());
  std::string ref;
  runCommand("ffmpeg -v error -threads 1 -i " + shellQuote(made.string()) +
                 " -f rawvideo -pix_fmt yuv420p - 2>/dev/null",
             &ref);
  const auto ours = v4d_test::decodeAll(hdtk_test::readFile(made), v4d_test::Mode::Callback);
  ASSERT_EQ(ours.size(), 5u);
  const int w = 352, h = 288, size = w * h * 3 / 2;
  ASSERT_EQ(ref.size(), size_t(size) * ours.size());
  // Display order I B P B P: the first B-VOP and the first P-VOP predict
  // from the intra VOP, which ffmpeg decodes as we do.
  ASSERT_EQ(ours[0].type, 0);
  ASSERT_EQ(ours[1].type, 2);
  ASSERT_EQ(ours[2].type, 1);
  auto fractional = [](const v4c_macroblock& m, int first) {
    return m.field_prediction && ((m.mv[first][0] & 3) || (m.mv[first + 1][0] & 3));
  };
  int differing = 0;
  for (int pic = 0; pic < 3; ++pic) {
    const uint8_t* a = ours[size_t(pic)].yuv.data();
    const auto* b = reinterpret_cast<const uint8_t*>(ref.data()) + size_t(pic) * size;
    const auto& mbs = ours[size_t(pic)].mbs;
    for (int my = 0; my < h / 16; ++my)
      for (int mx = 0; mx < w / 16; ++mx) {
        int luma = 0, chroma = 0;
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 16; ++x) {
            const int i = (my * 16 + y) * w + mx * 16 + x;
            luma = std::max(luma, std::abs(a[i] - b[i]));
          }
        for (int plane = 0; plane < 2; ++plane)
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
              const int i = w * h + plane * (w * h / 4) + (my * 8 + y) * (w / 2) + mx * 8 + x;
              chroma = std::max(chroma, std::abs(a[i] - b[i]));
            }
        EXPECT_LE(chroma, 2) << "picture " << pic << " macroblock " << mx << "," << my;
        if (luma <= 2) continue;
        ++differing;
        const v4c_macroblock& m = mbs[size_t(my * (w / 16) + mx)];
        const bool own =
            pic == 2 ? fractional(m, 0) : (m.mode & 0x10 && fractional(m, 0)) || (m.mode & 0x28);
        EXPECT_TRUE(own) << "picture " << pic << " macroblock " << mx << "," << my << " differs by "
                         << luma << " without a fractional field vector";
      }
  }
  std::printf("%d macroblocks differ from ffmpeg's in the first B- and P-VOP\n", differing);
  EXPECT_GT(differing, 0) << "no field block with a horizontal fraction: the case shows nothing";
}

// S-VOPs of a global-motion VOL in the three layouts: global-motion
// macroblocks (mcsel) with and without residual beside skipped (warped),
// one- and four-vector, intra and not coded ones, over two video packets.
// The data-partitioned forms decode as the combined one does, and ffmpeg
// agrees with the combined one.
TEST(V4dOracleGmcLayouts, PartitionedSVopsEqualCombined) {
  using namespace v4d_test;
  std::mt19937 rng(653);
  const int cols = 6, rows = 4, count = cols * rows;
  std::vector<IntraMb> intra(static_cast<size_t>(count));
  for (IntraMb& m : intra)
    for (int b = 0; b < 6; ++b) {
      m.dc[b] = int(rng() % 41) - 20;
      randomEvents(rng, m.events[b], 1);
    }
  std::vector<std::vector<InterMb>> svops(2, std::vector<InterMb>(size_t(count)));
  int gmc = 0, gmc_coded = 0;
  for (auto& vop : svops)
    for (InterMb& m : vop) {
      const int kind = int(rng() % 10);
      m.not_coded = kind == 0;
      m.intra = kind == 1;
      m.four = kind == 2;
      m.mcsel = kind >= 6;
      if (!m.four && rng() % 6 == 0) m.dquant = int(rng() % 4);
      m.ac_pred = m.intra && rng() % 2;
      for (auto& v : m.mvd) v[0] = int(rng() % 9) - 4, v[1] = int(rng() % 9) - 4;
      for (int b = 0; b < 6; ++b) {
        if (m.intra) m.dc[b] = int(rng() % 21) - 10;
        if (rng() % 3 == 0) randomEvents(rng, m.events[b], m.intra ? 1 : 0);
      }
      gmc += m.mcsel;
      gmc_coded += m.mcsel && m.cbp();
    }
  EXPECT_GT(gmc, 8);
  EXPECT_GT(gmc_coded, 4);
  auto stream = [&](bool partitioned, bool reversible) {
    VolSpec vol;
    vol.width = cols * 16, vol.height = rows * 16;
    // Three points at accuracy 3: ffmpeg's warp agrees there (see the
    // skipped S-VOP cases above).
    vol.gmc = 1, vol.warping_points = 3, vol.warping_accuracy = 3;
    vol.data_partitioned = partitioned ? 1 : 0;
    vol.reversible_vlc = reversible ? 1 : 0;
    BitWriter w;
    writeVol(w, vol);
    writeVop(w, vol, VopSpec{});
    if (partitioned) {
      writePartitionedIntra(w, intra, true, false, reversible);
    } else {
      for (const IntraMb& m : intra) writeIntraMb(w, m);
    }
    w.stuffing();
    InterLayout layout;
    layout.partitioned = partitioned;
    layout.reversible = reversible;
    layout.gmc = true;
    layout.split_at = 11;
    layout.mb_bits = bitCount(count - 1);
    for (size_t k = 0; k < svops.size(); ++k) {
      SVopSpec sv;
      sv.increment = int(k) + 1;
      sv.rounding = int(k);
      sv.points = k ? std::vector<std::pair<int, int>>{{-14, 9}, {10, -6}, {-8, 12}}
                    : std::vector<std::pair<int, int>>{{20, -12}, {-30, 9}, {14, 25}};
      writeSVopHeader(w, vol, sv);
      writeInterMbs(w, svops[k], layout);
      w.stuffing();
    }
    return w.bytes;
  };
  const auto combined = stream(false, false);
  const auto partitioned = stream(true, false);
  const auto reversible = stream(true, true);
  const auto ours = decodeAll(combined, Mode::Callback);
  ASSERT_EQ(ours.size(), 3u);
  for (const Frame& f : ours)
    for (uint8_t e : f.errors) EXPECT_EQ(e, 0) << "a packet reported damage";
  EXPECT_EQ(ours[1].type, 3);
  EXPECT_EQ(ours[1].warp[0][0], 20);
  EXPECT_FALSE(ours[1].yuv == ours[0].yuv);
  EXPECT_FALSE(ours[2].yuv == ours[1].yuv);
  ASSERT_NO_FATAL_FAILURE(expectLayoutsEqual(ours, partitioned, reversible));
  // ffmpeg reads the data-partitioned S-VOPs without a complaint but
  // decodes every macroblock of them differently (about 23 dB): they are
  // judged by their equality with the combined layout above.
  expectNearFfmpeg(ours, "gmc combined", "gmc_layouts_combined.m4v", combined);
}

}  // namespace

namespace {

// S-VOPs written here over an ffmpeg-made I-VOP, every macroblock skipped:
// the picture is the warped reference alone.
struct GmcCase {
  const char* name;
  int accuracy, rounding;
  std::vector<std::pair<int, int>> points;  // coded (differential) codes
  int split_at;
  std::vector<std::pair<int, int>> split_points;
  bool exact;      // a copy: no interpolation at all
  bool by_ffmpeg;  // ffmpeg's decode is a judge too
};

// The reference picture warped by the trajectory, with sample positions in
// double precision rounded to the warp's 1/s grid, then interpolated.
std::vector<uint8_t> warpReference(const std::vector<uint8_t>& src, int w, int h,
                                   std::vector<std::pair<int, int>> pts, int accuracy, int rounding,
                                   int first_mb, int last_mb) {
  const int s = 2 << accuracy;
  // Absolute corner displacements in samples.
  double du[3] = {0, 0, 0}, dv[3] = {0, 0, 0};
  for (size_t k = 0; k < pts.size() && k < 3; ++k) {
    du[k] = pts[k].first / 2.0 + (k ? pts[0].first / 2.0 : 0);
    dv[k] = pts[k].second / 2.0 + (k ? pts[0].second / 2.0 : 0);
  }
  const double x0 = du[0], y0 = dv[0];
  const double x1 = w + du[1], y1 = dv[1];  // where the top-right corner goes
  const double x2 = du[2], y2 = h + dv[2];  // where the bottom-left corner goes
  auto warp = [&](double i, double j, double* x, double* y) {
    switch (pts.size()) {
      case 0:
        *x = i, *y = j;
        break;
      case 1:
        *x = i + x0, *y = j + y0;
        break;
      case 2:
        *x = x0 + (x1 - x0) * i / w - (y1 - y0) * j / w;
        *y = y0 + (y1 - y0) * i / w + (x1 - x0) * j / w;
        break;
      default:
        *x = x0 + (x1 - x0) * i / w + (x2 - x0) * j / h;
        *y = y0 + (y1 - y0) * i / w + (y2 - y0) * j / h;
    }
  };
  std::vector<uint8_t> out = src;
  const int cw = w / 2, ch = h / 2;
  auto plane = [&](size_t at, int pw, int ph, bool chroma) {
    for (int j = 0; j < ph; ++j)
      for (int i = 0; i < pw; ++i) {
        const int mb = (j / (chroma ? 8 : 16)) * ((w + 15) / 16) + i / (chroma ? 8 : 16);
        if (mb < first_mb || mb > last_mb) continue;
        double x, y;
        if (chroma && pts.size() == 1) {
          // A translation moves chrominance by half the luminance
          // displacement, an odd multiple of 1/2s kept odd.
          const int ox = pts[0].first * s / 2, oy = pts[0].second * s / 2;
          x = i + double((ox >> 1) | (ox & 1)) / s, y = j + double((oy >> 1) | (oy & 1)) / s;
        } else if (chroma) {
          warp(2 * i + 0.5, 2 * j + 0.5, &x, &y);
          x = (x - 0.5) / 2, y = (y - 0.5) / 2;
        } else {
          warp(i, j, &x, &y);
        }
        const long px = long(std::floor(x * s + 0.5)), py = long(std::floor(y * s + 0.5));
        const long xi = static_cast<long>(std::floor(double(px) / s));
        const long yi = static_cast<long>(std::floor(double(py) / s));
        const int fx = int(px - xi * s), fy = int(py - yi * s);
        auto at_ = [&](long xx, long yy) {
          xx = std::clamp(xx, 0L, long(pw - 1)), yy = std::clamp(yy, 0L, long(ph - 1));
          return int(src[at + size_t(yy) * size_t(pw) + size_t(xx)]);
        };
        const int top = at_(xi, yi) * (s - fx) + at_(xi + 1, yi) * fx;
        const int bottom = at_(xi, yi + 1) * (s - fx) + at_(xi + 1, yi + 1) * fx;
        out[at + size_t(j) * size_t(pw) + size_t(i)] =
            uint8_t((top * (s - fy) + bottom * fy + s * s / 2 - rounding) / (s * s));
      }
  };
  plane(0, w, h, false);
  plane(size_t(w) * h, cw, ch, true);
  plane(size_t(w) * h + size_t(cw) * ch, cw, ch, true);
  return out;
}

TEST(V4dOracleGmc, SkippedSVopsAreTheWarpedReference) {
  using namespace v4d_test;
  constexpr int kW = 64, kH = 48;
  auto base = ffmpegMedia("mpeg4/gmc_base_i.m4v",
                          "-f lavfi -i nullsrc=s=64x48:r=25,format=yuv420p,"
                          "geq=lum='128+40*sin(X/11)+40*cos(Y/13)':cb='128+30*sin(Y/9)':"
                          "cr='128+30*cos(X/8)' -frames:v 1 -c:v mpeg4 -qscale:v 2 -f m4v");
  ASSERT_FALSE(base.empty());
  const auto base_bytes = hdtk_test::readFile(base);
  size_t vop = 0;
  for (size_t i = 0; i + 3 < base_bytes.size(); ++i)
    if (base_bytes[i] == 0 && base_bytes[i + 1] == 0 && base_bytes[i + 2] == 1 &&
        base_bytes[i + 3] == 0xB6) {
      vop = i;
      break;
    }
  ASSERT_GT(vop, 0u);
  const std::vector<GmcCase> cases = {
      // ffmpeg decodes the two-point warps at accuracies below 3 and the
      // three-point warp at accuracy 0 differently in some chrominance (and
      // for the latter luminance) macroblocks, where this decoder equals the
      // double-precision reference; it reports an error on a trajectory in
      // a packet header. Those cases are judged by the reference alone.
      {"none", 0, 0, {}, 0, {}, true, true},
      {"one_whole", 0, 0, {{4, -6}}, 0, {}, true, true},
      {"one_half_rnd1", 0, 1, {{3, 1}}, 0, {}, false, true},
      {"one_sixteenth", 3, 0, {{-5, 9}}, 0, {}, false, true},
      {"two_acc1_rnd1", 1, 1, {{2, 1}, {6, -3}}, 0, {}, false, false},
      {"two_acc2", 2, 0, {{-3, -2}, {-7, 5}}, 0, {}, false, false},
      {"two_acc3_rnd1", 3, 1, {{-9, 6}, {12, 10}}, 0, {}, false, true},
      {"three_acc2", 2, 0, {{-3, 2}, {5, 4}, {-4, 7}}, 0, {}, false, true},
      {"three_acc3_rnd1", 3, 1, {{20, -12}, {-30, 9}, {14, 25}}, 0, {}, false, true},
      // Codes whose virtual points are exact at this size: accuracy 0
      // leaves no room for their rounding.
      {"three_acc0", 0, 0, {{3, -3}, {3, 6}, {-6, 3}}, 0, {}, false, false},
      {"two_packet_extension", 2, 0, {{2, 2}, {4, -4}}, 6, {{-6, 3}, {-2, 5}}, false, false},
  };
  for (const GmcCase& c : cases) {
    SCOPED_TRACE(c.name);
    VolSpec vol;
    vol.width = kW, vol.height = kH;
    vol.gmc = 1;
    vol.warping_points = int(c.points.size());
    vol.warping_accuracy = c.accuracy;
    BitWriter w;
    writeVol(w, vol);
    std::vector<uint8_t> bytes = w.bytes;
    bytes.insert(bytes.end(), base_bytes.begin() + long(vop), base_bytes.end());
    BitWriter sw;
    SVopSpec sv;
    sv.rounding = c.rounding, sv.points = c.points;
    sv.split_at = c.split_at, sv.split_points = c.split_points;
    writeSkippedSVop(sw, vol, sv);
    bytes.insert(bytes.end(), sw.bytes.begin(), sw.bytes.end());
    auto frames = decodeAll(bytes, Mode::Callback);
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[1].type, 3);
    const auto bytewise = decodeAll(bytes, Mode::Suspend, 1);
    ASSERT_EQ(bytewise.size(), 2u);
    EXPECT_TRUE(bytewise[1].yuv == frames[1].yuv);
    const int count = (kW / 16) * (kH / 16);
    auto want = warpReference(frames[0].yuv, kW, kH, c.points, c.accuracy, c.rounding, 0,
                              c.split_at ? c.split_at - 1 : count);
    if (c.split_at) {
      auto rest = warpReference(frames[0].yuv, kW, kH, c.split_points, c.accuracy, c.rounding,
                                c.split_at, count);
      auto tail = warpReference(frames[0].yuv, kW, kH, {}, 0, 0, 0, -1);  // untouched
      for (size_t i = 0; i < want.size(); ++i)
        if (rest[i] != tail[i]) want[i] = rest[i];
    }
    ASSERT_EQ(want.size(), frames[1].yuv.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i)
      worst = std::max(worst, std::abs(int(want[i]) - int(frames[1].yuv[i])));
    if (c.exact)
      EXPECT_EQ(worst, 0);
    else
      EXPECT_LE(worst, 1);
    // ffmpeg's decode of the same stream.
    const std::string name = std::string("gmc_written_") + c.name + ".m4v";
    auto path = hdtk_test::mediaDir() / (std::string("mpeg4/") + name);
    hdtk_test::writeFileAtomic(path, bytes);
    std::string err, ref;
    runCommand("ffmpeg -v error -i " + shellQuote(path.string()) + " -f null - 2>&1", &err);
    runCommand("ffmpeg -v error -threads 1 -i " + shellQuote(path.string()) +
                   " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - 2>/dev/null",
               &ref);
    const bool accepted = err.empty() && ref.size() == 2 * want.size();
    double p = 0;
    if (accepted)
      p = psnr(frames[1].yuv.data(), reinterpret_cast<const uint8_t*>(ref.data()) + want.size(),
               want.size());
    std::printf("gmc %s: largest difference to the double reference %d; ffmpeg %s %.2f dB\n",
                c.name, worst, accepted ? "accepts," : "refuses", p);
    if (c.by_ffmpeg) {
      EXPECT_TRUE(accepted);
      EXPECT_GE(p, 48.0);
    }
  }
}

}  // namespace

namespace {

// Static sprites: an ffmpeg-made I-VOP of the sprite's size is the sprite's
// data; S-VOPs written here warp it.
struct SpriteCase {
  const char* name;
  int accuracy, left, top;
  std::vector<std::pair<int, int>> points;
};

// Where VOP sample (i, j) of a w x h VOP lands in sprite coordinates, the
// corners moved by the trajectory: the perspective case by the closed-form
// square-to-quadrilateral map, the others as in global motion.
void spritePosition(const std::vector<std::pair<int, int>>& pts, int w, int h, double i, double j,
                    double* x, double* y) {
  double dx[4] = {0, 0, 0, 0}, dy[4] = {0, 0, 0, 0};
  for (size_t k = 0; k < pts.size(); ++k) dx[k] = pts[k].first / 2.0, dy[k] = pts[k].second / 2.0;
  dx[3] += dx[1] + dx[2], dy[3] += dy[1] + dy[2];
  for (int k = 1; k < 4; ++k) dx[k] += dx[0], dy[k] += dy[0];
  const double X[4] = {dx[0], w + dx[1], dx[2], w + dx[3]};  // corners 0, 1 (right), 2 (below), 3
  const double Y[4] = {dy[0], dy[1], h + dy[2], h + dy[3]};
  if (pts.size() < 4) {
    if (pts.empty()) {
      *x = i, *y = j;
    } else if (pts.size() == 1) {
      *x = i + X[0], *y = j + Y[0];
    } else if (pts.size() == 2) {
      *x = X[0] + (X[1] - X[0]) * i / w - (Y[1] - Y[0]) * j / w;
      *y = Y[0] + (Y[1] - Y[0]) * i / w + (X[1] - X[0]) * j / w;
    } else {
      *x = X[0] + (X[1] - X[0]) * i / w + (X[2] - X[0]) * j / h;
      *y = Y[0] + (Y[1] - Y[0]) * i / w + (Y[2] - Y[0]) * j / h;
    }
    return;
  }
  // Unit square (0,0), (1,0), (1,1), (0,1) onto corners 0, 1, 3, 2.
  const double x0 = X[0], x1 = X[1], x2 = X[3], x3 = X[2];
  const double y0 = Y[0], y1 = Y[1], y2 = Y[3], y3 = Y[2];
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  const double det = dx1 * dy2 - dx2 * dy1;
  const double g = (sx * dy2 - dx2 * sy) / det, hh = (dx1 * sy - sx * dy1) / det;
  const double a = x1 - x0 + g * x1, b = x3 - x0 + hh * x3, d = y1 - y0 + g * y1,
               e = y3 - y0 + hh * y3;
  const double u = i / w, v = j / h, q = g * u + hh * v + 1;
  *x = (a * u + b * v + x0) / q, *y = (d * u + e * v + y0) / q;
}

TEST(V4dOracleSprite, StaticSpriteVopsAreWarpedFromTheSprite) {
  using namespace v4d_test;
  constexpr int kSw = 96, kSh = 64, kW = 64, kH = 48;
  auto base = ffmpegMedia("mpeg4/sprite_base_i.m4v",
                          "-f lavfi -i nullsrc=s=96x64:r=25,format=yuv420p,"
                          "geq=lum='128+40*sin(X/11)+40*cos(Y/13)':cb='128+30*sin(Y/9)':"
                          "cr='128+30*cos(X/8)' -frames:v 1 -c:v mpeg4 -qscale:v 2 -f m4v");
  ASSERT_FALSE(base.empty());
  const auto base_bytes = hdtk_test::readFile(base);
  size_t vop = 0;
  for (size_t i = 0; i + 3 < base_bytes.size(); ++i)
    if (base_bytes[i] == 0 && base_bytes[i + 1] == 0 && base_bytes[i + 2] == 1 &&
        base_bytes[i + 3] == 0xB6) {
      vop = i;
      break;
    }
  ASSERT_GT(vop, 0u);
  // The sprite as decoded here: the same I-VOP in a VOL of its size.
  VolSpec plain;
  plain.width = kSw, plain.height = kSh;
  BitWriter pw;
  writeVol(pw, plain);
  std::vector<uint8_t> plain_bytes = pw.bytes;
  plain_bytes.insert(plain_bytes.end(), base_bytes.begin() + long(vop), base_bytes.end());
  const auto sprite = decodeAll(plain_bytes, Mode::Callback);
  ASSERT_EQ(sprite.size(), 1u);
  const std::vector<SpriteCase> cases = {
      {"none", 0, 0, 0, {}},
      {"one", 1, -6, 4, {{7, -5}}},
      {"two", 2, 0, 0, {{10, 6}, {-9, 12}}},
      {"three", 3, 8, -4, {{6, 10}, {20, -8}, {-12, 14}}},
      {"four", 2, 0, 0, {{4, 6}, {10, -6}, {-8, 10}, {12, 9}}},
      {"four_acc3", 3, -4, -2, {{-6, 2}, {14, 4}, {6, -12}, {-10, 16}}},
  };
  for (const SpriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    VolSpec vol;
    vol.width = kW, vol.height = kH;
    vol.sprite = 1;
    vol.sprite_width = kSw, vol.sprite_height = kSh;
    vol.sprite_left = c.left, vol.sprite_top = c.top;
    vol.warping_points = int(c.points.size());
    vol.warping_accuracy = c.accuracy;
    BitWriter w;
    writeVol(w, vol);
    std::vector<uint8_t> bytes = w.bytes;
    bytes.insert(bytes.end(), base_bytes.begin() + long(vop), base_bytes.end());
    BitWriter sw;
    writeStaticSVop(sw, vol, 1, c.points);
    writeStaticSVop(sw, vol, 2, c.points);
    bytes.insert(bytes.end(), sw.bytes.begin(), sw.bytes.end());
    // Kept beside the fixtures for inspection.
    hdtk_test::writeFileAtomic(
        hdtk_test::mediaDir() / (std::string("mpeg4/sprite_written_") + c.name + ".m4v"), bytes);
    auto frames = decodeAll(bytes, Mode::Callback);
    ASSERT_EQ(frames.size(), 2u);  // the sprite's own VOP is not a picture
    const auto bytewise = decodeAll(bytes, Mode::Suspend, 1);
    ASSERT_EQ(bytewise.size(), 2u);
    EXPECT_TRUE(bytewise[1].yuv == frames[1].yuv);
    const int s = 2 << c.accuracy;
    int worst = 0;
    const std::vector<uint8_t>& sp = sprite[0].yuv;
    size_t at = 0, sat = 0;
    for (int p = 0; p < 3; ++p) {
      const int pw = p ? kW / 2 : kW, ph = p ? kH / 2 : kH;
      const int sw2 = p ? kSw / 2 : kSw, sh2 = p ? kSh / 2 : kSh;
      for (int j = 0; j < ph; ++j)
        for (int i = 0; i < pw; ++i) {
          double x, y;
          if (p == 0) {
            spritePosition(c.points, kW, kH, i, j, &x, &y);
            x -= c.left, y -= c.top;
          } else {
            spritePosition(c.points, kW, kH, 2 * i + 0.5, 2 * j + 0.5, &x, &y);
            x = (x - 0.5) / 2 - c.left / 2, y = (y - 0.5) / 2 - c.top / 2;
          }
          const long px = long(std::floor(x * s + 0.5)), py = long(std::floor(y * s + 0.5));
          const long xi = long(std::floor(double(px) / s)), yi = long(std::floor(double(py) / s));
          const int fx = int(px - xi * s), fy = int(py - yi * s);
          auto v = [&](long xx, long yy) {
            xx = std::clamp(xx, 0L, long(sw2 - 1)), yy = std::clamp(yy, 0L, long(sh2 - 1));
            return int(sp[sat + size_t(yy) * size_t(sw2) + size_t(xx)]);
          };
          const int top = v(xi, yi) * (s - fx) + v(xi + 1, yi) * fx;
          const int bottom = v(xi, yi + 1) * (s - fx) + v(xi + 1, yi + 1) * fx;
          const int want = (top * (s - fy) + bottom * fy + s * s / 2) / (s * s);
          const int got = frames[1].yuv[at + size_t(j) * size_t(pw) + size_t(i)];
          worst = std::max(worst, std::abs(want - got));
        }
      at += size_t(pw) * ph;
      sat += size_t(sw2) * sh2;
    }
    std::printf("sprite %s: largest difference to the double reference %d\n", c.name, worst);
    if (c.points.empty())
      EXPECT_EQ(worst, 0);
    else
      EXPECT_LE(worst, 1);
    EXPECT_TRUE(frames[1].yuv == frames[0].yuv);  // the same trajectory twice
  }
}

}  // namespace
