// The input queue: reading through the callback, batches, picture types,
// coding order and the reference counts of the picture records.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "input/tests/counting_allocator.h"
#include "input/tests/input_fixture.h"

namespace {

using avce_input_test::CountingAllocator;
using avce_input_test::Fed;
using avce_input_test::Script;

// Drives the encoder's input queue either through a scripted callback (avce_next_batch) or with
// hand-made records linked straight into the queue (avce_cut_batch), and checks the batches that
// come out. A batch is read back in coding order, turned into strings of type letters where the
// order matters, and given back with finish_batch before the next one is asked for; a batch size
// of 0 marks the end. Where a CountingAllocator is used, it is declared ahead of the encoder so
// that it sees the picture allocations and can show a live count of 0 once the references are
// gone.
char type_letter(int32_t t) { return t == 2 ? 'I' : t == 1 ? 'B' : t == 0 ? 'P' : '?'; }

struct BatchView {
  std::string types;            // input order
  std::string coding;           // coding order
  std::vector<int32_t> frames;  // frame indices in coding order
};

// The batch comes in coding order, so a copy sorted by frame index supplies the input order.
// Frames 0 to 3 coded as I P B B give types IBBP, coding IPBB and frames 0, 3, 1, 2.
BatchView view_of(const Fed& fed) {
  BatchView v;
  std::vector<avce_input_picture*> b = fed.batch();
  std::vector<avce_input_picture*> in_order = b;
  std::sort(in_order.begin(), in_order.end(),
            [](auto* x, auto* y) { return x->frame_index < y->frame_index; });
  for (auto* p : in_order) v.types += type_letter(p->slice_type);
  for (auto* p : b) {
    v.coding += type_letter(p->slice_type);
    v.frames.push_back(p->frame_index);
  }
  return v;
}

// Decision cases on records whose measures are set by hand, all queued at
// once with the input ended.
struct DecisionCase {
  const char* name;
  int32_t gop, anchor;
  uint8_t gop_flags, rate_flags;
  int32_t pictures;
  std::vector<int32_t> cuts;       // frames with scene_cut (frame 0 always)
  int32_t difference;              // of every picture but the first
  // One string per expected batch. The number of strings is also the number of cuts made before an
  // empty batch must follow, so their lengths have to add up to pictures: 13 + 15 + 15 = 43 in the
  // first case.
  std::vector<std::string> types;  // per batch, input order
  std::vector<std::string> coding;
};

TEST(AvceQueue, BatchDecisions) {
  const DecisionCase cases[] = {
      {"fixed 15/3",
       15,
       3,
       5,
       0,
       43,
       {},
       0,
       {"IBBPBBPBBPBBP", "BBIBBPBBPBBPBBP", "BBIBBPBBPBBPBBP"},
       {"IPBBPBBPBBPBB", "IBBPBBPBBPBBPBB", "IBBPBBPBBPBBPBB"}},
      {"fixed, no leading B",
       15,
       3,
       13,
       0,
       28,
       {},
       0,
       {"IBBPBBPBBPBBP", "IBBPBBPBBPBBPBP"},
       {"IPBBPBBPBBPBB", "IPBBPBBPBBPBBPB"}},
      {"adaptive, cut at 20 of 40",
       15,
       3,
       0,
       0,
       40,
       {20},
       0,
       {"IBBPBBPBBP", "BBIBBPBBPP", "IBBPBBPBBP", "BBIBBPBBPP"},
       {"IPBBPBBPBB", "IBBPBBPBBP", "IPBBPBBPBB", "IBBPBBPBBP"}},
      {"intra only", 4, 0, 0, 0, 10, {}, 0, {"IIII", "IIII", "II"}, {"IIII", "IIII", "II"}},
      {"difference limit 5000", 15, 8, 0, 0, 10, {}, 2000, {"IBBPBBPBBP"}, {"IPBBPBBPBB"}},
      {"difference limit 3300", 15, 8, 0, 1, 10, {}, 2000, {"IBPBPBPBPP"}, {"IPBPBPBPBP"}},
      {"two pictures", 15, 3, 5, 0, 2, {}, 0, {"IP"}, {"IP"}},
      {"fixed, no limit", 15, 8, 5, 0, 8, {}, 100000, {"IBBBBBBP"}, {"IPBBBBBB"}},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    avce_encoder_param prm = avce_input_test::record(176, 144, 0);
    prm.gop_length = c.gop;
    prm.anchor_distance = c.anchor;
    prm.gop_flags = c.gop_flags;
    prm.rate_flags = c.rate_flags;
    Script script;
    Fed fed(prm, &script);
    ASSERT_NE(nullptr, fed.e);
    for (int32_t i = 0; i < c.pictures; ++i) {
      avce_input_picture* p = avce_picture_create(fed.e);
      ASSERT_NE(nullptr, p);
      p->frame_index = i;
      // Minus one is no picture type, so a picture the cut leaves undecided shows up as a question
      // mark in the strings.
      p->slice_type = p->slice_type2 = -1;
      p->field_coded = 0;
      p->scene_cut = i == 0 || std::count(c.cuts.begin(), c.cuts.end(), i);
      p->difference = i ? c.difference : 0;
      avce_queue_link(fed.q(), p);
    }
    // Set before the first cut, so the decisions see the whole input at once. The last picture
    // then has to close its batch as an anchor: the two pictures case gives IP, not IB.
    fed.q()->end_of_input = 1;
    for (size_t b = 0; b < c.types.size(); ++b) {
      avce_cut_batch(fed.e);
      const BatchView v = view_of(fed);
      EXPECT_EQ(c.types[b], v.types) << "batch " << b;
      EXPECT_EQ(c.coding[b], v.coding) << "batch " << b;
      // Every picture of the batch once, each B after the anchor that follows it.
      std::vector<int32_t> sorted = v.frames;
      std::sort(sorted.begin(), sorted.end());
      // Sorted indices that rise by exactly one rule out both a dropped picture and one listed
      // twice.
      for (size_t i = 1; i < sorted.size(); ++i) EXPECT_EQ(sorted[i - 1] + 1, sorted[i]);
      fed.finish_batch();
    }
    // One cut beyond the expected batches: an empty queue whose input has ended must give size 0,
    // not the previous batch again.
    avce_cut_batch(fed.e);
    EXPECT_EQ(0, fed.e->batch_size);
  }
}

TEST(AvceQueue, AnchorPocAndSecondFieldOfAnIntraFieldPair) {
  for (uint8_t picture_flags : {0, 1}) {
    avce_encoder_param prm = avce_input_test::record(176, 144, 1);
    prm.picture_flags = picture_flags;
    Script script;
    Fed fed(prm, &script);
    ASSERT_NE(nullptr, fed.e);
    for (int32_t i = 0; i < 4; ++i) {
      avce_input_picture* p = avce_picture_create(fed.e);
      p->frame_index = i;
      p->field_coded = 1;
      p->scene_cut = i == 0;
      avce_queue_link(fed.q(), p);
    }
    fed.q()->end_of_input = 1;
    avce_cut_batch(fed.e);
    ASSERT_EQ(4, fed.e->batch_size);
    const avce_input_picture* i_pic = fed.batch()[0];
    EXPECT_EQ(2, i_pic->slice_type);
    EXPECT_EQ(picture_flags ? 2 : 0, i_pic->slice_type2);
    for (auto* p : fed.batch()) EXPECT_EQ(0, p->anchor_poc);
    for (auto* p : fed.batch()) p->field_coded = 0;  // one reference each here
    fed.finish_batch();
  }
}

TEST(AvceQueue, BatchesNeverExceedTheCodingOrderList) {
  avce_encoder_param prm = avce_input_test::record(176, 144, 0);
  prm.gop_length = 32;
  prm.anchor_distance = 1;
  prm.gop_flags = 0;
  Script script;
  script.frames = 100;
  // Every frame has the same flat content, so no scene cut shortens the batches and the long
  // gop_length puts the limit to the test.
  script.sample = [](int32_t, int32_t, int32_t, int32_t) { return uint8_t(90); };
  Fed fed(prm, &script);
  ASSERT_NE(nullptr, fed.e);
  int32_t total = 0;
  for (;;) {
    avce_next_batch(fed.e);
    if (fed.e->batch_size == 0) break;
    EXPECT_LE(fed.e->batch_size, avce_batch_max);
    total += fed.e->batch_size;
    fed.finish_batch();
  }
  // The batches must add up to the script's frame count, so holding to the limit may not lose or
  // repeat pictures.
  EXPECT_EQ(100, total);
}

// The cut found by the analysis itself: two unrelated textures.
uint8_t noise(uint32_t seed, int32_t x, int32_t y) {
  uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA77u ^ uint32_t(y) * 0xC2B2AE3Du;
  // Only the low 8 bits are returned, so the shifts fold the well mixed high bits down into them.
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return uint8_t(h);
}

// The seed changes at frame 20, which leaves two runs of twenty identical pictures. Each run is
// expected as two batches of ten, and the second batch has the same types as in the adaptive case
// with the cut set by hand.
TEST(AvceQueue, SceneCutOfTheCallbackSplitsTheRunBeforeIt) {
  avce_encoder_param prm = avce_input_test::record(352, 288, 0);
  prm.gop_flags = 0;
  Script script;
  script.frames = 40;
  script.sample = [](int32_t f, int32_t plane, int32_t x, int32_t y) {
    // The shift by 97 columns per plane keeps the chroma planes from being copies of the luma
    // texture.
    return noise(f < 20 ? 1 : 2, x + 97 * plane, y);
  };
  Fed fed(prm, &script);
  ASSERT_NE(nullptr, fed.e);
  std::vector<std::string> types;
  std::vector<int32_t> first;
  for (;;) {
    avce_next_batch(fed.e);
    if (!fed.e->batch_size) break;
    BatchView v = view_of(fed);
    types.push_back(v.types);
    first.push_back(*std::min_element(v.frames.begin(), v.frames.end()));
    // Frame 0 counts as a cut although nothing precedes it; apart from it only the change of seed
    // at 20 may be marked.
    for (auto* p : fed.batch())
      EXPECT_EQ(p->frame_index == 0 || p->frame_index == 20, p->scene_cut == 1);
    fed.finish_batch();
  }
  EXPECT_EQ((std::vector<int32_t>{0, 10, 20, 30}), first);
  ASSERT_EQ(4u, types.size());
  EXPECT_EQ("BBIBBPBBPP", types[1]);
  EXPECT_EQ('I', types[2][0]);
}

// Stops the input after various counts, among them none at all, so that the end falls at different
// places within a batch.
TEST(AvceQueue, EndOfInputAtEveryIndex) {
  for (int32_t frames : {0, 1, 2, 3, 14, 26, 41}) {
    SCOPED_TRACE(frames);
    Script script;
    script.frames = frames;
    Fed fed(avce_input_test::record(176, 144, 0), &script);
    ASSERT_NE(nullptr, fed.e);
    // Before the first request the size is -1, which keeps "nothing asked for yet" apart from the
    // 0 that means the end.
    EXPECT_EQ(-1, fed.e->batch_size);
    int32_t total = 0, batches = 0;
    for (;;) {
      avce_next_batch(fed.e);
      if (!fed.e->batch_size) break;
      ++batches;
      total += fed.e->batch_size;
      const BatchView v = view_of(fed);
      // A B picture needs an anchor after it in input order, so wherever the input stops the last
      // picture of a batch cannot be one.
      EXPECT_NE('B', v.types.back());
      EXPECT_EQ('I', v.coding[0]);  // every batch codes an I picture first
      if (frames == 2) {
        EXPECT_EQ("IP", v.types);
      }
      fed.finish_batch();
    }
    EXPECT_EQ(frames, total);
    if (frames == 2) {
      EXPECT_EQ(1, batches);
    }
    avce_next_batch(fed.e);  // the end is final
    EXPECT_EQ(0, fed.e->batch_size);
    EXPECT_EQ(0, fed.e->warnings & avce_warn_input_out_of_memory);
  }
}

// Order counts advance by 2 per frame, leaving one value for each field. For frame 3 the frame has
// 6; with interlace 1 the top field has 6 and the bottom 7, with interlace 2 it is the other way
// round.
TEST(AvceQueue, PicturesCarryFrameAndFieldOrderCounts) {
  for (int32_t interlace : {0, 1, 2}) {
    SCOPED_TRACE(interlace);
    Script script;
    script.frames = 5;
    Fed fed(avce_input_test::record(352, 288, interlace), &script);
    ASSERT_NE(nullptr, fed.e);
    avce_next_batch(fed.e);
    ASSERT_EQ(5, fed.e->batch_size);
    for (auto* p : fed.batch()) {
      EXPECT_EQ(2 * p->frame_index, p->frame->poc);
      EXPECT_EQ(interlace == 0, p->progressive == 1);
      // A progressive picture has no field plane sets, so the field checks below would dereference
      // null.
      if (!interlace) {
        EXPECT_EQ(nullptr, p->top);
        continue;
      }
      EXPECT_EQ(2 * p->frame_index + (interlace == 1 ? 0 : 1), p->top->poc);
      EXPECT_EQ(2 * p->frame_index + (interlace == 1 ? 1 : 0), p->bottom->poc);
    }
    fed.finish_batch();
  }
}

// Compares the whole coded area, not just the picture, with the script's samples, so both the
// placement at the offsets and the filling around it are covered.
TEST(AvceQueue, PictureSitsAtTheCropOffsetsWithReplicatedMargins) {
  for (int32_t interlace : {0, 1}) {
    SCOPED_TRACE(interlace);
    avce_encoder_param prm = avce_input_test::record(1000, 500, interlace);
    prm.offset_x = 6;
    prm.offset_y = 4;
    Script script;
    script.frames = 1;
    Fed fed(prm, &script);
    ASSERT_NE(nullptr, fed.e);
    avce_encoder* e = fed.e;
    avce_next_batch(e);
    ASSERT_EQ(1, e->batch_size);
    const avce_input_picture* p = fed.batch()[0];
    const avce_plane_set* f = p->frame;
    for (int32_t y = 0; y < e->coded_height; ++y)
      for (int32_t x = 0; x < e->coded_width; ++x) {
        // Clamping maps a margin sample to the nearest edge sample of the picture: a column left
        // of luma_x reads source column 0, one beyond the right edge reads width - 1.
        const int32_t px = std::clamp(x - e->luma_x, 0, e->width - 1);
        const int32_t py = std::clamp(y - e->luma_y, 0, e->height - 1);
        ASSERT_EQ(script.sample(0, 0, px, py), f->view[y * f->view_pitch + x]) << x << "," << y;
      }
    // The same rule in chroma units, checked on plane 2, which has its own pointer and pitch in
    // the picture record.
    for (int32_t y = 0; y < e->coded_chroma_height; ++y)
      for (int32_t x = 0; x < e->coded_chroma_width; ++x) {
        const int32_t px = std::clamp(x - e->chroma_x, 0, e->chroma_width - 1);
        const int32_t py = std::clamp(y - e->chroma_y, 0, e->chroma_height - 1);
        ASSERT_EQ(script.sample(0, 2, px, py), p->chroma_v[y * p->chroma_v_pitch + x]);
      }
    // Exactly one entry, equal to the pitch of the view: one frame was asked for, with the pitch
    // of the luma plane checked above.
    EXPECT_EQ(std::vector<int32_t>{f->view_pitch}, script.pitches);
    fed.finish_batch();
  }
}

// The callback stalls at index 1 until another thread releases it. avce_next_batch has to wait
// that out and still return all three pictures, and every callback has to run on the thread that
// made the call.
TEST(AvceQueue, CallbackMayBlockOnTheCallersThread) {
  Script script;
  script.frames = 3;
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::thread::id> seen;
  script.before = [&](int32_t index) {
    seen.push_back(std::this_thread::get_id());
    if (index == 1) {
      std::unique_lock<std::mutex> lock(m);
      // The predicate covers a release that comes before the wait begins, as well as spurious
      // wakeups.
      cv.wait(lock, [&] { return released; });
    }
  };
  Fed fed(avce_input_test::record(176, 144, 0), &script);
  ASSERT_NE(nullptr, fed.e);
  std::thread feeder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  });
  const auto start = std::chrono::steady_clock::now();
  avce_next_batch(fed.e);
  const auto waited = std::chrono::steady_clock::now() - start;
  feeder.join();
  // The bound is below the 50 ms sleep because the feeder is started before the clock is read, so
  // part of its sleep may already have passed.
  EXPECT_GE(waited, std::chrono::milliseconds(40));
  EXPECT_EQ(3, fed.e->batch_size);
  for (auto id : seen) EXPECT_EQ(caller, id);
  fed.finish_batch();
}

// Uses a queue of its own rather than the encoder's, so that the links and the creator's
// references are the only ones in play.
TEST(AvceQueue, ReleasingTheHeadOfAChainFreesItAll) {
  CountingAllocator counting;
  Script script;
  Fed fed(avce_input_test::record(176, 144, 0), &script);
  avce_input_queue chain{};
  for (int i = 0; i < 5; ++i) avce_queue_link(&chain, avce_picture_create(fed.e));
  EXPECT_GT(counting.live.load(), 0);
  // One reference comes from the creation and one from the link of the picture before it. The loop
  // that follows gives up the first kind for all but the head; p->next can still be read
  // afterwards because the link keeps p alive.
  EXPECT_EQ(2, chain.tail->refs.load());
  // The successors keep only the references of their links.
  for (avce_input_picture* p = chain.head->next; p; p = p->next) avce_picture_release(p);
  EXPECT_GT(counting.live.load(), 0);
  // The head has just its creator's reference left. Dropping it frees the head, whose link was the
  // last reference to the next picture, and so on down to the tail.
  avce_picture_release(chain.head);
  EXPECT_EQ(0, counting.live.load());
  avce_picture_release(nullptr);
}

// The fixed seed makes the four runs of 50 pictures repeatable, so a leak reported for a run
// number can be reproduced.
TEST(AvceQueue, TwoHundredPicturesThroughRandomBatchesLeakNothing) {
  CountingAllocator counting;
  std::mt19937 rng(17);
  for (int run = 0; run < 4; ++run) {
    avce_encoder_param prm = avce_input_test::record(176, 144, run % 2);
    prm.gop_length = 1 + int32_t(rng() % 32);
    // The modulus keeps the distance within 0 to 4 and never above gop_length: a length of 1
    // allows 0 or 1, a length of 32 allows 0 to 4.
    prm.anchor_distance = int32_t(rng() % std::min(prm.gop_length + 1, 5));
    prm.gop_flags = uint8_t(rng() % 16);
    Script script;
    script.frames = 50;
    // The texture changes every 7 frames, so scene cuts fall at 7, 14 and so on, out of step with
    // the random lengths.
    script.sample = [](int32_t f, int32_t, int32_t x, int32_t y) {
      return noise(uint32_t(f / 7), x, y);
    };
    {
      Fed fed(prm, &script);
      ASSERT_NE(nullptr, fed.e);
      // Stop early now and then: deinit releases what is still queued.
      const int32_t stop = int32_t(rng() % 4);
      // A stop of 0 runs to the end of the input; 1 to 3 leave after that many batches, unless the
      // input ends first.
      for (int32_t b = 0; stop == 0 || b < stop; ++b) {
        avce_next_batch(fed.e);
        if (!fed.e->batch_size) break;
        fed.finish_batch();
      }
    }
    // Checked after the inner scope has closed, since the encoder may hold queued pictures until
    // it is destroyed.
    EXPECT_EQ(0, counting.live.load()) << "run " << run;
  }
}

// A first run without failures counts the allocator calls; the loop then repeats the run once per
// call index, so each allocation gets its turn to fail.
TEST(AvceQueue, OutOfMemoryStopsTheInputWithAWarning) {
  long calls_per_run = 0;
  {
    CountingAllocator counting;
    Script script;
    script.frames = 4;
    Fed fed(avce_input_test::record(176, 144, 1), &script);
    avce_next_batch(fed.e);
    fed.finish_batch();
    // Read while the encoder still exists, so the count covers reading and finishing the batch but
    // not the teardown.
    calls_per_run = counting.calls.load();
  }
  ASSERT_GT(calls_per_run, 8);
  for (long fail = 0; fail < calls_per_run; ++fail) {
    SCOPED_TRACE(fail);
    CountingAllocator counting(fail);
    Script script;
    script.frames = 4;
    {
      Fed fed(avce_input_test::record(176, 144, 1), &script);
      // Expected even for index 0: creating the encoder must not depend on the allocation that
      // fails.
      ASSERT_NE(nullptr, fed.e);
      int32_t total = 0;
      for (;;) {
        avce_next_batch(fed.e);
        if (!fed.e->batch_size) break;
        total += fed.e->batch_size;
        fed.finish_batch();
      }
      EXPECT_LE(total, 4);  // a failure while learning of the end stops it all the same
      EXPECT_EQ(avce_warn_input_out_of_memory, fed.e->warnings & avce_warn_input_out_of_memory);
    }
    EXPECT_EQ(0, counting.live.load());
  }
}

// Eight threads ask for the planes of the same two sets at once. Each plane has to be built a
// single time, and the threads must all return with the sets complete.
TEST(AvceQueue, EightThreadsBuildEachSearchPlaneOnce) {
  CountingAllocator counting;
  Script script;
  script.frames = 2;
  Fed fed(avce_input_test::record(352, 288, 0), &script);
  avce_next_batch(fed.e);
  ASSERT_EQ(2, fed.e->batch_size);
  // Two plane sets holding only their view, as a reconstructed reference
  // would before a search needs it.
  avce_plane_set sets[2];
  for (int i = 0; i < 2; ++i) {
    sets[i] = avce_plane_set{};
    sets[i].width = 352;
    sets[i].height = 288;
    // The view is borrowed from the batch's picture. The cleanup therefore leaves it alone, and
    // the batch may not be finished while the sets are in use.
    sets[i].view = fed.batch()[i]->frame->view;
    sets[i].view_pitch = fed.batch()[i]->frame->view_pitch;
    sets[i].lock = sys_lock_create();
  }
  avce_plane_set* list[2] = {&sets[0], &sets[1]};
  // Taken after the batch and the locks exist, so the later difference of 2 * 4 + 3 = 11 is what
  // the workers added. A plane built twice and kept would raise it.
  const long before = counting.live.load();
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) workers.emplace_back([&] { avce_prepare_search_planes(list, 1); });
  for (auto& w : workers) w.join();
  // Per set: padded, half, quarter, eighth; the last set's three
  // half-sample planes.
  EXPECT_EQ(before + 2 * 4 + 3, counting.live.load());
  // The picture's own eighth-size plane serves as the reference: built from the same view, the new
  // one must match it in all 44 x 36 samples.
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(nullptr, sets[i].eighth_res);
    for (int y = 0; y < 288 / 8; ++y)
      for (int x = 0; x < 352 / 8; ++x)
        ASSERT_EQ(fed.batch()[i]->frame->eighth_res[y * sets[i].eighth_res_pitch + x],
                  sets[i].eighth_res[y * sets[i].eighth_res_pitch + x]);
  }
  EXPECT_NE(nullptr, sets[1].half_c);
  EXPECT_EQ(nullptr, sets[0].half_c);
  // Each plane goes back with the form and pitch it was built with. The first set has no half_c,
  // so the call is also made with a null plane.
  for (avce_plane_set& s : sets) {
    avce_plane_free(&s.luma_block);
    const avce_plane_form full = avce_form_padded16(352, 288);
    avce_plane_free_form(&s.half_h, full, s.half_h_pitch);
    avce_plane_free_form(&s.half_v, full, s.half_v_pitch);
    avce_plane_free_form(&s.half_c, full, s.half_c_pitch);
    avce_plane_free_form(&s.half_res, avce_form_half(352, 288), s.half_res_pitch);
    avce_plane_free_form(&s.quarter_res, avce_form_quarter(352, 288), s.quarter_res_pitch);
    avce_plane_free_form(&s.eighth_res, avce_form_eighth(352, 288), s.eighth_res_pitch);
    sys_lock_destroy(s.lock);
  }
  // Only now may the batch go, as the sets pointed into its pictures. The final count is taken
  // with the encoder still alive.
  fed.finish_batch();
  EXPECT_EQ(0, counting.live.load());
}

}  // namespace
