// Two-view sources through the demultiplexer, the view dispatcher, the
// dependent rings and the stereo stage, on a transport stream made from two
// ordinary streams: stream B on a PID of stream type 0x20, its delimiters
// made NAL 24 and its slices NAL 20. This program links the test layer that
// decodes such a dependent view in place of the libavcodec layer.
#include <gtest/gtest.h>

#include <cstring>

#include "avcsource/avc_picture_source.h"
#include "avcsource/avc_source.h"
#include "avcsource/avc_source_state.h"
#include "avcsource/avc_source_words.h"
#include "avcsource/avc_view_mode.h"
#include "avcsource/decode_output.h"
#include "avcsource/side_by_side.h"
#include "avcsource/ts_demux.h"
#include "common/job_words.h"
#include "hdtk_test/media.h"
#include "hdtk_test/ts_pmt_packet.h"
#include "hdtk_test/ts_rewrite.h"
#include "probecommon/job_error.h"
#include "ts_source_harness.h"
#include "video/stereo_stage.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kBasePid = 0x100, kSecondPid = 0x101;

// Each NAL unit of an Annex B unit, by its start offset and size.
template <typename F>
void ForEachNal(const Bytes& b, F f) {
  std::vector<size_t> starts;
  // Each start is the offset just past 00 00 01; the last unit runs to the end of the buffer.
  for (size_t i = 0; i + 3 <= b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) starts.push_back(i + 3);
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
    // A four-byte start code leaves its first zero behind the unit before it, so one zero is
    // dropped. In 00 00 00 01 09 10 00 00 00 01 65 the starts are 4 and 10; the first end is 7,
    // byte 6 is zero, and the unit is the two bytes 09 10.
    if (k + 1 < starts.size() && end > starts[k] && b[end - 1] == 0) --end;
    f(starts[k], end - starts[k]);
  }
}

// The unit as the dependent view of a two-view stream carries it.
Bytes AsDependentView(const Bytes& unit) {
  // Units other than delimiters and slices pass unchanged; the layer knows their view from the NAL
  // 24 before them.
  Bytes out;
  ForEachNal(unit, [&](size_t at, size_t size) {
    const uint8_t head = unit[at];
    const int type = head & 0x1F;
    out.insert(out.end(), {0, 0, 0, 1});
    if (type == 9) {
      out.push_back(uint8_t((head & 0xE0) | 24));
      out.insert(out.end(), unit.begin() + long(at) + 1, unit.begin() + long(at + size));
    } else if (type == 1 || type == 5) {
      // nal_unit_header_mvc_extension: non_idr_flag, view_id 1, anchor for IDR.
      const bool idr = type == 5;
      // An IDR head 0x65 becomes 0x74 with the extension 00 00 45, a non-IDR 0x41 becomes 0x54
      // with 40 00 41. The old head byte is left out, since the layer builds it again from these
      // bits.
      out.push_back(uint8_t((head & 0x60) | 20));
      out.push_back(idr ? 0x00 : 0x40);
      out.push_back(0x00);
      // The ten bits of view_id end in the top two bits of this byte, so view 1 is 0x40; the
      // lowest bit is the reserved one.
      out.push_back(uint8_t(0x40 | (idr ? 0x04 : 0) | 0x01));
      out.insert(out.end(), unit.begin() + long(at) + 1, unit.begin() + long(at + size));
    } else {
      out.insert(out.end(), unit.begin() + long(at), unit.begin() + long(at + size));
    }
  });
  return out;
}

struct TwoViewSource {
  fs::path path;
  std::vector<Bytes> base, second;  // the access units of each stream
};

// Built once, on first use. The path stays empty when ffmpeg gives no file, and the tests that use
// it assert on that first.
const TwoViewSource& Source() {
  static const TwoViewSource source = [] {
    TwoViewSource s;
    // aud=1 writes the delimiters that become NAL 24. Equal rate and length give both streams 30
    // pictures, so each base unit has a partner.
    const fs::path plain = hdtk_test::ffmpegMedia(
        "avc_two_streams.ts",
        "-f lavfi -i testsrc2=size=320x240:rate=30000/1001:duration=1 "
        "-f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=1 -map 0 -map 1 "
        "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 12 -bf 0 "
        "-x264-params aud=1:scenecut=0 -f mpegts");
    if (plain.empty()) return s;
    const Bytes ts = hdtk_test::readFile(plain);
    // The rewriter serves as a reader here: payloads go back unchanged and its result is dropped.
    // The units are taken before the rewrite, so the reference decodes see no NAL 20 or 24.
    auto collect = [&](uint16_t pid, std::vector<Bytes>* units) {
      hdtk_test::rewritePesPayloads(ts, 188, pid, [&](const Bytes& p) {
        units->push_back(p);
        return p;
      });
    };
    collect(kBasePid, &s.base);
    collect(kSecondPid, &s.second);
    Bytes two = hdtk_test::rewritePesPayloads(ts, 188, kSecondPid, AsDependentView);
    // Each entry is the stream type, three set bits with the 13-bit PID, and a descriptor length
    // of 0; PID 0x101 gives E1 01. 0x1B has to come first, because HandleAvcPmt takes a 0x20 entry
    // only once the video PID is known.
    const Bytes loop = {0x1B, 0xE0 | (kBasePid >> 8),   kBasePid & 0xFF,   0xF0, 0x00,
                        0x20, 0xE0 | (kSecondPid >> 8), kSecondPid & 0xFF, 0xF0, 0x00};
    hdtk_test::replacePmt(two, hdtk_test::pmtPacket(loop));
    s.path = hdtk_test::mediaDir() / "avc_two_view.ts";
    hdtk_test::writeFileAtomic(s.path, two);
    return s;
  }();
  return source;
}

// Fixed figures in place of CurrentMachine, which RunSource puts back before it returns.
MachineInfo SmallMachine() { return MachineInfo{512ull << 20, 4}; }

// Whole planes are compared, so both pictures must have the geometry in s.
bool SamePlanes(const VideoPicture& a, const VideoPicture& b, const SequenceInfo& s) {
  return std::memcmp(a.plane[0], b.plane[0], s.lumaSize) == 0 &&
         std::memcmp(a.plane[1], b.plane[1], s.chromaSize) == 0 &&
         std::memcmp(a.plane[2], b.plane[2], s.chromaSize) == 0;
}

VideoPicture* Clone(const VideoPicture& v, const SequenceInfo& s) {
  VideoPicture* c = nullptr;
  EXPECT_EQ(AllocPlanarPicture(&c, s.lumaSize, s.chromaSize), 1);
  std::memcpy(c->plane[0], v.plane[0], s.lumaSize);
  std::memcpy(c->plane[1], v.plane[1], s.chromaSize);
  std::memcpy(c->plane[2], v.plane[2], s.chromaSize);
  return c;
}

struct SourceResult {
  int32_t start = 0, result = 0;
  Decoded pictures;              // base (or only) view
  std::vector<Bytes> composed;   // through the stereo stage
  size_t dependentPictures = 0;  // pairs pulled with a second view
  uint32_t dependentPid = 0;
};

// Runs one whole job: set up, start, pull until a pull returns something other than 1, stop. The
// view mode is set before the start because the demultiplexer reads it when a PMT arrives. With
// stereo set the pictures land in composed, otherwise in pictures.
void RunSource(int32_t mode, int32_t workers, bool stereo, SourceResult* run) {
  NewAvcJob(30000, 1001, 1, 2);
  gAvcSource.machine = SmallMachine;
  gAvcViewMode = mode;
  ClearJobError();
  ClearSequenceInfo();
  const std::string p = Source().path.string();
  run->start = StartAvcSource(reinterpret_cast<const SourceFileGroup*>(p.c_str()), 0, 0, workers);
  if (run->start == 1) {
    gJobState = kJobRunning;
    if (stereo) {
      InstallAvcPictureSource();
      VideoPicture* v = nullptr;
      while (PullStereoPicture(&v) == 1) {
        const SequenceInfo& s = *gSequenceInfo.load();
        run->composed.emplace_back(v->plane[0], v->plane[0] + YuyvPitch(s.width) * s.height);
        FreeVideoPicture(&v);
      }
    } else {
      VideoPicture *b = nullptr, *d = nullptr;
      while (PullDecodedPicture(&b, &d) == 1) {
        run->pictures.pictures.push_back(b);
        if (d != nullptr) ++run->dependentPictures;
        FreeVideoPicture(&d);
      }
    }
    if (gSequenceInfo.load() != nullptr) run->pictures.geometry = *gSequenceInfo.load();
  }
  // Read before the stop, while the state is still this run's.
  run->dependentPid = gAvcDemux.dependentPid;
  // An error state already reached is kept; only a job still below it is marked finished.
  if (gJobState.load() < kJobStoppedByError) gJobState = kJobFinished;
  StopStereoWorkers();
  gStereoMode = 0;
  StopAvcSource();
  // Taken after the stop, so that an error raised during the shutdown counts too.
  run->result = GetJobResult();
  gAvcSource.machine = CurrentMachine;
}

// Decodes the unaltered access units for comparison. ASSERT leaves only this helper, so the
// callers check the picture counts themselves.
void DecodeReference(const std::vector<Bytes>& units, Decoded* out) {
  gAvcSource.gopMode = 0;  // a source run before may have left GOP decoding on
  DecodeUnits(units, {}, 0, false, out);
  ASSERT_EQ(out->result, 1);
}

TEST(TwoViewSource, TheLayerDecodesDependentViewsSoEveryModeIsTaken) {
  ASSERT_TRUE(AvcLayerDecodesDependentView());
  for (int32_t mode : {1, 2, 3}) EXPECT_EQ(SettleAvcViewMode(mode, true), mode);
}

TEST(TwoViewSource, BothViewsComposeAsTheTwoDecodesDo) {
  const TwoViewSource& src = Source();
  ASSERT_FALSE(src.path.empty());
  ASSERT_EQ(src.base.size(), 30u);
  ASSERT_EQ(src.second.size(), 30u);
  Decoded left, right;
  DecodeReference(src.base, &left);
  DecodeReference(src.second, &right);
  ASSERT_EQ(left.pictures.size(), 30u);
  ASSERT_EQ(right.pictures.size(), 30u);
  // s is a copy, so it outlasts the ClearSequenceInfo in each RunSource.
  PublishSequenceInfo(left.geometry);
  const SequenceInfo s = *gSequenceInfo.load();
  std::vector<Bytes> expected;
  for (size_t i = 0; i < left.pictures.size(); ++i) {
    VideoPicture* out = nullptr;
    ASSERT_EQ(
        ComposeSideBySide(&out, Clone(*left.pictures[i], s), Clone(*right.pictures[i], s), nullptr),
        1);
    expected.emplace_back(out->plane[0], out->plane[0] + YuyvPitch(s.width) * s.height);
    FreeVideoPicture(&out);
  }
  for (int32_t workers : {0, 2}) {
    SCOPED_TRACE(workers);
    SourceResult run;
    RunSource(3, workers, true, &run);
    ASSERT_EQ(run.start, 1);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.dependentPid, kSecondPid);
    ASSERT_EQ(run.composed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.composed[i], expected[i]) << i;
  }
}

TEST(TwoViewSource, OneViewModesGiveTheirOwnView) {
  const TwoViewSource& src = Source();
  ASSERT_FALSE(src.path.empty());
  struct Case {
    int32_t mode;
    const std::vector<Bytes>* units;
    uint32_t dependentPid;
  };
  for (const Case& c : {Case{1, &src.base, 0x1FFF}, Case{2, &src.second, kSecondPid}}) {
    Decoded reference;
    DecodeReference(*c.units, &reference);
    for (int32_t workers : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " workers " << workers);
      SourceResult run;
      RunSource(c.mode, workers, false, &run);
      ASSERT_EQ(run.start, 1);
      EXPECT_EQ(run.result, 1);
      // Mode 2 reads both PIDs, yet its one view has to come as the main picture with no partner.
      EXPECT_EQ(run.dependentPictures, 0u);
      // Only taken or not taken is compared, so any value but kSecondPid would do for mode 1,
      // where HandleAvcPmt leaves the dependent PID unknown.
      EXPECT_EQ(run.dependentPid == kSecondPid, c.dependentPid == kSecondPid);
      ASSERT_EQ(run.pictures.pictures.size(), reference.pictures.size());
      for (size_t i = 0; i < reference.pictures.size(); ++i) {
        EXPECT_TRUE(
            SamePlanes(*run.pictures.pictures[i], *reference.pictures[i], reference.geometry))
            << i;
      }
    }
  }
}

}  // namespace
