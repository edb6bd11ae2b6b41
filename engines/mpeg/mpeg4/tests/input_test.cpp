// The input model on ffmpeg-made streams: chunk sizes and modes that must
// not change the pictures, the default list, resync, and a VOP larger than
// the first input buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hdtk_test/media.h"
#include "mpeg4/tests/v4d_harness.h"
#include "mpeg4/v4d_state.h"

namespace {

using namespace v4d_test;
using hdtk_test::ffmpegMedia;

// The check on the path is non-fatal because a gtest ASSERT cannot be used in a function that
// returns a value. After a failure, the empty path still goes to readFile.
std::vector<uint8_t> stream(const char* name, const std::string& args) {
  auto p = ffmpegMedia(std::string("mpeg4/") + name, args);
  EXPECT_FALSE(p.empty()) << args;
  return hdtk_test::readFile(p);
}

// A size mismatch ends this helper but not the calling test. It has to stop here, because the loop
// indexes b by the length of a. The pictures are compared with == inside EXPECT_TRUE so that a
// failure prints the index and not the whole sample arrays.
void expectSame(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].time, b[i].time) << i;
    EXPECT_EQ(a[i].type, b[i].type) << i;
    EXPECT_TRUE(a[i].yuv == b[i].yuv) << "picture " << i;
  }
}

TEST(V4dInput, ChunkSizesAndModesGiveTheSamePictures) {
  const std::string src = "-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 7 ";
  std::vector<std::vector<uint8_t>> streams = {
      stream("input_packets.m4v", src + "-c:v mpeg4 -g 1 -qscale:v 3 -ps 300 -f m4v"),
      stream("input_flow.m4v", src + "-c:v mpeg4 -g 4 -bf 2 -qscale:v 4 -f m4v"),
      stream("input_h263.h263", src + "-c:v h263 -g 1 -qscale:v 4 -ps 200 -f h263"),
      stream("input_interlaced.m4v",
             src + "-c:v mpeg4 -g 6 -bf 2 -flags +ildct+ilme -qscale:v 4 -f m4v"),
      stream("input_partitioned_p.m4v",
             src + "-c:v mpeg4 -g 6 -bf 0 -data_partitioning 1 -ps 500 -qscale:v 4 -f m4v"),
      stream("input_h263_p.h263", src + "-c:v h263 -g 6 -qscale:v 4 -ps 200 -f h263"),
  };
  // Elements 2 and 5 are the H.263 streams, so the order of the list above matters. Each gets a
  // start code, 00 00 01 00, ahead of its first picture.
  streams[2].insert(streams[2].begin(), {0, 0, 1, 0});
  streams[5].insert(streams[5].begin(), {0, 0, 1, 0});
  for (const auto& s : streams) {
    auto whole = decodeAll(s, Mode::Callback);
    ASSERT_GE(whole.size(), 7u);
    // One-byte chunks spread each start code over several inputs. Seven shares no factor with 4,
    // so the cuts at 7, 14, 21 and 28 fall on every alignment within a 32-bit word.
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
      SCOPED_TRACE(chunk);
      expectSame(whole, decodeAll(s, Mode::Suspend, chunk));
      expectSame(whole, decodeAll(s, Mode::Callback, chunk));
    }
  }
}

TEST(V4dInput, DefaultListReturnsTwoAtATime) {
  auto s = stream("input_list.m4v",
                  "-f lavfi -i testsrc2=s=64x48:r=25 -frames:v 6 -c:v mpeg4 -g 1 -f m4v");
  v4d_instance* inst = v4d_initialize(nullptr);
  ASSERT_NE(inst, nullptr);
  // Before a decode call input_count holds the room at input_at, and the caller then overwrites it
  // with the number of bytes supplied. The stream is copied in one go, so it has to fit that first
  // room.
  ASSERT_LE(s.size(), size_t(inst->input_count));
  std::memcpy(inst->input_at, s.data(), s.size());
  inst->input_count = int32_t(s.size());
  EXPECT_EQ(v4d_decode(inst), 2);
  EXPECT_EQ(inst->list_count, 2);
  EXPECT_EQ(v4d_decode(inst), 2);  // nothing taken: returns at once
  int total = 0;
  // Each round counts and releases what the previous call listed, then empties the list so that
  // decoding can go on. The limit of 10 rounds ends the test even if io_end is never set.
  for (int round = 0; round < 10 && !(inst->flags & io_end); ++round) {
    total += inst->list_count;
    for (int i = 0; i < inst->list_count; ++i) v4c_release(inst->list[i]);
    inst->list_count = 0;
    inst->input_count = 0;
    int r = v4d_decode(inst);
    if (!(inst->flags & io_end)) {
      if (r == 0) {
        // Input wanted: the end of it.
        inst->input_count = 0;
        v4d_decode(inst);
      }
    }
  }
  // Pictures listed by the call that set io_end have not been counted, because the loop exits
  // before its next round.
  total += inst->list_count;
  for (int i = 0; i < inst->list_count; ++i) v4c_release(inst->list[i]);
  inst->list_count = 0;
  EXPECT_EQ(total, 6);
  v4d_deinitialize(inst);
}

TEST(V4dInput, ResyncRestartsAtTheNextIntraVop) {
  // With -g 3 and no B-VOPs the intra pictures are numbers 0, 3 and 6, which is why whole[3] marks
  // the first restart point below.
  auto s = stream("input_resync.m4v",
                  "-f lavfi -i testsrc2=s=64x48:r=25 -frames:v 9 -c:v mpeg4 "
                  "-g 3 -bf 0 -qscale:v 4 -f m4v");
  auto whole = decodeAll(s, Mode::Callback);
  ASSERT_EQ(whole.size(), 9u);
  // Feed the first third, resync, then feed from the middle of the stream.
  v4d_params params{};
  params.picture_out = onPicture;
  Feed feed;
  feed.bytes = &s;
  // The feed is a local object, so the shared pointer is set before decoding and cleared again
  // once the instance is gone.
  currentFeed() = &feed;
  v4d_instance* inst = v4d_initialize(&params);
  // Both this cut and the one at half the stream are plain byte positions, chosen without regard
  // to where a VOP begins.
  size_t third = s.size() / 3;
  std::memcpy(inst->input_at, s.data(), third);
  inst->input_count = int32_t(third);
  v4d_decode(inst);
  v4d_resync(inst);
  const size_t from = s.size() / 2;
  std::memcpy(inst->input_at, s.data() + from, s.size() - from);
  inst->input_count = int32_t(s.size() - from);
  v4d_decode(inst);
  inst->input_count = 0;
  v4d_decode(inst);
  EXPECT_TRUE(inst->flags & io_end);
  v4d_deinitialize(inst);
  currentFeed() = nullptr;
  // Everything after the resync starts at an I-VOP and equals the whole
  // decode's pictures of the same times.
  size_t k = 0;
  while (k < feed.frames.size() && feed.frames[k].time < whole[3].time) ++k;
  ASSERT_LT(k, feed.frames.size());
  EXPECT_EQ(feed.frames[k].type, 0);
  for (; k < feed.frames.size(); ++k) {
    // Pictures are paired by time, not index, since those skipped between the two cuts shift the
    // numbering.
    size_t j = 0;
    while (j < whole.size() && whole[j].time != feed.frames[k].time) ++j;
    ASSERT_LT(j, whole.size());
    EXPECT_TRUE(whole[j].yuv == feed.frames[k].yuv) << "picture at " << whole[j].time;
  }
}

TEST(V4dInput, IntraVopLargerThanTheFirstBuffer) {
  auto path = ffmpegMedia("mpeg4/input_noise_hd.m4v",
                          "-f lavfi -i 'nullsrc=s=1920x1080:r=25,geq=random(1)*255:random(2)*255:"
                          "random(3)*255' -frames:v 1 -c:v mpeg4 -g 1 -qscale:v 1 -f m4v");
  ASSERT_FALSE(path.empty());
  auto s = hdtk_test::readFile(path);
  ASSERT_GT(s.size(), size_t(v4d_buffer_first));
  std::string ref;
  hdtk_test::runCommand("ffmpeg -v error -i " + hdtk_test::shellQuote(path.string()) +
                            " -f rawvideo -pix_fmt yuv420p - 2>/dev/null",
                        &ref);
  for (Mode m : {Mode::Callback, Mode::Suspend}) {
    // The VOP exceeds the first buffer and arrives in pieces of at most 100000 bytes, so it must
    // be gathered over many inputs.
    auto frames = decodeAll(s, m, 100000);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].yuv.size(), ref.size());
    double se = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      // The reference is held in a std::string, whose char may be signed: without the cast a
      // sample of 200 could read as -56.
      double d = double(frames[0].yuv[i]) - double(uint8_t(ref[i]));
      se += d * d;
    }
    // Identical pictures would divide by zero, so they count as 99 dB. The 48 dB limit allows a
    // mean squared error of about 65025 / 63096 = 1.03, leaving room for small inverse transform
    // differences.
    const double psnr = se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * ref.size() / se);
    std::printf("1920x1080 noise, %zu bytes: PSNR %.2f dB\n", s.size(), psnr);
    EXPECT_GE(psnr, 48.0);
  }
}

}  // namespace

namespace {

// A damaged packet never stops its VOP, and the VOPs after it decode as if
// nothing had happened.
TEST(V4dDamage, DamagedPacketsAreConcealedAndContained) {
  const std::string src = "-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 3 -c:v mpeg4 -g 1 ";
  for (const char* name : {"damage_partitioned.m4v", "damage_packets.m4v"}) {
    SCOPED_TRACE(name);
    const bool dp = std::string(name).find("partitioned") != std::string::npos;
    auto s = stream(name, src + (dp ? "-qscale:v 3 -data_partitioning 1 -ps 400 -f m4v"
                                    : "-qscale:v 3 -ps 400 -f m4v"));
    auto clean = decodeAll(s, Mode::Callback);
    ASSERT_EQ(clean.size(), 3u);
    // Find the second VOP start code and damage the middle of the first VOP.
    size_t first = 0, second = 0;
    // Zero in first or second means not found yet, which relies on stream headers preceding the
    // first VOP.
    for (size_t i = 0; i + 4 <= s.size(); ++i)
      if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6) {
        if (!first)
          first = i;
        else if (!second) {
          second = i;
          break;
        }
      }
    ASSERT_GT(second, first + 400);
    auto bad = s;
    // The damage starts a third of the way in: for a VOP of 900 bytes, offsets 300 to 323. The gap
    // of over 400 asserted above keeps it inside the first VOP.
    for (size_t k = first + (second - first) / 3; k < first + (second - first) / 3 + 24; ++k)
      bad[k] ^= 0x5A;
    auto damaged = decodeAll(bad, Mode::Callback);
    ASSERT_EQ(damaged.size(), 3u);
    EXPECT_FALSE(damaged[0].yuv == clean[0].yuv);
    // The first rows, in the packets before the damage, are untouched.
    EXPECT_TRUE(
        std::equal(clean[0].yuv.begin(), clean[0].yuv.begin() + 176 * 16, damaged[0].yuv.begin()));
    // Damage may show as a nonzero entry or as a shorter error list than the clean decode has, and
    // either is accepted.
    bool flagged = false;
    for (uint8_t e : damaged[0].errors) flagged = flagged || e;
    EXPECT_TRUE(flagged || damaged[0].errors.size() < clean[0].errors.size());
    // With -g 1 these VOPs are intra coded, so they take nothing from the damaged picture.
    EXPECT_TRUE(damaged[1].yuv == clean[1].yuv);
    EXPECT_TRUE(damaged[2].yuv == clean[2].yuv);
  }
}

}  // namespace

namespace {

// A step suspended anywhere (inside a data-partitioned VOP included) can
// be dropped by resync or deinitialize without leaking.
TEST(V4dInput, DroppedStepsLeaveNothingBehind) {
  for (const auto& s :
       {stream("input_dropped.m4v",
               "-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 3 -c:v mpeg4 -g 1 -qscale:v 3 "
               "-data_partitioning 1 -ps 600 -f m4v"),
        // Predicted VOPs hold a residual buffer while they are parsed.
        stream("input_dropped_p.m4v",
               "-f lavfi -i testsrc2=s=176x144:r=25 -frames:v 5 -c:v mpeg4 -g 5 -bf 1 -qscale:v 3 "
               "-data_partitioning 1 -ps 600 -f m4v")})
    for (size_t stop : {size_t(40), size_t(300), size_t(2000), s.size() / 2, s.size() * 3 / 4}) {
      for (bool resync_first : {false, true}) {
        v4d_instance* inst = v4d_initialize(nullptr);
        size_t at = 0;
        while (at < stop && !(inst->flags & io_end)) {
          // Feeds stop exactly at the chosen byte: given enough room, a stop of 300 takes four
          // feeds of 64 and one of 44. End of input is not announced there, so a step can still be
          // waiting when it is dropped.
          size_t n = std::min<size_t>({64, stop - at, size_t(inst->input_count)});
          if (n) std::memcpy(inst->input_at, s.data() + at, n);
          at += n;
          inst->input_count = int32_t(n);
          v4d_decode(inst);
          for (int i = 0; i < inst->list_count; ++i) v4c_release(inst->list[i]);
          inst->list_count = 0;
        }
        if (resync_first) v4d_resync(inst);
        v4d_deinitialize(inst);
      }
    }
}

}  // namespace
