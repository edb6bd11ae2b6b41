// P pictures of every partition shape, two references, P_Skip and intra
// neighbours, whose vector differences are taken against the engine's
// predictors from caches it loads itself; whole-sample vectors and no
// residual, so ffmpeg's decoding equals the motion-compensated copy only
// when both sides predict the same vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "avce_encoder.h"
#include "decision/mv_predict.h"
#include "decision/neighbours.h"
#include "decision/tests/ffmpeg_decode.h"
#include "hdtk_test/media.h"
#include "picture/picture_encoder.h"
#include "support/h264_test_writer.h"

namespace fs = std::filesystem;

namespace {

using avce_test::RbspWriter;

// 96x64 luma samples and 48x32 chroma samples; kH must be even so that MBAFF pairs fill the
// picture.
constexpr int kW = 6, kH = 4, kYW = 16 * kW, kYH = 16 * kH, kCW = kYW / 2, kCH = kYH / 2;

struct Frame {
  std::vector<uint8_t> p[3] = {std::vector<uint8_t>(kYW * kYH), std::vector<uint8_t>(kCW* kCH),
                               std::vector<uint8_t>(kCW* kCH)};
};

// Position and size of a partition inside its macroblock, in 4x4 blocks.
struct Part {
  int x, y, w, h;
};

// Writes the bitstream by hand and, alongside it, the pictures a decoder should produce. The
// vectors are chosen first and only their differences from the engine's predictors are sent, so a
// decoder that predicts otherwise copies from another place and its picture differs. mbs_, refs_
// and mvs_ carry each coded macroblock to its later neighbours. Call stream() once, before reading
// `frames` or the usage counts.
class Coder {
 public:
  // p_slices holds the first macroblock address of each P slice, ascending from 0; with MBAFF the
  // addresses must be even, because a slice cannot split a pair.
  Coder(bool mbaff, std::vector<int> p_slices, uint32_t seed)
      : mbaff_(mbaff), slices_(std::move(p_slices)), rng_(seed) {
    sps_.profile_idc = 100;
    sps_.level_idc = 30;
    sps_.high_syntax = 1;
    sps_.chroma_format_idc = 1;
    sps_.bit_depth_luma = sps_.bit_depth_chroma = 8;
    sps_.log2_max_frame_num = 4;
    sps_.log2_max_pic_order_cnt_lsb = 8;
    sps_.max_num_ref_frames = 2;
    sps_.frame_mbs_only_flag = !mbaff;
    sps_.mb_adaptive_frame_field_flag = mbaff;
    // H.264 requires this flag whenever frame_mbs_only_flag is 0.
    sps_.direct_8x8_inference_flag = 1;
    sps_.pic_width_in_mbs = kW;
    // Without frame_mbs_only_flag a map unit covers two macroblock rows, so the four rows are sent
    // as 2.
    sps_.pic_height_in_map_units = mbaff ? kH / 2 : kH;
    pps_.num_slice_groups = 1;
    pps_.num_ref_idx_l0_default_active = 2;
    pps_.num_ref_idx_l1_default_active = 1;
    pps_.pic_init_qp = pps_.pic_init_qs = 26;
    // Lets the slice headers switch the loop filter off; filtered edges would no longer equal the
    // plain copies in `frames`.
    pps_.deblocking_filter_control_present_flag = 1;
    pe_.reset(new avce_picture_encoder());
    enc_.reset(new avce_encoder());
    pe_->encoder = enc_.get();
    pe_->chroma_format_idc = 1;
    pe_->mb_width_c = pe_->mb_height_c = 8;
    pe_->mbaff = mbaff;
  }

  std::vector<uint8_t> stream() {
    std::vector<uint8_t> out;
    avce_test::append_nal(out, 3, 7, avce_test::sps_rbsp(sps_));
    avce_test::append_nal(out, 3, 8, avce_test::pps_rbsp(pps_, sps_));
    for (int pic = 0; pic < 2; ++pic) {  // two textured I pictures: the references
      RbspWriter w;
      header(w, pic, 7);
      for (int mb = 0; mb < kW * kH; ++mb) {
        if (mbaff_ && mb % 2 == 0) w.flag(0);  // frame pairs
        w.ue(25);
        pcm(w, frames[pic], mb, false);
      }
      w.trailing_bits();
      // NAL type 5 marks the first picture as IDR; the second is an ordinary slice that keeps the
      // first as a reference.
      avce_test::append_nal(out, 3, pic == 0 ? 5 : 1, w.bytes());
    }
    for (size_t s = 0; s < slices_.size(); ++s) {
      const int end = s + 1 < slices_.size() ? slices_[s + 1] : kW * kH;
      RbspWriter w;
      header(w, 2, 5, slices_[s]);
      int skipped = 0;
      for (int mb = slices_[s]; mb < end; ++mb) {
        // The plan has to cover both macroblocks before the top one is coded, since they share one
        // field flag.
        if (mbaff_ && mb % 2 == 0) plan_pair(mb, int(s));
        code_p_macroblock(w, mb, int(s), &skipped);
      }
      // A slice that ends in skipped macroblocks closes with their run and no macroblock after it.
      if (skipped) w.ue(uint32_t(skipped));
      w.trailing_bits();
      avce_test::append_nal(out, 2, 1, w.bytes());
    }
    return out;
  }

  Frame frames[3];  // what the decoder must show, display order
  int shapes_used[5] = {};
  int sub_used[4] = {};

 private:
  void header(RbspWriter& w, int pic, int type, int first_mb = 0) {
    // first_mb_in_slice counts pairs in MBAFF frames: address 14 is sent as 7.
    w.ue(uint32_t(mbaff_ ? first_mb / 2 : first_mb));
    w.ue(uint32_t(type));
    w.ue(0);
    // frame_num rises by one per picture because each picture before is a reference.
    w.u(uint32_t(pic), sps_.log2_max_frame_num);
    if (mbaff_) w.flag(0);  // field_pic_flag
    if (pic == 0) w.ue(0);  // idr_pic_id
    w.u(uint32_t(2 * pic), sps_.log2_max_pic_order_cnt_lsb);
    if (type == 5) {
      w.flag(0);  // num_ref_idx_active_override_flag
      w.flag(0);  // ref_pic_list_modification_flag_l0
    }
    if (pic == 0) {
      w.flag(0);  // no_output_of_prior_pics_flag
      w.flag(0);  // long_term_reference_flag
    } else {
      // Present in the P slices too, since their NAL units carry a nonzero nal_ref_idc.
      w.flag(0);  // adaptive_ref_pic_marking_mode_flag
    }
    w.se(0);
    w.ue(1);  // no loop filter
  }

  // Column and map row of a macroblock (in MBAFF frames 2 x pair row +
  // bottom), and the frame row of its sample row y in a plane of n-row
  // macroblocks: a field macroblock takes every other row of its pair.
  void position(int mb, int* mx, int* my) const {
    // In an MBAFF frame address 15 lies in pair 7, which gives column 1 and map row 3, the bottom
    // macroblock of the second pair row.
    const int unit = mbaff_ ? mb / 2 : mb;
    *mx = unit % kW;
    *my = mbaff_ ? 2 * (unit / kW) + (mb & 1) : unit / kW;
  }
  static int frame_row(int my, bool field, int n, int y) {
    // For n = 16 and my = 3 a field macroblock covers rows 33, 35, up to 63, while a frame
    // macroblock covers rows 48 to 63.
    return field ? n * (my & ~1) + (my & 1) + 2 * y : n * my + y;
  }

  void pcm(RbspWriter& w, Frame& f, int mb, bool field) {
    while (!w.aligned()) w.u(0, 1);
    int mx, my;
    position(mb, &mx, &my);
    // One style per macroblock: full noise, only 0 and 255, or six levels from 0 to 200. Strong
    // texture makes a copy from a wrong position show up as different samples.
    const int style = rng_() % 3;
    auto sample = [&] {
      return uint8_t(style == 0 ? rng_() : style == 1 ? (rng_() & 1) * 255 : 40 * (rng_() % 6));
    };
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        w.u(f.p[0][frame_row(my, field, 16, y) * kYW + 16 * mx + x] = sample(), 8);
    for (int c = 1; c < 3; ++c)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          w.u(f.p[c][frame_row(my, field, 8, y) * kCW + 8 * mx + x] = sample(), 8);
  }

  // The kinds of both macroblocks of a pair and its field flag: a pair of
  // two skipped macroblocks takes the flag the decoder infers.
  void plan_pair(int mb, int slice) {
    // Both kinds are drawn ahead because the flag depends on them together: if both are skipped,
    // no flag is written and the decoder must infer it.
    for (int k = 0; k < 2; ++k) pair_kind_[k] = int(rng_() % 10);
    const int unit = mb / 2, x = unit % kW, y = unit / kW;
    auto pair_field = [&](int ux, int uy) -> int {
      if (ux < 0 || uy < 0) return -1;
      const avce_mb_info& m = mbs_[2 * (uy * kW + ux)];
      // Only a pair of this slice that is already coded counts; -1 means not available. The top
      // macroblock speaks for the pair, as both share the flag.
      return m.slice_num == slice && 2 * (uy * kW + ux) < mb ? m.field : -1;
    };
    if (pair_kind_[0] == 1 && pair_kind_[1] == 1) {
      const int left = pair_field(x - 1, y), top = pair_field(x, y - 1);
      // The left pair comes first, then the one above, and frame coding if neither is available.
      // Any other order would make the decoder read the pair with a different structure.
      pair_field_ = left >= 0 ? left : top >= 0 ? top : 0;
    } else {
      pair_field_ = int(rng_() % 2);
    }
  }

  // The reference of index r: list 0 of the P picture is picture 1, then 0.
  const Frame& ref(int r) const { return frames[1 - r]; }

  // Whole-sample luma and (for fields, vertically interpolated) chroma
  // copies of one 4x4 block. A field macroblock's reference index r names
  // field r of the field list: frame r / 2, its own parity when r is even.
  void compensate(int mx, int my, bool field, int bx, int by, int r, int vx, int vy) {
    Frame& dst = frames[2];
    const int parity = field ? (my & 1) : 0;
    // For a bottom field macroblock, r = 1 names the top field of picture 1 and r = 2 the bottom
    // field of picture 0.
    const int src_parity = field ? (r & 1 ? 1 - parity : parity) : 0;
    const Frame& src = ref(field ? r >> 1 : r);
    // Clamping works in field rows for a field macroblock, so that edge samples repeat from the
    // same field.
    const int rows = field ? kYH / 2 : kYH, crows = field ? kCH / 2 : kCH;
    auto src_row = [&](int y) { return field ? 2 * y + src_parity : y; };
    const int mb_row = field ? my >> 1 : my;  // macroblock row in the field or frame
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int X = 16 * mx + 4 * bx + x, Y = 16 * mb_row + 4 * by + y;
        // Vectors are in quarter samples, and the division is exact for whole-sample vectors.
        const int sx = std::clamp(X + vx / 4, 0, kYW - 1), sy = std::clamp(Y + vy / 4, 0, rows - 1);
        dst.p[0][frame_row(my, field, 16, 4 * by + y) * kYW + X] = src.p[0][src_row(sy) * kYW + sx];
      }
    // The chroma of a field of the other parity sits a quarter sample away.
    int cvy = vy;
    // In eighths of a chroma sample: -2 when a top field refers to a bottom field, +2 the other
    // way round.
    if (field && src_parity != parity) cvy += parity == 0 ? -2 : 2;
    const int fy = cvy & 7;
    for (int c = 1; c < 3; ++c)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
          const int X = 8 * mx + 2 * bx + x, Y = 8 * mb_row + 2 * by + y;
          const int sx = std::clamp(X + vx / 8, 0, kCW - 1);
          // The shift rounds down for negative vectors, matching the mask above: cvy = -2 gives
          // row Y - 1 with fy = 6, so row Y gets weight 6 of 8. With fy = 0 the formula returns
          // `a` unchanged.
          const int y0 = std::clamp(Y + (cvy >> 3), 0, crows - 1);
          const int y1 = std::clamp(Y + (cvy >> 3) + 1, 0, crows - 1);
          const int a = src.p[c][src_row(y0) * kCW + sx], b = src.p[c][src_row(y1) * kCW + sx];
          dst.p[c][frame_row(my, field, 8, 2 * by + y) * kCW + X] =
              uint8_t(((8 - fy) * a + fy * b + 4) >> 3);
        }
  }

  // One macroblock of the P picture; a skipped one only counts in the run
  // that the next coded macroblock (or the slice's end) writes.
  void code_p_macroblock(RbspWriter& w, int mb, int slice, int* skipped) {
    avce_picture_encoder* pe = pe_.get();
    int mx, my;
    position(mb, &mx, &my);
    avce_mb_info& info = mbs_[mb];
    std::memset(&info, 0, sizeof(info));
    info.slice_num = uint8_t(slice);
    const bool field = mbaff_ && pair_field_;
    info.field = uint8_t(field);
    pe->mb.field = uint8_t(field);
    // Finds a neighbour of the same slice that is already coded, else null. In MBAFF frames it
    // returns the top macroblock of the neighbouring pair. The column test matters: without it, x
    // = kW would wrap to the next row.
    auto nb = [&](int x, int y) -> avce_mb_info* {
      if (x < 0 || x >= kW || y < 0) return nullptr;
      const int a = mbaff_ ? 2 * (y * kW + x) : y * kW + x;
      avce_mb_info* m = &mbs_[a];
      return m->slice_num == slice && a < mb ? m : nullptr;
    };
    const int uy = mbaff_ ? my >> 1 : my;
    avce_mb_context& c = pe->mb_ctx;
    c.left = nb(mx - 1, uy);
    c.top = nb(mx, uy - 1);
    c.top_right = nb(mx + 1, uy - 1);
    c.top_left = nb(mx - 1, uy - 1);
    c.cur = &info;
    c.blk_x = 4 * mx;
    c.blk_y = 4 * my;
    c.maps.stride = 4 * kW;
    // Both lists share one set of maps, as a P picture uses list 0 only.
    c.maps.ref_idx[0] = c.maps.ref_idx[1] = refs_.data();
    c.maps.mv[0] = c.maps.mv[1] = reinterpret_cast<int16_t(*)[2]>(mvs_.data());
    for (int q = 0; q < 3; ++q) c.maps.nnz[q] = counts_.data();
    // Needs the context, the maps and the field flag set above, and must come before any
    // prediction or store for this macroblock.
    md_load_neighbours(pe, 1);
    // Records one 4x4 block twice: in the picture maps for later macroblocks and in the cache for
    // later partitions of this one. It then copies the block's samples into the expected picture.
    auto store = [&](int bx, int by, int r, int vx, int vy) {
      const int i = (4 * my + by) * 4 * kW + 4 * mx + bx;
      refs_[i] = int8_t(r);
      mvs_[2 * i] = int16_t(vx);
      mvs_[2 * i + 1] = int16_t(vy);
      // The cache is six entries wide with a row above and a column to the left for neighbours, so
      // block (0, 0) sits at 7 and block (3, 3) at 28.
      const int e = 7 + 6 * by + bx;
      pe->mb.ref_idx_cache[0][e] = int8_t(r);
      pe->mb.mv_cache[0][e][0] = int16_t(vx);
      pe->mb.mv_cache[0][e][1] = int16_t(vy);
      if (r >= 0) compensate(mx, my, field, bx, by, r, vx, vy);
    };
    const int kind = mbaff_ ? pair_kind_[mb & 1] : int(rng_() % 10);
    if (kind == 1) {  // P_Skip
      // The vector comes packed, x in the low half and y in the high half; the int16_t casts
      // restore the signs, so 0xFFF80008 is (8, -8).
      const uint32_t v = mvp_p_skip(pe);
      const int vx = int16_t(v & 0xFFFF), vy = int16_t(v >> 16);
      for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) store(bx, by, 0, vx, vy);
      // The value that the field flag test below recognises as skipped when the bottom macroblock
      // of the pair is coded.
      info.mb_type = 0x10;
      ++shapes_used[4];
      ++*skipped;
      return;
    }
    // The run precedes every coded macroblock, even when it is 0.
    w.ue(uint32_t(*skipped));
    *skipped = 0;
    // The flag is sent once per pair, with the first macroblock that is not skipped; a second one
    // would shift all the bits after it.
    if (mbaff_ && (mb % 2 == 0 || mbs_[mb - 1].mb_type == 0x10)) w.flag(field);
    if (kind == 0) {  // I_PCM in a P slice
      // In a P slice the intra types follow the five inter types, so I_PCM is 5 + 25.
      w.ue(30);
      pcm(w, frames[2], mb, field);
      info.mb_type = 0x82;
      // Intra blocks hold reference -1 and a zero vector in the maps, which later predictions
      // read; store() is not used because there is nothing to compensate.
      for (int i = 0; i < 16; ++i) {
        const int j = (4 * my + i / 4) * 4 * kW + 4 * mx + i % 4;
        refs_[j] = -1;
        mvs_[2 * j] = mvs_[2 * j + 1] = 0;
      }
      return;
    }
    auto put = [&](uint32_t v, int n) { w.u(v, n); };
    auto ue = [&](uint32_t v) { w.ue(v); };
    auto se = [&](int32_t v) { w.se(v); };
    // te(v): one inverted bit for a two-entry list, else ue(v); a field
    // macroblock's list has twice the entries.
    auto te = [&](int r) {
      if (field)
        ue(uint32_t(r));
      else
        put(r ? 0 : 1, 1);
    };
    info.mb_type = 0x04;
    const int shape = int(rng_() % 4);  // 16x16, 16x8, 8x16, 8x8
    ++shapes_used[shape];
    // The shape number is also the P macroblock type in the stream, so the order of the shapes
    // must not change.
    ue(uint32_t(shape));
    std::vector<Part> parts;
    std::vector<int> part_ref;
    // Multiples of 8 from -32 to 32, that is -8 to 8 luma samples in steps of two, so a frame
    // macroblock's chroma vector falls on whole samples as well.
    auto rv = [&] { return 8 * int(int(rng_() % 9) - 4); };
    int refs8[4];
    if (shape < 3) {
      const int n = shape == 0 ? 1 : 2;
      // The syntax puts all reference indices before the first vector difference, so they are kept
      // in part_ref until the vectors are written.
      for (int i = 0; i < n; ++i) {
        const int r = int(rng_() % (field ? 4 : 2));
        te(r);
        part_ref.push_back(r);
      }
      if (shape == 0) parts = {{0, 0, 4, 4}};
      if (shape == 1) parts = {{0, 0, 4, 2}, {0, 2, 4, 2}};
      if (shape == 2) parts = {{0, 0, 2, 4}, {2, 0, 2, 4}};
    } else {
      int sub[4];
      // All four sub-types come before the four references, so these loops cannot be merged.
      for (int q = 0; q < 4; ++q) {
        sub[q] = int(rng_() % 4);
        ++sub_used[sub[q]];
        ue(uint32_t(sub[q]));
      }
      for (int q = 0; q < 4; ++q) {
        refs8[q] = int(rng_() % (field ? 4 : 2));
        te(refs8[q]);
      }
      for (int q = 0; q < 4; ++q) {
        const int x0 = 2 * (q & 1), y0 = q & 2;
        // Sub-types 0 to 3 are 8x8, 8x4, 4x8 and 4x4, so type 1 is two blocks wide and one high.
        const int w8 = sub[q] == 0 || sub[q] == 1 ? 2 : 1, h8 = sub[q] == 0 || sub[q] == 2 ? 2 : 1;
        for (int y = 0; y < 2; y += h8)
          for (int x = 0; x < 2; x += w8) {
            parts.push_back({x0 + x, y0 + y, w8, h8});
            part_ref.push_back(refs8[q]);
          }
      }
    }
    // Each partition is stored before the next is predicted, since the next may use it as a
    // neighbour, just as in the decoder.
    for (size_t i = 0; i < parts.size(); ++i) {
      const Part& p = parts[i];
      const int r = part_ref[i];
      const uint32_t pred =
          shape == 0 ? mvp_predict_16x16(pe, r, 0) : mvp_predict(pe, r, 0, p.x, p.y, p.w, p.h);
      const int vx = rv(), vy = rv();
      // For a wanted 16 and a predicted -8 the stream carries 24; a decoder that predicts 0 would
      // arrive at 24 instead of 16.
      se(vx - int16_t(pred & 0xFFFF));
      se(vy - int16_t(pred >> 16));
      for (int y = p.y; y < p.y + p.h; ++y)
        for (int x = p.x; x < p.x + p.w; ++x) store(x, y, r, vx, vy);
    }
    ue(0);  // coded_block_pattern 0 of an inter macroblock
  }

  bool mbaff_;
  std::vector<int> slices_;
  std::mt19937 rng_;
  // Set by plan_pair at the even address and valid for both macroblocks of that pair.
  int pair_kind_[2] = {};
  int pair_field_ = 0;
  std::unique_ptr<avce_picture_encoder> pe_;
  std::unique_ptr<avce_encoder> enc_;
  avce_sps sps_{};
  avce_pps pps_{};
  std::vector<avce_mb_info> mbs_ = std::vector<avce_mb_info>(kW * kH);
  // One entry per 4x4 block in rows of 4 * kW; mvs_ holds x and y for each, hence twice the size.
  std::vector<int8_t> refs_ = std::vector<int8_t>(16 * kW * kH, -1);
  std::vector<int16_t> mvs_ = std::vector<int16_t>(32 * kW * kH, 0);
  std::vector<uint8_t> counts_ = std::vector<uint8_t>(16 * kW * kH, 0);  // no residual
};

TEST(AvceMvPredictFfmpeg, DecoderFindsTheSameVectors) {
  const fs::path dir = hdtk_test::mediaDir() / "avce_mv_predict";
  fs::create_directories(dir);
  struct Case {
    bool mbaff;
    std::vector<int> slices;
  };
  // Slices start in the middle of rows, so left and upper neighbours go missing at many positions;
  // the MBAFF starts are even.
  const Case cases[] = {{false, {0}}, {false, {0, 5, 11, 18}}, {true, {0}}, {true, {0, 6, 14}}};
  int shapes[5] = {}, subs[4] = {};
  for (const Case& k : cases)
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      const std::vector<int>& slices = k.slices;
      SCOPED_TRACE(testing::Message()
                   << "mbaff " << k.mbaff << ", " << slices.size() << " slices, seed " << seed);
      Coder coder(k.mbaff, slices, seed);
      const std::vector<uint8_t> bytes = coder.stream();
      const fs::path file = dir / ("p_" + std::to_string(k.mbaff) + std::to_string(slices.size()) +
                                   "_" + std::to_string(seed) + ".264");
      hdtk_test::writeFileAtomic(file, bytes);
      std::string log;
      const std::vector<uint8_t> got = avce_test::ffmpeg_decode(file, 1, &log);
      // Any message from ffmpeg fails the case, even if pictures came out.
      ASSERT_EQ("", log);
      std::vector<uint8_t> want;
      for (const Frame& f : coder.frames)
        for (const auto& p : f.p) want.insert(want.end(), p.begin(), p.end());
      // Checked first, so that the loop cannot index past the end of `got`.
      ASSERT_EQ(want.size(), got.size());
      for (size_t i = 0; i < want.size(); ++i) {
        // A picture is 6144 + 2 * 1536 = 9216 bytes, so index 15360 is offset 6144 of frame 1, its
        // first chroma byte.
        const size_t n = kYW * kYH + 2 * kCW * kCH, o = i % n;
        ASSERT_EQ(int(want[i]), int(got[i]))
            << "frame " << i / n << (o < size_t(kYW * kYH) ? " luma " : " chroma ") << o;
      }
      // A failed ASSERT returns before this line, so the stream that did not match stays on disk.
      fs::remove(file);
      for (int k = 0; k < 5; ++k) shapes[k] += coder.shapes_used[k];
      for (int k = 0; k < 4; ++k) subs[k] += coder.sub_used[k];
    }
  // Guards against a test that passes without covering a shape; index 4 counts P_Skip.
  for (int k = 0; k < 5; ++k) EXPECT_GT(shapes[k], 0) << "shape " << k;
  for (int k = 0; k < 4; ++k) EXPECT_GT(subs[k], 0) << "sub-partition " << k;
}

}  // namespace
