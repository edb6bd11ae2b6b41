// Holds on reference stores and source pictures: streams of many GOP
// shapes, frames, fields and MBAFF frames, coded on one and on four
// workers, leave no block behind once the encoder is gone, and every
// picture reaches the reconstructed-picture callback.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "avce_api.h"
#include "input/tests/counting_allocator.h"
#include "picture/dpb.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "picture_fixture.h"
#include "support/list_probe_stage.h"
#include "support/test_event.h"
#include "threaded_coding.h"

namespace {

using namespace avce_picture_test;
using avce_input_test::CountingAllocator;

// Codes synthetic streams through a complete encoder and checks what is left once it is destroyed.
// Random stream shapes are coded with one and four workers, an intra-only stream is coded singly,
// and a last test makes one allocation after another fail. In each, the counting allocator is
// created before the encoder and read after the encoder's scope closes, so blocks released during
// teardown are not counted as leaks. The callback counter and the stage table are shared by the
// tests: the counter is zeroed before each run that checks it.
std::atomic<int> shown{0};
void count_shown(avce_encoder*, uint8_t**) { ++shown; }

// Combed and smooth frames in runs of random length, so that the
// frame/field decision changes within a stream.
Source mixed_source(int frames, std::mt19937& rng) {
  Source s;
  bool combed = false;
  for (int i = 0; i < frames; ++i) {
    // One draw in three flips the pattern, so a run lasts three frames on average.
    if (rng() % 3 == 0) combed = !combed;
    // Only the luma part is overwritten below; the chroma samples after it stay at 128.
    std::vector<uint8_t> f(size_t(s.width * s.height * 3 / 2), 128);
    // Combed rows differ by 160: at x = 7, row 2 holds 42 and row 3 holds 202. A smooth frame is a
    // ramp that brightens by 5 per frame, wrapping at 256.
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        f[size_t(y * s.width + x)] =
            uint8_t(combed ? (y % 2 ? 200 : 40) + x % 5 : 50 + 2 * x + y + 5 * i);
    s.frames.push_back(f);
  }
  return s;
}

struct Shape {
  int refs, anchor, gop, idr, interlace, field_coding, mbaff, weighted, bipred;
};

Shape random_shape(std::mt19937& rng) {
  Shape s;
  s.refs = 1 + int(rng() % 4);
  s.anchor = 1 + int(rng() % 3);
  // The GOP length is a whole multiple of the anchor distance: an anchor of 3 gives 3, 6, 9 or 12.
  s.gop = s.anchor * (1 + int(rng() % 4));
  s.idr = int(rng() % 3);
  s.interlace = int(rng() % 3);
  // Progressive shapes keep -1; interlaced ones draw -1, 0 or 1. MBAFF is drawn only when this is
  // not 1. Skipped draws do not advance the generator, so changing a condition here changes every
  // later shape.
  s.field_coding = s.interlace ? int(rng() % 3) - 1 : -1;
  s.mbaff = s.interlace && s.field_coding != 1 ? int(rng() % 2) : 0;
  s.weighted = int(rng() % 2);
  s.bipred = int(rng() % 3);
  return s;
}

TEST(ReferenceHolds, EveryStoreAndSourceIsFreedOnOneAndFourWorkers) {
  std::mt19937 rng(54);
  avce_preset preset{};
  preset.level = 3;
  // The cast hides the signature from the compiler, so count_shown must be kept in step with the
  // callback type by hand.
  preset.recon_picture = reinterpret_cast<void*>(&count_shown);
  int pictures = 0;
  // Streams have 20 to 49 frames, so 7 to 15 shapes are tried; a stream counts once although it is
  // coded twice.
  while (pictures < 300) {
    const Shape sh = random_shape(rng);
    const int frames = 20 + int(rng() % 30);
    pictures += frames;
    Source src = mixed_source(frames, rng);
    avce_encoder_param p = source_record(src);
    p.max_num_ref_frames = sh.refs;
    p.anchor_distance = sh.anchor;
    p.gop_length = sh.gop;
    p.idr_interval = sh.idr;
    p.interlace = sh.interlace;
    p.field_coding = sh.field_coding;
    p.mbaff = sh.mbaff;
    p.weighted_pred = sh.weighted;
    p.weighted_bipred_idc = sh.bipred;
    p.preset = reinterpret_cast<intptr_t>(&preset);
    p.events = avce_test::test_events();
    avce_stages.code_slice = avce_test::list_probe_stage;
    for (int workers : {1, 4}) {
      SCOPED_TRACE(testing::Message()
                   << "refs " << sh.refs << " M " << sh.anchor << " gop " << sh.gop << " idr "
                   << sh.idr << " interlace " << sh.interlace << " fields " << sh.field_coding
                   << " mbaff " << sh.mbaff << " workers " << workers);
      CountingAllocator count;
      shown = 0;
      {
        Encoder enc(p, &src);
        ASSERT_TRUE(enc.e) << enc.result;
        Watchdog dog(30);
        std::vector<Unit> units = code_threaded(enc.e, workers);
        // The unit count is only bounded from below, while the callback count further down must
        // equal the number of frames.
        EXPECT_GE(units.size(), size_t(frames));
      }
      EXPECT_EQ(frames, shown.load());
      EXPECT_EQ(0, CountingAllocator::live.load());
    }
    avce_stages = avce_default_stages();
  }
}

TEST(ReferenceHolds, IntraOnlyProfileStreamCompletes) {
  PcmStage stage;
  Source src = ramp_source(8);
  avce_encoder_param p = source_record(src);
  p.profile_idc = 366;  // High 10 Intra, 8-bit samples
  p.max_num_ref_frames = 0;
  p.anchor_distance = 0;
  p.idr_interval = -1;
  avce_preset preset{};
  preset.level = 3;
  preset.recon_picture = reinterpret_cast<void*>(&count_shown);
  p.preset = reinterpret_cast<intptr_t>(&preset);
  CountingAllocator count;
  shown = 0;
  {
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    // With no reference frames requested, the store still has one entry.
    EXPECT_EQ(1, enc.e->reference_store->size);
    EXPECT_EQ(8u, code_single(enc.e).size());
  }
  EXPECT_EQ(8, shown.load());
  EXPECT_EQ(0, CountingAllocator::live.load());
}

// A reference whose planes cannot be made (memory exhausted while joining
// fields or building the half-sample planes) must fail its picture, never
// let it be coded from missing planes. Every allocation of a stream with
// frames after fields fails in turn.
std::atomic<bool> coded_without_planes{false};
// Records the missing plane in a flag as well as failing the slice, because a failed slice alone
// would look like the expected result of a failed allocation. The flag stays set, so later slices
// fail too until the test clears it.
int32_t checking_probe(avce_picture_encoder* pe, int32_t first_mb) {
  for (int list = 0; list < 2; ++list)
    for (int32_t k = 0; k < pe->ref_count[list]; ++k) {
      const avce_ref_picture* r = pe->ref_list[list][k];
      if (!r->block || !r->half_block) coded_without_planes = true;
    }
  if (coded_without_planes) return -1;
  return avce_test::list_probe_stage(pe, first_mb);
}

TEST(ReferenceHolds, ReferencePlanesThatCannotBeMadeFailThePicture) {
  std::mt19937 rng(7);
  Source src = mixed_source(12, rng);
  avce_encoder_param p = source_record(src);
  p.max_num_ref_frames = 2;
  p.anchor_distance = 2;
  p.gop_length = 12;
  p.interlace = 1;
  p.field_coding = -1;
  avce_preset preset{};
  preset.level = 3;
  p.preset = reinterpret_cast<intptr_t>(&preset);
  avce_stages.code_slice = checking_probe;
  long total = 0;
  size_t full = 0;
  {
    CountingAllocator count;
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << enc.result;
    full = code_single(enc.e).size();
    // Read while the encoder is still alive, so the total covers creation and coding.
    total = CountingAllocator::calls.load();
  }
  ASSERT_GE(full, size_t(12));
  ASSERT_FALSE(coded_without_planes.load());
  int short_streams = 0;
  // The allocations of the undisturbed run are numbered from 0, and each pass fails at the next
  // number.
  for (long n = 0; n < total; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " of " << total << " fails");
    CountingAllocator count(n);
    {
      Encoder enc(p, &src);
      // A failure during creation leaves no encoder; such a pass is not counted as a short stream
      // but is still checked for leaks.
      if (enc.e && code_single(enc.e).size() < full) ++short_streams;
    }
    EXPECT_FALSE(coded_without_planes.load());
    // Cleared so that one bad pass is not reported again by those after it.
    coded_without_planes = false;
    EXPECT_EQ(0, CountingAllocator::live.load());
  }
  // Shows that some failures struck during coding and cost units; otherwise the loop could pass
  // without testing that path.
  EXPECT_GT(short_streams, 0);
  avce_stages = avce_default_stages();
}

}  // namespace
