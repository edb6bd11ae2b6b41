// Set-up of the video encoder: parameter checks with their result codes,
// rounding, the end of a run and the GOP time code.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "enc_util.h"
#include "mve_block_stock.h"
#include "mve_state.h"
#include "support/dbg.h"

namespace {

using namespace mvetest;

// Returns 0 at once, which the encoder takes as the end of the pictures. The tests that only look
// at set-up use it because a null source is itself refused with mve_err_no_source.
int32_t no_picture(mve_instance*, mve_planes*) { return 0; }

// Holds the extension nodes by value, while chain() links them by address. The object therefore
// has to stay in place and alive for as long as the parameter record that points into it is in
// use.
struct Nodes {
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, false);
  mve_display_ext display{mve_tag_display, nullptr, 2, 1, 1, 1, 720, 480};
  mve_vbr_ext vbr{mve_tag_vbr, nullptr, 1, 4, 8000000, 0, 0, 0};
  bool use_m2 = true, use_display = false, use_vbr = false;
  // Links the selected nodes by pushing at the head, so the list runs in reverse order of the
  // pushes: with all three in use it is vbr, display, m2. With none selected it returns null,
  // which together with use_m2 = false is how a case asks for plain MPEG-1.
  ext_node* chain() {
    ext_node* head = nullptr;
    auto push = [&](ext_node* n) {
      // The first node pushed gets a null next and so ends the list; whatever next held before is
      // overwritten.
      n->next = head;
      head = n;
    };
    if (use_m2) push(reinterpret_cast<ext_node*>(&m2));
    if (use_display) push(reinterpret_cast<ext_node*>(&display));
    if (use_vbr) push(reinterpret_cast<ext_node*>(&vbr));
    return head;
  }
};

// One departure from a valid record and the result code it must give. A code of 0 means that the
// record has to be accepted.
struct CheckCase {
  const char* name;
  std::function<void(mve_params&, Nodes&)> change;
  int32_t code;
};

// Starts each case from a valid 720x480 record at 8 Mb/s and applies one change. Cases that break
// two rules at once pin down the order of the checks, since a single code is reported.
TEST(MveSetup, ParameterChecksGiveTheirCodes) {
  // Some values sit right at a limit. A rate of 399 rounds down to 0 and counts as a zero rate.
  // Main level allows a VBV of 112 units of 2048 bytes, so 113 * 2048 = 231424 bytes is one unit
  // too many. Level 5 gives mve_err_level under Main but mve_err_profile_level under High, because
  // High checks its own levels first.
  const CheckCase cases[] = {
      {"valid MP@ML", [](mve_params&, Nodes&) {}, 0},
      {"valid MPEG-1", [](mve_params& p, Nodes& n) { n.use_m2 = false, p.aspect_ratio_code = 1; },
       0},
      {"width 0", [](mve_params& p, Nodes&) { p.width = 0; }, mve_err_size},
      {"height 20000", [](mve_params& p, Nodes&) { p.height = 20000; }, mve_err_size},
      {"width 4096", [](mve_params& p, Nodes&) { p.width = 4096; }, mve_err_size_4096},
      {"odd width 4:2:0", [](mve_params& p, Nodes&) { p.width = 719; }, mve_err_odd_width},
      {"odd height interlaced", [](mve_params& p, Nodes&) { p.height = 479; }, mve_err_odd_height},
      {"4:2:0 interlaced height 478", [](mve_params& p, Nodes&) { p.height = 478; },
       mve_err_height_4},
      {"frame rate 9", [](mve_params& p, Nodes&) { p.frame_rate_code = 9; }, mve_err_frame_rate},
      {"chroma 4", [](mve_params&, Nodes& n) { n.m2.chroma_format = 4; }, mve_err_chroma},
      // An unknown chroma format is reported after the size and rate checks.
      {"chroma 4, odd width",
       [](mve_params& p, Nodes& n) { n.m2.chroma_format = 4, p.width = 719; }, mve_err_odd_width},
      {"chroma 0, odd height interlaced",
       [](mve_params& p, Nodes& n) { n.m2.chroma_format = 0, p.height = 479; }, mve_err_odd_height},
      {"chroma 4, frame rate 9",
       [](mve_params& p, Nodes& n) { n.m2.chroma_format = 4, p.frame_rate_code = 9; },
       mve_err_frame_rate},
      {"video_format 6",
       [](mve_params&, Nodes& n) { n.use_display = true, n.display.video_format = 6; },
       mve_err_video_format},
      {"colour primaries 3",
       [](mve_params&, Nodes& n) { n.use_display = true, n.display.colour_primaries = 3; },
       mve_err_colour_primaries},
      {"transfer 8",
       [](mve_params&, Nodes& n) { n.use_display = true, n.display.transfer_characteristics = 8; },
       mve_err_transfer},
      {"matrix 0",
       [](mve_params&, Nodes& n) { n.use_display = true, n.display.matrix_coefficients = 0; },
       mve_err_matrix},
      {"display 16384",
       [](mve_params&, Nodes& n) { n.use_display = true, n.display.display_vertical_size = 16384; },
       mve_err_display_size},
      {"dc precision 12", [](mve_params&, Nodes& n) { n.m2.intra_dc_precision = 12; },
       mve_err_dc_precision},
      {"aspect 5", [](mve_params& p, Nodes&) { p.aspect_ratio_code = 5; }, mve_err_aspect},
      {"profile 2", [](mve_params&, Nodes& n) { n.m2.profile = 2; }, mve_err_profile},
      {"Simple at High", [](mve_params&, Nodes& n) { n.m2.profile = 5, n.m2.level = 4; },
       mve_err_profile_level},
      {"Main with 4:2:2", [](mve_params&, Nodes& n) { n.m2.chroma_format = 2; },
       mve_err_profile_chroma},
      {"Main with 11-bit DC", [](mve_params&, Nodes& n) { n.m2.intra_dc_precision = 11; },
       mve_err_profile_dc},
      {"level 5", [](mve_params&, Nodes& n) { n.m2.level = 5; }, mve_err_level},
      // An unknown level comes after the profile's own checks.
      {"High at level 5", [](mve_params&, Nodes& n) { n.m2.profile = 1, n.m2.level = 5; },
       mve_err_profile_level},
      {"Main 4:2:2 at level 5",
       [](mve_params&, Nodes& n) { n.m2.chroma_format = 2, n.m2.level = 5; },
       mve_err_profile_chroma},
      {"Main level at 59.94", [](mve_params& p, Nodes&) { p.frame_rate_code = 7; },
       mve_err_level_frame_rate},
      {"MP@ML 1920x1080", [](mve_params& p, Nodes&) { p.width = 1920, p.height = 1080; },
       mve_err_level_size},
      {"MP@ML 16 Mb/s", [](mve_params& p, Nodes&) { p.bit_rate = 16000000; },
       mve_err_level_bit_rate},
      // The maximum holds for the rate as given, before its rounding to 400.
      {"MP@ML 15 Mb/s", [](mve_params& p, Nodes&) { p.bit_rate = 15000000; }, 0},
      {"MP@ML 15 000 001 bit/s", [](mve_params& p, Nodes&) { p.bit_rate = 15000001; },
       mve_err_level_bit_rate},
      {"MP@ML peak 15 000 399 bit/s",
       [](mve_params&, Nodes& n) { n.use_vbr = true, n.vbr.peak_rate = 15000399; },
       mve_err_level_bit_rate},
      {"MP@ML peak 16 Mb/s",
       [](mve_params&, Nodes& n) { n.use_vbr = true, n.vbr.peak_rate = 16000000; },
       mve_err_level_bit_rate},
      {"MP@ML VBV 113 units", [](mve_params& p, Nodes&) { p.vbv_buffer_bytes = 113 * 2048; },
       mve_err_level_vbv},
      {"MPEG-1 frame rate 0",
       [](mve_params& p, Nodes& n) {
         // Leaving out the MPEG-2 node and setting aspect code 1 gives the valid MPEG-1 record
         // from the top of the table; the last assignment is the fault. MPEG-1 has its own codes
         // for rate, size, aspect and VBV.
         n.use_m2 = false, p.aspect_ratio_code = 1, p.frame_rate_code = 0;
       },
       mve_err_m1_frame_rate},
      {"MPEG-1 width 4096",
       [](mve_params& p, Nodes& n) { n.use_m2 = false, p.aspect_ratio_code = 1, p.width = 4096; },
       mve_err_m1_size},
      {"MPEG-1 aspect 15",
       [](mve_params& p, Nodes& n) { n.use_m2 = false, p.aspect_ratio_code = 15; },
       mve_err_m1_aspect},
      {"MPEG-1 rate 104857201",
       [](mve_params& p, Nodes& n) {
         // The bit rate field has 18 bits in units of 400 bit/s, so 262143 * 400 = 104857200 is
         // the largest value it can hold. This rate is one bit per second above that.
         n.use_m2 = false, p.aspect_ratio_code = 1, p.bit_rate = 104857201;
       },
       mve_err_m1_bit_rate},
      {"MPEG-1 VBV 1024 units",
       [](mve_params& p, Nodes& n) {
         // 2097152 bytes are 1024 units of 2048 bytes, one more than the 10-bit VBV size field can
         // hold.
         n.use_m2 = false, p.aspect_ratio_code = 1, p.vbv_buffer_bytes = 2097152;
       },
       mve_err_m1_vbv},
      {"zero bit rate", [](mve_params& p, Nodes&) { p.bit_rate = 0; }, mve_err_zero_bit_rate},
      {"bit rate below 400", [](mve_params& p, Nodes&) { p.bit_rate = 399; },
       mve_err_zero_bit_rate},
      {"MPEG-1 zero bit rate",
       [](mve_params& p, Nodes& n) { n.use_m2 = false, p.aspect_ratio_code = 1, p.bit_rate = 0; },
       mve_err_zero_bit_rate},
      {"no source", [](mve_params& p, Nodes&) { p.source = nullptr; }, mve_err_no_source},
  };
  for (const CheckCase& c : cases) {
    mve_params p = base_params(720, 480, 8000000, 4, 15, 3);
    p.source = no_picture;
    Nodes n;
    // Has to run after the source is set, so that the "no source" case can clear it again, and
    // before chain(), which reads the use_ flags.
    c.change(p, n);
    p.ext = n.chain();
    mve_instance* inst = mve_initialize(&p);
    // A refused record still yields an instance: the code is reported in head.error, and the
    // instance has to be deinitialized like a good one.
    ASSERT_NE(inst, nullptr) << c.name;
    EXPECT_EQ(inst->head.error, c.code) << c.name;
    // The failure flag and the code must agree in both directions: set with a nonzero code, clear
    // with 0.
    EXPECT_EQ((inst->head.flags & io_failed) != 0, c.code != 0) << c.name;
    if (c.code) {
      // A failed instance does no work: the step returns the flags word.
      EXPECT_LT(mve_encode(inst), 0) << c.name;
      // The refused step must leave the first code in place, so that a caller who looks later
      // still finds the cause.
      EXPECT_EQ(inst->head.error, c.code) << c.name;
    }
    mve_deinitialize(inst);
  }
}

// 3999999 / 400 is 9999 in whole units, and 9999 * 400 = 3999600. The frame period counts ticks of
// a 27 MHz clock: at 30000/1001 pictures per second that is 27000000 * 1001 / 30000 = 900900.
TEST(MveSetup, BitRateIsRoundedDownTo400) {
  mve_params p = base_params(720, 480, 3999999, 4, 15, 3);
  p.source = no_picture;
  mve_instance* inst = mve_initialize(&p);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->bit_rate, 3999600u);
  EXPECT_EQ(inst->frame_period, 900900u);
  mve_deinitialize(inst);
  // A null instance must be accepted, so callers can clean up without testing the pointer.
  mve_deinitialize(nullptr);
}

TEST(MveSetup, SourceWithoutPicturesEndsTheRunAtOnce) {
  // The end of a run is io_failed with error 0 (callers rely on that form).
  mve_params p = base_params(720, 480, 8000000, 4, 15, 3);
  p.source = no_picture;
  mve_instance* inst = mve_initialize(&p);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(mve_encode(inst), 0);
  // Encode loops run until io_failed is set, so a normal end has to raise it as well. Only the
  // error value tells the end of the pictures from a real failure.
  EXPECT_TRUE(inst->head.flags & io_failed);
  EXPECT_EQ(inst->head.error, 0);
  EXPECT_EQ(inst->head.length, 0);
  EXPECT_EQ(mve_encode(inst), 0);  // stays ended
  mve_deinitialize(inst);
}

// Interlaced 4:2:2 at 720x484. The width is 45 whole macroblocks, so the luma stride stays 720.
// Chroma has half the width but full height, so its rows equal the luma rows. Each field needs
// whole macroblocks, hence the rounding to 32 lines: (484 + 31) / 32 = 16, times 2 rows of 16
// lines is 512.
TEST(MveSetup, GeometryOfThePictureSlots) {
  Nodes n;
  n.m2 = mpeg2_node(6, 8, false, 2);
  mve_params p = base_params(720, 486, 20000000, 4, 15, 3);
  p.source = no_picture;
  n.m2.progressive_sequence = 0;
  p.height = 484;
  p.ext = n.chain();
  mve_instance* inst = mve_initialize(&p);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->head.error, 0);
  EXPECT_EQ(inst->luma_stride, 720);
  EXPECT_EQ(inst->luma_rows, 512);      // 2 x ((484 + 31) / 32) macroblock rows
  EXPECT_EQ(inst->chroma_stride, 368);  // 8 x 45 rounded up to 16
  EXPECT_EQ(inst->chroma_rows, 512);
  EXPECT_EQ(inst->chroma_width, 360);
  EXPECT_EQ(inst->chroma_height, 484);
  mve_deinitialize(inst);
}

// A picture count with its rate and drop flag, and the hours, minutes, seconds and pictures
// expected from it.
struct TcCase {
  int64_t frames;
  int frame_rate_code;
  bool drop;
  int h, m, s, f;
};

TEST(MveHeaders, GopTimeCodes) {
  // Picture periods in 27 MHz ticks, indexed by frame_rate_code. Entry 0 is a filler, so that code
  // 1 (24000/1001) finds 1126125 at index 1.
  const int periods[9] = {0, 1126125, 1125000, 1080000, 900900, 900000, 540000, 450450, 450000};
  // Drop-frame counting skips picture numbers 0 and 1 in every minute except each tenth, so
  // picture 1800 reads 0:01:00:02. Ten minutes hold 10 * 1800 - 18 = 17982 pictures and an hour
  // six times that, 107892. Without drop the nominal rate counts: 47 at 24 per second is 1 s and
  // 23 pictures. The case past 24 hours wraps to zero and keeps the remaining 26 pictures, 1 s and
  // 1 picture at 25.
  const TcCase cases[] = {
      {1799, 4, true, 0, 0, 59, 29},
      {1800, 4, true, 0, 1, 0, 2},
      {17982, 4, true, 0, 10, 0, 0},
      {107892, 4, true, 1, 0, 0, 0},
      {60, 7, false, 0, 0, 1, 0},
      {108000, 5, false, 1, 0, 0, 0},
      {25 * 3600 * 24 + 26, 3, false, 0, 0, 1, 1},
      {47, 1, false, 0, 0, 1, 23},
  };
  for (const TcCase& c : cases) {
    mve::TimeCode tc = mve::time_code(c.frames, periods[c.frame_rate_code], c.drop);
    EXPECT_EQ(tc.hours, c.h) << c.frames;
    EXPECT_EQ(tc.minutes, c.m) << c.frames;
    EXPECT_EQ(tc.seconds, c.s) << c.frames;
    EXPECT_EQ(tc.pictures, c.f) << c.frames;
    EXPECT_EQ(tc.drop, c.drop);
  }
}

}  // namespace

#include "stream_util.h"

namespace {

// Gives the offset of the first zero byte of each matching start code, so the payload begins at
// offset + 4. Writing the bound as i + 3 < size keeps streams shorter than four bytes from
// wrapping the unsigned size.
std::vector<size_t> find_code(const std::vector<uint8_t>& s, uint8_t id) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == id) at.push_back(i);
  return at;
}

// Bits of the sequence header after its start code, from bit `bit`.
uint32_t header_bits(const std::vector<uint8_t>& s, size_t code, int bit, int n) {
  // Collects the bits most significant first, as the stream stores them. There is no bounds check:
  // the caller must ask for at most 32 bits that lie inside the stream.
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    // Bit 0 is the top bit of the byte after the start code. Bit 62, for example, is in byte 62 /
    // 8 = 7 and is shifted down by 7 - 62 % 8 = 1.
    const size_t b = size_t(bit + i);
    v = (v << 1) | ((s[code + 4 + b / 8] >> (7 - b % 8)) & 1);
  }
  return v;
}

// Feeds in two matrices with entries that are too small and reads back what the sequence header
// carries. It then decodes the stream to show that the encoder quantised with the raised values it
// wrote and not with those it was given.
TEST(MveHeaders, MatricesOfTheCodingNodeAreRaisedAndLoaded) {
  uint8_t intra[64], inter[64];
  for (int i = 0; i < 64; ++i) intra[i] = uint8_t(8 + i / 2), inter[i] = uint8_t(16 + i / 4);
  intra[1] = 4;  // raised to 9 (entries below 9 would overflow the reciprocals)
  inter[0] = 3;
  // The node holds pointers to the two local arrays, so both must outlive the encode call.
  mve_coding_ext coding{mve_tag_coding, nullptr, -1, -1, -1, -1, intra, inter};
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  m2.next = reinterpret_cast<ext_node*>(&coding);
  mve_params p = base_params(176, 144, 1500000, 3, 6, 3);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Source src;
  src.next = [](int n, Picture* pic) { return n < 8 && synthetic(176, 144, 1, n, pic); };
  RunResult run = encode(p, src, true);
  ASSERT_EQ(run.error, 0);
  const size_t seq = find_code(run.stream, 0xB3).at(0);
  // The fields before this flag take 12 + 12 + 4 + 4 + 18 + 1 + 10 + 1 = 62 bits. The intra matrix
  // then fills bits 63 to 574, which puts the inter flag at 63 + 512 and its first entry at 64 +
  // 512.
  EXPECT_EQ(header_bits(run.stream, seq, 62, 1), 1u);        // load_intra_quantiser_matrix
  EXPECT_EQ(header_bits(run.stream, seq, 63, 8), 8u);        // zigzag 0: the DC entry
  EXPECT_EQ(header_bits(run.stream, seq, 71, 8), 9u);        // zigzag 1 = row 0 column 1
  EXPECT_EQ(header_bits(run.stream, seq, 63 + 512, 1), 1u);  // load_non_intra_quantiser_matrix
  // The first inter entry was given as 3 and is raised to 9. The first intra entry, by contrast,
  // keeps its 8.
  EXPECT_EQ(header_bits(run.stream, seq, 64 + 512, 8), 9u);
  // Our decoder, reading the loaded matrices, rebuilds the encoder's pictures.
  mvdtest::decoded d = mvdtest::decode(run.stream);
  ASSERT_EQ(d.pictures.size(), 8u);
  // The rebuilt pictures are keyed by pts, and pts 0 is the first one shown. The comparison covers
  // luma, which stands at the start of the decoded picture.
  auto it = run.recon.find(0);
  ASSERT_NE(it, run.recon.end());
  EXPECT_TRUE(std::equal(it->second.y.begin(), it->second.y.end(), d.pictures[0].begin()));
}

// With no intra matrix loaded, no 512 bits lie between the flags: bit 62 is 0, the inter flag
// follows at bit 63 and its matrix starts at bit 64. The last of its 64 entries is at 64 + 63 * 8.
TEST(MveHeaders, BuiltInInterMatrixFlag) {
  mve_params p = base_params(176, 144, 1150000, 3, 6, 3);
  p.aspect_ratio_code = 1;
  p.flags = mve_tm5_inter_matrix;
  Source src;
  src.next = [](int n, Picture* pic) { return n < 4 && synthetic(176, 144, 1, n, pic); };
  RunResult run = encode(p, src);
  ASSERT_EQ(run.error, 0);
  const size_t seq = find_code(run.stream, 0xB3).at(0);
  EXPECT_EQ(header_bits(run.stream, seq, 62, 1), 0u);
  EXPECT_EQ(header_bits(run.stream, seq, 63, 1), 1u);
  EXPECT_EQ(header_bits(run.stream, seq, 64, 8), 16u);
  EXPECT_EQ(header_bits(run.stream, seq, 64 + 63 * 8, 8), 33u);  // last in zigzag order
  EXPECT_EQ(mvdtest::decode(run.stream).pictures.size(), 4u);
}

// All three texts are 8 bytes long, which is the length the callbacks report and the test
// compares. They have static storage, so the pointers left in head.data stay valid after a
// callback returns.
const char* g_text[3] = {"SEQ-DATA", "GOP-DATA", "PIC-DATA"};
// A user data callback passes its bytes back through head.data and head.length; the encoder then
// writes them after a user data start code.
void user_seq(mve_instance* inst) {
  inst->head.data = reinterpret_cast<const uint8_t*>(g_text[0]);
  inst->head.length = 8;
}
void user_gop(mve_instance* inst) {
  inst->head.data = reinterpret_cast<const uint8_t*>(g_text[1]);
  inst->head.length = 8;
}
void user_pic(mve_instance* inst) {
  inst->head.data = reinterpret_cast<const uint8_t*>(g_text[2]);
  // A length of 0 means no user data here, which is why the test expects the picture text exactly
  // once.
  inst->head.length = inst->pts == 0 ? 8 : 0;  // only the first picture
}

// Chains the MPEG-2, display and user data nodes and counts how often each text shows up. The
// counts must match the headers the texts belong to.
TEST(MveHeaders, UserDataAndDisplayExtension) {
  mve_user_data_ext ud{mve_tag_user_data, nullptr, user_seq, user_gop, user_pic};
  mve_display_ext disp{mve_tag_display, reinterpret_cast<ext_node*>(&ud), 2, 1, 1, 1, 176, 144};
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  m2.next = reinterpret_cast<ext_node*>(&disp);
  mve_params p = base_params(176, 144, 1500000, 3, 6, 3);
  // Puts a sequence header before every group, so the sequence text has to be repeated too and its
  // count is worth checking.
  p.seq_header_period = 1;
  p.ext = reinterpret_cast<ext_node*>(&m2);
  Source src;
  src.next = [](int n, Picture* pic) { return n < 12 && synthetic(176, 144, 1, n, pic); };
  RunResult run = encode(p, src);
  ASSERT_EQ(run.error, 0);
  const auto ud_at = find_code(run.stream, 0xB2);
  int seen[3] = {};
  // Looks past the four start code bytes and counts which of the three texts follows.
  for (size_t at : ud_at)
    for (int k = 0; k < 3; ++k)
      if (std::equal(g_text[k], g_text[k] + 8, run.stream.begin() + long(at + 4))) ++seen[k];
  const size_t groups = find_code(run.stream, 0xB8).size();
  EXPECT_GE(groups, 2u);
  EXPECT_EQ(size_t(seen[0]), find_code(run.stream, 0xB3).size());
  EXPECT_EQ(size_t(seen[1]), groups);
  EXPECT_EQ(seen[2], 1);
  // The sequence display extension follows the sequence extension.
  const auto ext = find_code(run.stream, 0xB5);
  ASSERT_GE(ext.size(), 2u);
  // The first extension start code belongs to the sequence extension, so the second must be the
  // display extension. The top four bits after the code hold the extension's identifier, which is
  // 2 for sequence display.
  EXPECT_EQ(run.stream[ext[1] + 4] >> 4, 2);
  EXPECT_EQ(mvdtest::decode(run.stream).pictures.size(), 12u);
}

// Picks preset row 0 whatever the instance's state, so the result differs visibly from the row 10
// that the test asks for.
int32_t always_row0(mve_instance*) { return 0; }

TEST(MveSetup, PresetCallbackTakesTheThresholdsAndThirdOptionByte) {
  mve_params p = base_params(176, 144, 1150000, 3, 6, 3);
  p.aspect_ratio_code = 1;
  p.preset = 10;
  p.preset_select = always_row0;
  Source src;
  src.next = [](int n, Picture* pic) { return n < 4 && synthetic(176, 144, 1, n, pic); };
  // The test steps the instance itself instead of calling encode(), because it needs the state
  // while the instance is still alive. It therefore has to set up the globals behind source_fn by
  // hand.
  g_source = &src;
  g_count = 0;
  p.source = source_fn;
  mve_instance* inst = mve_initialize(&p);
  ASSERT_NE(inst, nullptr);
  while (!(inst->head.flags & io_failed)) mve_encode(inst);
  // Refers into the instance's own state, so the checks must come before mve_deinitialize.
  const mve_preset& pr = mve::state_of(inst)->preset;
  EXPECT_EQ(pr.stop_16x16, 1300);
  EXPECT_EQ(pr.stop_16x8, 1300);
  // The mask picks out bits 16 to 23, the third option byte, which has to come from the row the
  // callback chose.
  EXPECT_EQ(pr.option_bits & 0xFF0000u, 0u);
  EXPECT_EQ(pr.option_bits & 0xFFFFu, 0x6800u);  // row 10's other bits stay
  EXPECT_EQ(pr.smoothing, 2);
  EXPECT_EQ(pr.tolerance, 100);
  mve_deinitialize(inst);
}

}  // namespace

namespace {

// An odd but accepted record. N and M go into base_params unchanged, even when zero or negative.
struct OddCase {
  const char* name;
  int w, h;
  bool mpeg2;
  int N, M, preset;
  int32_t time_code_start, seq_period;
};

// Unusual but legal records run to the end and give decodable streams.
TEST(MveSetup, UnusualRecordsRunToTheEnd) {
  // None of these values may be refused: group lengths of 0, a negative M, preset numbers outside
  // the table and negative start values must all still give 7 pictures without an error.
  const OddCase cases[] = {
      {"1x1 MPEG-1", 1, 1, false, 15, 3, 1, 0, 0},
      {"16x16", 16, 16, true, 15, 3, 1, 0, 0},
      {"N 1", 64, 48, true, 1, 3, 1, 0, 0},
      {"M above N", 64, 48, true, 3, 10, 1, 0, 0},
      {"N 0, M negative", 64, 48, true, 0, -2, 1, 0, 0},
      {"preset out of range", 64, 48, true, 6, 3, 99, 0, 0},
      {"negative preset", 64, 48, true, 6, 3, -5, 0, 0},
      {"negative time code and period", 64, 48, true, 6, 3, 1, -100, -3},
      {"tall narrow", 16, 288, true, 6, 3, 2, 0, 1},
  };
  for (const OddCase& c : cases) {
    SCOPED_TRACE(c.name);
    mve_params p = base_params(c.w, c.h, 1000000, 3, c.N, c.M);
    p.aspect_ratio_code = c.mpeg2 ? 2 : 1;
    p.preset = c.preset;
    p.time_code_start = c.time_code_start;
    p.seq_header_period = c.seq_period;
    mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
    if (c.mpeg2) p.ext = reinterpret_cast<ext_node*>(&m2);
    Source src;
    const int w = c.w, h = c.h;
    src.next = [w, h](int n, Picture* pic) { return n < 7 && synthetic(w, h, 1, n, pic); };
    RunResult run = encode(p, src, true);
    ASSERT_TRUE(run.initialized);
    EXPECT_EQ(run.error, 0);
    EXPECT_EQ(run.pictures.size(), 7u);
    mvdtest::decoded d = mvdtest::decode(run.stream);
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.pictures.size(), 7u);
  }
}

// The alignment self-check: a field off its bound gives one line on the
// screen overlay and the check goes on; an instance's own fields pass.
TEST(MveSetup, AlignmentSelfCheck) {
  // Aligned to 16 so that the offsets decide the outcome: buf + 8 meets a bound of 8 but not 16,
  // and buf + 4 misses 8.
  alignas(16) static uint8_t buf[32];
  struct AlignCase {
    const uint8_t* p;
    int bound;
    bool ok;
  };
  const AlignCase cases[] = {
      {buf, 16, true},     {buf + 8, 8, true},   {buf + 8, 16, false},
      {buf + 4, 8, false}, {buf + 1, 16, false},
  };
  dbg_reset_for_test();
  for (const AlignCase& c : cases) {
    testing::internal::CaptureStderr();
    const bool ok = mve::check_alignment("&iinst->intra_quant[ 0 ]", c.p, c.bound);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.p - buf;
    char want[96];
    // The message prints the address with %x, so the expected text narrows the pointer to unsigned
    // in the same way; on a 64-bit build that leaves the low 32 bits.
    std::snprintf(want, sizeof want, "ALIGN ERROR &iinst->intra_quant[ 0 ](%x) bound %d\n",
                  unsigned(reinterpret_cast<uintptr_t>(c.p)), c.bound);
    EXPECT_EQ(out, c.ok ? std::string() : std::string(want)) << c.p - buf;
  }
  mve_params p = base_params(352, 288, 4000000, 3, 12, 3);
  p.source = no_picture;
  // Captured around mve_initialize, so a complaint about any of the instance's own fields during
  // set-up would show up in the text.
  testing::internal::CaptureStderr();
  mve_instance* inst = mve_initialize(&p);
  const std::string out = testing::internal::GetCapturedStderr();
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->head.error, 0);
  EXPECT_EQ(out.find("ALIGN ERROR"), std::string::npos) << out;
  mve_deinitialize(inst);
}

// No room for a picture's mean-removed copy (brightness-tolerant search):
// the searches go on with the pictures themselves and the run fails with
// the out-of-memory code, delivering nothing of the group. The allocation
// is made to fail by asking for more than the address space holds; the
// address sanitizer ends the process on any failed allocation instead.
TEST(MveSetup, NoRoomForAMeanRemovedCopyFailsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a failed allocation is fatal under the address sanitizer";
#else
  Source src;
  src.next = [](int n, Picture* pic) { return n < 6 && synthetic(64, 48, 1, n, pic); };
  g_source = &src;
  mve_params p = base_params(64, 48, 1000000, 3, 6, 3);
  // Works on a copy of the built-in row, so the brightness option is set for this run alone. The
  // row is itself an extension node and joins the chain, so it must outlive the instance's use of
  // it.
  mve_preset row = mve_builtin_presets[1];
  row.option_bits |= mve_opt_brightness;
  mve_mpeg2_ext m2 = mpeg2_node(4, 8, true);
  m2.next = reinterpret_cast<ext_node*>(&row);
  p.ext = reinterpret_cast<ext_node*>(&m2);
  p.source = source_fn;
  mve_instance* inst = mve_initialize(&p);
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(inst->head.error, 0);
  mve::State* st = mve::state_of(inst);
  mve::Slot& s = st->slots[0];
  // Must come first: when the copy fails, the mean-removed pointers fall back to the half and
  // quarter pictures that this call sets up.
  mve::prepare_search_pictures(st, &s);
  const int stride = inst->luma_stride, rows = inst->luma_rows;
  inst->luma_stride = inst->luma_rows = 1 << 24;  // a copy of 2^48 bytes
  mve::make_mean_removed(st, &s);
  // The real sizes have to be back before mve_encode, which would otherwise work with the huge
  // ones.
  inst->luma_stride = stride;
  inst->luma_rows = rows;
  EXPECT_TRUE(st->mp_failed);
  EXPECT_EQ(s.mr_y, s.src.y);
  EXPECT_EQ(s.mr_half, s.half);
  EXPECT_EQ(s.mr_quarter, s.quarter);
  EXPECT_EQ(s.mr_fy, nullptr);
  // The helper only records the failure in mp_failed. It is the encode step that turns it into the
  // error code and the failed flag.
  const int32_t result = mve_encode(inst);
  EXPECT_TRUE(inst->head.flags & io_failed);
  EXPECT_EQ(inst->head.error, mve_err_memory);
  EXPECT_LT(result, 0);
  EXPECT_EQ(inst->head.length, 0);
  mve_deinitialize(inst);
  // The global still points at the local src, which is about to go out of scope.
  g_source = nullptr;
#endif
}

// No room for a picture's search pictures: the same rule as for the
// mean-removed copy. The searches read the picture's own luma plane (never
// a null or dangling pointer) and the run fails with the out-of-memory code.
TEST(MveSetup, NoRoomForSearchPicturesFailsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a failed allocation is fatal under the address sanitizer";
#else
  Source src;
  src.next = [](int n, Picture* pic) { return n < 6 && synthetic(64, 48, 1, n, pic); };
  g_source = &src;
  mve_params p = base_params(64, 48, 1000000, 3, 6, 3);
  p.source = source_fn;
  mve_instance* inst = mve_initialize(&p);
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(inst->head.error, 0);
  mve::State* st = mve::state_of(inst);
  mve::Slot& s = st->slots[0];
  const int hs = st->hs, rows = inst->luma_rows;
  // 2^28 * 2^22 = 2^50 bytes. Both values are saved above and restored right after the call, so
  // the encoder itself sees the true sizes.
  st->hs = 1 << 28;
  inst->luma_rows = 1 << 22;  // search pictures of 2^50 bytes
  mve::prepare_search_pictures(st, &s);
  st->hs = hs;
  inst->luma_rows = rows;
  EXPECT_TRUE(st->mp_failed);
  EXPECT_EQ(s.half, s.src.y);
  EXPECT_EQ(s.quarter, s.src.y);
  // With the fallback the searches walk the luma plane using the search stride. That stays inside
  // the plane only while hs is no larger than the luma stride.
  EXPECT_LE(size_t(st->hs) * size_t(rows), size_t(inst->luma_stride) * size_t(rows));
  const int32_t result = mve_encode(inst);
  EXPECT_TRUE(inst->head.flags & io_failed);
  EXPECT_EQ(inst->head.error, mve_err_memory);
  EXPECT_LT(result, 0);
  EXPECT_EQ(inst->head.length, 0);
  mve_deinitialize(inst);
  g_source = nullptr;
#endif
}

// The planes and search pictures are not cleared when they are allocated:
// the stream must not depend on what that memory held. Sizes that are not
// whole macroblocks leave margins the encoder itself has to fill.
TEST(MveSetup, StreamDoesNotDependOnWhatFreshMemoryHeld) {
  struct Case {
    const char* name;
    int w, h, cf;
    bool progressive;
    int preset;
  };
  const Case cases[] = {
      {"interlaced 4:2:0 preset 1", 700, 468, 1, false, 1},
      {"interlaced 4:2:0 preset 2", 700, 468, 1, false, 2},
      {"interlaced 4:2:2 preset 10", 712, 476, 2, false, 10},
      {"progressive 4:2:0 preset 2", 698, 468, 1, true, 2},
  };
  for (const Case& c : cases) {
    Source src{
        c.w,
        c.h,
        c.cf,
        [&](int n, Picture* out) { return n < 8 && interlaced_synthetic(c.w, c.h, c.cf, n, out); },
        {}};
    RunResult runs[2];
    // The two fills differ in every bit, so a byte that is read before it is written has a
    // different value in the two runs and can show up in the stream or the rebuilt pictures.
    const int fills[2] = {0x00, 0xFF};
    for (int i = 0; i < 2; ++i) {
      mve_params p = base_params(c.w, c.h, 8000000, 3, 6, 3);
      p.preset = c.preset;
      // 4:2:2 needs profile 1 (High) here, because Main refuses that chroma format with
      // mve_err_profile_chroma.
      mve_mpeg2_ext m2 = mpeg2_node(c.cf == 1 ? 4 : 1, 8, c.progressive, c.cf);
      p.ext = reinterpret_cast<ext_node*>(&m2);
      mve::g_fresh_fill = fills[i];
      runs[i] = encode(p, src, true);
      // The fill is a global, so it is put back at once and does not carry over into later tests.
      mve::g_fresh_fill = -1;
    }
    ASSERT_EQ(runs[0].error, 0) << c.name;
    ASSERT_EQ(runs[0].pictures.size(), 8u) << c.name;
    EXPECT_TRUE(runs[0].stream == runs[1].stream) << c.name;
    // The sizes must match before the loop looks up the same pts in both runs.
    ASSERT_EQ(runs[0].recon.size(), runs[1].recon.size()) << c.name;
    for (const auto& [pts, pic] : runs[0].recon)
      EXPECT_TRUE(recon_planes(runs[0], pts) == recon_planes(runs[1], pts)) << c.name << " " << pts;
  }
}

// While an instance lives, the blocks of one that ends are handed to the
// next: two instances started at once on blocks a run before wrote must
// each code what it codes on new memory, and the last instance to go
// leaves nothing kept.
TEST(MveBlockStock, RunsOnBlocksAnEarlierRunWroteCodeAsOnNewOnes) {
  struct Case {
    const char* name;
    int w, h, cf;
    int preset;
  };
  const Case cases[] = {
      {"interlaced 4:2:0 preset 2", 700, 468, 1, 2},
      {"interlaced 4:2:2 preset 10", 712, 476, 2, 10},
  };
  for (const Case& c : cases) {
    auto params = [&] {
      mve_params p = base_params(c.w, c.h, 8000000, 3, 6, 3);
      p.preset = c.preset;
      return p;
    };
    mve_mpeg2_ext m2 = mpeg2_node(c.cf == 1 ? 4 : 1, 8, false, c.cf);
    // Codes 8 pictures starting at picture number shift. Different shifts give different contents,
    // so data left over from one run is wrong for another.
    auto run = [&](int shift) {
      Source src{c.w,
                 c.h,
                 c.cf,
                 [&, shift](int n, Picture* out) {
                   return n < 8 && interlaced_synthetic(c.w, c.h, c.cf, n + shift, out);
                 },
                 {}};
      mve_params p = params();
      p.ext = reinterpret_cast<ext_node*>(&m2);
      return encode(p, src, true);
    };
    const int shifts[3] = {0, 5, 11};
    RunResult alone[3];
    // The reference runs. No other instance is alive, so nothing is kept when each one ends, and
    // the check below confirms that the stock is empty.
    for (int k = 0; k < 3; ++k) alone[k] = run(shifts[k]);
    ASSERT_EQ(mve::stock_kept_bytes(), 0u) << c.name;

    mve_params idle_params = params();
    idle_params.ext = reinterpret_cast<ext_node*>(&m2);
    // The idle instance is never stepped, but set-up refuses a record without a source.
    idle_params.source = source_fn;
    mve_instance* idle = mve_initialize(&idle_params);
    ASSERT_NE(idle, nullptr) << c.name;
    // The result is dropped on purpose. This run exists to leave written blocks in the stock,
    // which are kept because the idle instance is still alive.
    run(shifts[0]);
    EXPECT_GT(mve::stock_kept_bytes(), 0u) << c.name;
    RunResult both[2];
    std::thread first([&] { both[0] = run(shifts[1]); });
    std::thread second([&] { both[1] = run(shifts[2]); });
    first.join();
    second.join();
    for (int k = 0; k < 2; ++k) {
      // Shifted by one because alone[0] belongs to the run that filled the stock; the two threads
      // use shifts[1] and shifts[2].
      const RunResult& ref = alone[k + 1];
      ASSERT_EQ(ref.error, 0) << c.name;
      ASSERT_EQ(ref.pictures.size(), 8u) << c.name;
      EXPECT_TRUE(both[k].stream == ref.stream) << c.name << " run " << k;
      ASSERT_EQ(both[k].recon.size(), ref.recon.size()) << c.name;
      for (const auto& [pts, pic] : ref.recon)
        EXPECT_TRUE(recon_planes(both[k], pts) == recon_planes(ref, pts)) << c.name << " " << pts;
    }
    // The idle instance is the last one alive, so ending it must release everything that was kept.
    mve_deinitialize(idle);
    EXPECT_EQ(mve::stock_kept_bytes(), 0u) << c.name;
  }
}

}  // namespace
