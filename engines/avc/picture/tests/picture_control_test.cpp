// Picture control: types, IDR pictures, frame numbers, order counts, time
// stamps and the ring, coded on one thread.
#include <gtest/gtest.h>

#include <functional>

#include "avce_api.h"
#include "input/queue.h"
#include "picture/picture_encoder.h"
#include "picture_fixture.h"

namespace {

using namespace avce_picture_test;

// One row per coded picture, or per field when fields are coded. headers() fills it by position in
// a brace list, so the member order here must match the order there.
struct Seen {
  int32_t batch, type, idr, idr_pic_id, frame_num, top_poc, bottom_poc, structure, coding_count;
};

// Runs every header and body on one picture encoder, noting the header state.
std::vector<Seen> headers(avce_encoder* e) {
  // Walks the calls in the order a caller must make them: header, body, then stream. The header
  // returning 0 ends the loop, after which one more stream call yields an empty output as the end
  // marker, and the one after that returns 0.
  std::vector<Seen> seen;
  avce_picture_encoder* pe = avce_init_picture_encoder(e);
  while (avce_encode_picture_header(pe)) {
    // Copied between header and body, while the picture encoder still holds what this header
    // decided; the next header overwrites it.
    seen.push_back({e->batch_count, pe->slice_type, pe->is_idr, pe->idr_pic_id, pe->frame_num,
                    pe->top_poc, pe->bottom_poc, pe->picture_structure, pe->coding_count});
    avce_encode_picture_body(pe);
    EXPECT_EQ(1, avce_stream_picture(e));
    EXPECT_GT(e->output.size, 0);
  }
  EXPECT_EQ(1, avce_stream_picture(e));  // the end marker
  EXPECT_EQ(0, e->output.size);
  EXPECT_EQ(0, avce_stream_picture(e));
  avce_deinit_picture_encoder(pe);
  return seen;
}

// Each row edits a fresh parameter record, codes the same 12 synthetic frames and checks the list
// of header states, which is in coding order, not display order.
TEST(PictureControl, Table) {
  struct Case {
    const char* name;
    std::function<void(avce_encoder_param&)> edit;
    std::function<void(const std::vector<Seen>&)> check;
  } cases[] = {
      {"first picture", [](avce_encoder_param&) {},
       [](const std::vector<Seen>& s) {
         EXPECT_EQ(2, s[0].type);
         EXPECT_EQ(1, s[0].idr);
         EXPECT_EQ(0, s[0].idr_pic_id);
         EXPECT_EQ(0, s[0].frame_num);
         EXPECT_EQ(0, s[0].coding_count);
       }},
      {"idr every third batch",
       [](avce_encoder_param& p) { p.idr_interval = 3, p.gop_length = 1, p.anchor_distance = 1; },
       [](const std::vector<Seen>& s) {
         int32_t last_batch = -1, idr_batches = 0;
         for (const Seen& v : s) {
           // Only the first coded picture of a batch may be an IDR picture, so batches 0, 3 and 6
           // each expect exactly one and later pictures of those batches expect none.
           const bool first = v.batch != last_batch || v.coding_count == 0;
           last_batch = v.batch;
           // The encoder counts batches from 0: batches 1, 4, 7 ... from 1.
           EXPECT_EQ(first && v.batch % 3 == 0, v.idr != 0) << "batch " << v.batch;
           if (v.idr) {
             ++idr_batches;
             EXPECT_EQ(0, v.frame_num);
           }
         }
         // Without this floor a stream of one or two batches would pass the loop and never show
         // the interval repeating.
         EXPECT_GE(idr_batches, 3);
       }},
      {"every I an IDR", [](avce_encoder_param& p) { p.idr_interval = -1, p.anchor_distance = 0; },
       [](const std::vector<Seen>& s) {
         // With no P between them the IDR pictures follow each other directly, and H.264 wants
         // neighbouring ones to differ in idr_pic_id, so the id counts 0 to 11 here.
         for (size_t i = 0; i < s.size(); ++i) {
           EXPECT_EQ(1, s[i].idr);
           EXPECT_EQ(int32_t(i), s[i].idr_pic_id);
         }
       }},
      {"idr id back to 0 after a P",
       [](avce_encoder_param& p) { p.idr_interval = -1, p.anchor_distance = 1, p.gop_length = 3; },
       [](const std::vector<Seen>& s) {
         // Here other pictures separate the IDR pictures, so neighbours cannot be confused and
         // each one starts again from id 0.
         for (const Seen& v : s) {
           EXPECT_EQ(v.type == 2, v.idr != 0);
           if (v.idr) {
             EXPECT_EQ(0, v.idr_pic_id);
           }
         }
       }},
      {"progressive order counts", [](avce_encoder_param& p) { p.anchor_distance = 3; },
       [](const std::vector<Seen>& s) {
         for (const Seen& v : s) EXPECT_EQ(v.top_poc, v.bottom_poc);
         // The second coded picture follows a reference picture, the opening IDR, so its frame
         // number has moved on to 1.
         EXPECT_EQ(1, s[1].frame_num);
       }},
      {"field pairs, top first",
       [](avce_encoder_param& p) { p.interlace = 1, p.field_coding = 1, p.anchor_distance = 1; },
       [](const std::vector<Seen>& s) {
         ASSERT_EQ(0u, s.size() % 2);
         // Steps over whole pairs: the two fields share one frame number and differ by one order
         // count, while coding_count advances per field, not per frame.
         for (size_t i = 0; i + 1 < s.size(); i += 2) {
           EXPECT_EQ(1, s[i].structure);
           EXPECT_EQ(2, s[i + 1].structure);
           EXPECT_EQ(s[i].frame_num, s[i + 1].frame_num);
           EXPECT_EQ(s[i].top_poc + 1, s[i].bottom_poc);
           EXPECT_EQ(s[i].coding_count + 1, s[i + 1].coding_count);
         }
         // Entry 2 is the first field of the second frame; entries 0 and 1 both belong to frame
         // number 0.
         EXPECT_EQ(1, s[2].frame_num);
       }},
      {"field pairs, bottom first",
       [](avce_encoder_param& p) { p.interlace = 2, p.field_coding = 1, p.anchor_distance = 1; },
       [](const std::vector<Seen>& s) {
         // The mirror of the row above: structure 2 leads, and now the bottom count is the lower
         // one of the pair.
         for (size_t i = 0; i + 1 < s.size(); i += 2) {
           EXPECT_EQ(2, s[i].structure);
           EXPECT_EQ(1, s[i + 1].structure);
           EXPECT_EQ(s[i].bottom_poc + 1, s[i].top_poc);
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source src = ramp_source(12);
    avce_encoder_param p = source_record(src);
    // The edit has to come before the Encoder, which takes its own copy of the record.
    c.edit(p);
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e) << "result " << enc.result;
    std::vector<Seen> s = headers(enc.e);
    // Fatal on purpose, since the checks index entries such as s[1] and s[2] without testing the
    // size. Twelve frames give 24 entries when coded as fields.
    ASSERT_EQ(p.field_coding == 1 ? 24u : 12u, s.size());
    c.check(s);
  }
}

// Decode times advance one frame, two field durations, per picture. With reordering they start one
// frame early, so that a picture coded after a later-shown one still has pts at or above dts.
TEST(PictureControl, TimeStamps) {
  for (int32_t anchor : {1, 3}) {
    Source src = ramp_source(9);
    avce_encoder_param p = source_record(src);
    p.anchor_distance = anchor;
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e);
    PcmStage stage;
    std::vector<Unit> u = code_single(enc.e);
    ASSERT_EQ(9u, u.size());
    const int64_t fd = enc.e->field_duration;
    // This comes to 450450, so a frame lasts 900900. With anchor 3 the first three decode times
    // are -900900, 0 and 900900; with anchor 1 they are 0, 900900 and 1801800.
    EXPECT_EQ(13500000LL * 1001 / 30000, fd);
    EXPECT_EQ(anchor > 1 ? -2 * fd : 0, u[0].dts);
    for (size_t i = 0; i < u.size(); ++i) {
      EXPECT_EQ(int64_t(2 * i) * fd - (anchor > 1 ? 2 * fd : 0), u[i].dts);
      EXPECT_EQ(0, u[i].pts % (2 * fd));
      EXPECT_GE(u[i].pts, u[i].dts);
    }
  }
}

TEST(PictureControl, RingOfThirtyTwo) {
  Source src = ramp_source(1);
  avce_encoder_param p = source_record(src);
  Encoder enc(p, &src);
  ASSERT_TRUE(enc.e);
  std::vector<avce_picture_encoder*> pes;
  for (int i = 0; i < 32; ++i) {
    pes.push_back(avce_init_picture_encoder(enc.e));
    ASSERT_TRUE(pes.back());
  }
  // All 32 places are taken, so one more is refused with null; releasing any one place must make
  // the next request succeed.
  EXPECT_EQ(nullptr, avce_init_picture_encoder(enc.e));
  avce_deinit_picture_encoder(pes.back());
  // Stored over the released pointer, so the last loop frees each picture encoder exactly once.
  pes.back() = avce_init_picture_encoder(enc.e);
  EXPECT_TRUE(pes.back());
  for (auto* pe : pes) avce_deinit_picture_encoder(pe);
}

// The outputs follow from three steps: keep the low byte as a signed value, clamp it, then round
// the two offsets down to even. The first value is held to 0..2 and the offsets to -12..12. So 3
// gives 2, -3 gives -4, and 0x1FF becomes -1 and then -2, where clamping the full 511 would have
// given 12.
TEST(PictureControl, DeblockingControlsLimited) {
  struct Case {
    int32_t in[3];
    int8_t out[3];
  } cases[] = {{{0, 4, -6}, {0, 4, -6}},
               {{1, 0, 0}, {1, 0, 0}},
               {{7, 3, -3}, {2, 2, -4}},
               {{-1, 40, -40}, {0, 12, -12}},
               {{0x102, 0x1FF, 2}, {2, -2, 2}}};
  for (const Case& c : cases) {
    // Static so that the captureless lambda below can read it. It is assigned separately because a
    // static initialiser runs only once and would keep the first case's values for all the others.
    static const int32_t* current;
    current = c.in;
    Source src = ramp_source(1);
    avce_encoder_param p = source_record(src);
    p.deblock_control = [](avce_encoder*, int32_t v[3]) {
      for (int i = 0; i < 3; ++i) v[i] = current[i];
      return 1;
    };
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e);
    avce_picture_encoder* pe = avce_init_picture_encoder(enc.e);
    ASSERT_EQ(1, avce_encode_picture_header(pe));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.out[i], pe->deblock_ctl[i]) << i;
    avce_encode_picture_body(pe);
    avce_stream_picture(enc.e);
    avce_deinit_picture_encoder(pe);
  }
}

}  // namespace

namespace {

using namespace avce_picture_test;

// An offset of 0 means the set is absent. That is unambiguous because the delimiter always takes
// the start of the output, so a set that is present lies further in.
TEST(PictureControl, ParameterSetRepeatModes) {
  for (int mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    Source src = ramp_source(12);
    avce_encoder_param p = source_record(src);
    p.sps_repeat = uint8_t(mode);
    p.pps_repeat = uint8_t(mode);
    p.sei_flags = 2;
    p.gop_length = 4;
    p.anchor_distance = 2;
    Encoder enc(p, &src);
    ASSERT_TRUE(enc.e);
    avce_picture_encoder* pe = avce_init_picture_encoder(enc.e);
    int32_t pictures = 0;
    while (avce_encode_picture_header(pe)) {
      avce_encode_picture_body(pe);
      ASSERT_EQ(1, avce_stream_picture(enc.e));
      const avce_output_picture& o = enc.e->output;
      const bool expect = pe->coding_count == 0 || mode == 3 ||
                          (mode == 2 && pe->slice_type == 2 && pe->batch_position % 2 == 0) ||
                          (mode == 1 && pe->batch_position == 0);
      EXPECT_EQ(expect, o.sps_offset != 0) << "picture " << pictures;
      EXPECT_EQ(expect, o.pps_offset != 0);
      EXPECT_EQ(expect, o.sei_offset != 0);  // the buffering period goes with the SPS
      // The delimiter comes first, with the picture's primary type.
      static const uint8_t kAud[3] = {0x30, 0x50, 0x10};
      EXPECT_EQ(0x09, o.bitstream[4]);
      EXPECT_EQ(kAud[pe->slice_type], o.bitstream[5]);
      ++pictures;
    }
    EXPECT_EQ(12, pictures);
    avce_stream_picture(enc.e);
    avce_deinit_picture_encoder(pe);
  }
}

// After the first header has filled the queue, each frame's header reads at
// most one picture ahead, so no header that starts a batch has a whole
// batch to read while the workers wait; every frame is still coded once.
TEST(PictureControl, HeadersReadAheadOnePicturePerFrame) {
  // Static for the same reason as any state a captureless callback needs; it counts calls,
  // including the one that finds no frame left.
  static int32_t reads = 0;
  Source src = ramp_source(70);
  avce_encoder_param p = source_record(src);
  p.anchor_distance = 3;
  p.input_picture = [](avce_encoder* e, uint8_t* planes[3], int32_t index) {
    ++reads;
    return source_input(e, planes, index);
  };
  Encoder enc(p, &src);
  ASSERT_TRUE(enc.e);
  PcmStage stage;
  avce_picture_encoder* pe = avce_init_picture_encoder(enc.e);
  ASSERT_TRUE(pe);
  // Reset after setup, so that only reads made by the headers are counted.
  reads = 0;
  std::vector<int32_t> per_header, batch_sizes;
  for (;;) {
    const int32_t before = reads;
    const int32_t batches = enc.e->batch_count;
    const int32_t r = avce_encode_picture_header(pe);
    // Recorded before the exit test, so the final header, which codes nothing, is held to the
    // limit as well.
    per_header.push_back(reads - before);
    if (!r) break;
    // A changed count marks a new batch. The empty() test catches the first one, in case the count
    // still has its starting value.
    if (enc.e->batch_count != batches || batch_sizes.empty())
      batch_sizes.push_back(enc.e->batch_size);
    avce_encode_picture_body(pe);
    ASSERT_EQ(1, avce_stream_picture(enc.e));
  }
  avce_deinit_picture_encoder(pe);
  const int32_t lookahead = enc.e->input_queue->lookahead;
  ASSERT_GE(per_header.size(), 2u);
  EXPECT_EQ(lookahead + 1, per_header[0]);  // the queue filled, then one ahead
  for (size_t i = 1; i < per_header.size(); ++i) EXPECT_LE(per_header[i], 1) << "header " << i;
  EXPECT_EQ(71, reads);  // every frame once, and the read that met the end
  // Batch sizes summing to 70 show that no frame was dropped or put in two batches.
  int32_t total = 0;
  for (int32_t b : batch_sizes) total += b;
  EXPECT_EQ(70, total);
}

}  // namespace
