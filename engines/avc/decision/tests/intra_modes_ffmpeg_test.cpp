// Intra pictures whose every block takes the next allowed mode in turn,
// predicted by the engine from neighbour caches it loads itself and sent
// without residual, so that ffmpeg's decoding must equal the predictions:
// every 4x4, 8x8, 16x16 and chroma mode, across slice edges, 4:2:0 and 4:2:2.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "avce_encoder.h"
#include "decision/intra_chroma.h"
#include "decision/neighbour_locate.h"
#include "decision/neighbours.h"
#include "decision/tests/ffmpeg_decode.h"
#include "hdtk_test/media.h"
#include "motion/intra_pred.h"
#include "picture/picture_encoder.h"
#include "residual/intra16x16.h"
#include "support/h264_test_writer.h"

namespace fs = std::filesystem;

namespace {

using avce_test::RbspWriter;

// Writes one intra picture as an H.264 stream, decodes it with ffmpeg and compares every sample.
// Coder puts each prediction or I_PCM block straight into the planes of its Picture, so these are
// both what later blocks predict from and what the decoder must return. code_macroblock chooses a
// mode, stores the samples and writes the syntax in one pass, so macroblocks must go in address
// order. The picture and mode tallies mean something only after stream() has run, and a Coder
// serves one stream, as its random and mode state moves on. The test adds the tallies up over all
// its streams before asking that each mode occurred.
constexpr int kW = 6, kH = 4;
// Column and row, in 4x4 units, of each luma block in coding order: block 6 lies at column 2, row
// 1.
const int kBlockX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
const int kBlockY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// The samples lie in frame order even for field macroblocks. `mbs` is indexed by macroblock
// address, which runs pair by pair in MBAFF frames, while the per-4x4 maps are rasters 4 * kW = 24
// entries wide.
struct Picture {
  int cf;
  int wc, hc;  // chroma block size
  std::vector<uint8_t> plane[3];
  int stride[3];
  std::vector<avce_mb_info> mbs = std::vector<avce_mb_info>(kW * kH);
  std::vector<uint8_t> zeros = std::vector<uint8_t>(16 * kW * kH);
  std::vector<uint8_t> counts = std::vector<uint8_t>(16 * kW * kH);  // total_coeff per 4x4
  std::vector<int8_t> refs = std::vector<int8_t>(16 * kW * kH, -1);
};

class Coder {
 public:
  // The slice starts must ascend from 0, since stream() ends each slice where the next one begins.
  Coder(int cf, bool cip, bool mbaff, std::vector<int> slice_starts, uint32_t seed)
      : starts_(std::move(slice_starts)), rng_(seed), mbaff_(mbaff) {
    p_.cf = cf;
    p_.wc = 8;
    p_.hc = cf == 1 ? 8 : 16;
    p_.stride[0] = 16 * kW;
    p_.stride[1] = p_.stride[2] = 8 * kW;
    p_.plane[0].assign(size_t(256) * kW * kH, 0);
    for (int c = 1; c < 3; ++c) p_.plane[c].assign(size_t(8 * p_.hc) * kW * kH, 0);
    pe_.reset(new avce_picture_encoder());
    enc_.reset(new avce_encoder());
    pe_->encoder = enc_.get();
    pe_->luma_mid = pe_->chroma_mid = 128;
    pe_->chroma_format_idc = cf;
    pe_->mb_width_c = p_.wc;
    pe_->mb_height_c = p_.hc;
    // Given to the engine here and to the decoder through the PPS below; the two must agree.
    pe_->pps.constrained_intra_pred_flag = cip;
    pe_->intra_effort[2] = 0x40;
    sps_.profile_idc = cf == 2 ? 122 : 100;
    sps_.level_idc = 30;
    sps_.high_syntax = 1;
    sps_.chroma_format_idc = cf;
    sps_.bit_depth_luma = sps_.bit_depth_chroma = 8;
    sps_.log2_max_frame_num = 4;
    sps_.log2_max_pic_order_cnt_lsb = 8;
    sps_.max_num_ref_frames = 1;
    // MBAFF needs frame_mbs_only_flag 0. The SPS height then counts units of two macroblock rows,
    // so kH = 4 is sent as 2.
    sps_.frame_mbs_only_flag = !mbaff;
    sps_.mb_adaptive_frame_field_flag = mbaff;
    pe_->mbaff = mbaff;
    sps_.direct_8x8_inference_flag = 1;
    sps_.pic_width_in_mbs = kW;
    sps_.pic_height_in_map_units = mbaff ? kH / 2 : kH;
    pps_.num_slice_groups = 1;
    pps_.num_ref_idx_l0_default_active = 1;
    pps_.num_ref_idx_l1_default_active = 1;
    pps_.pic_init_qp = pps_.pic_init_qs = 26;
    // Without this flag the slice header has no field for switching the loop filter off.
    pps_.deblocking_filter_control_present_flag = 1;
    pps_.constrained_intra_pred_flag = cip;
    pps_.transform_8x8_mode_flag = 1;
  }

  std::vector<uint8_t> stream() {
    std::vector<uint8_t> out;
    avce_test::append_nal(out, 3, 7, avce_test::sps_rbsp(sps_));
    avce_test::append_nal(out, 3, 8, avce_test::pps_rbsp(pps_, sps_));
    for (size_t s = 0; s < starts_.size(); ++s) {
      // The last slice runs to the end of the picture, address 24.
      const int end = s + 1 < starts_.size() ? starts_[s + 1] : kW * kH;
      RbspWriter w;
      // first_mb_in_slice counts pairs in MBAFF frames: start address 6 is sent as 3.
      w.ue(uint32_t(mbaff_ ? starts_[s] / 2 : starts_[s]));
      w.ue(7);  // I, every slice of the picture
      w.ue(0);
      w.u(0, sps_.log2_max_frame_num);
      if (mbaff_) w.flag(0);  // field_pic_flag
      w.ue(0);                // idr_pic_id
      w.u(0, sps_.log2_max_pic_order_cnt_lsb);
      w.flag(0);  // no_output_of_prior_pics_flag
      w.flag(0);  // long_term_reference_flag
      w.se(0);    // slice_qp_delta
      w.ue(1);    // no loop filter: the output is the prediction itself
      for (int mb = starts_[s]; mb < end; ++mb) code_macroblock(w, mb, int(s));
      w.trailing_bits();
      avce_test::append_nal(out, 3, 5, w.bytes());
    }
    return out;
  }

  const Picture& picture() const { return p_; }
  int modes_used[3][9] = {};  // 4x4, 8x8, 16x16 (0..3); chroma in modes_used_chroma
  int modes_used_chroma[4] = {};

 private:
  // The next allowed mode after the last one used for this kind.
  int next_mode(int kind, const uint8_t* allowed, int count) {
    // The search starts one past the last mode and wraps, so its final step tries the last mode
    // again. After mode 8 of nine comes mode 0, or mode 1 if 0 is not allowed. When nothing is
    // allowed, last_ stays as it was.
    for (int i = 1; i <= count; ++i) {
      const int m = (last_[kind] + i) % count;
      if (allowed[m]) return last_[kind] = m;
    }
    return 2;
  }

  void code_macroblock(RbspWriter& w, int mb, int slice) {
    avce_picture_encoder* pe = pe_.get();
    // In MBAFF frames addresses count pairs (top, then bottom) and `my` is
    // the macroblock's row in the maps: 2 x pair row + bottom.
    const int unit = mbaff_ ? mb / 2 : mb;
    // MBAFF address 15 is the bottom of pair 7: column 1, pair row 1, map row 3.
    const int mx = unit % kW;
    const int my = mbaff_ ? 2 * (unit / kW) + (mb & 1) : unit / kW;
    const bool bottom = mbaff_ && (mb & 1);
    avce_mb_info& info = p_.mbs[mb];
    std::memset(&info, 0, sizeof(info));
    info.slice_num = uint8_t(slice);
    if (mbaff_) {
      if (!bottom) {
        // Only the top macroblock draws and sends the flag. The bottom one shares it, so the value
        // is kept in a member between the two calls.
        pair_field_ = rng_() % 2;
        w.flag(pair_field_);  // mb_field_decoding_flag
      }
      info.field = uint8_t(pair_field_);
    }
    pe->mb.field = info.field;
    // The neighbouring macroblock (in MBAFF frames the top one of the pair)
    // at unit column x and unit row y.
    auto nb = [&](int x, int y) -> avce_mb_info* {
      // There is no upper bound on y because callers ask only for the current unit row or the one
      // above.
      if (x < 0 || x >= kW || y < 0) return nullptr;
      const int a = mbaff_ ? 2 * (y * kW + x) : y * kW + x;
      avce_mb_info* m = &p_.mbs[a];
      // A macroblock of another slice counts as absent. With slices at 0, 4, 9 and 16, macroblock
      // 10 has a left neighbour, 9, but none above, since 4 belongs to the slice before. The
      // address test matters because macroblocks not yet coded still hold slice number 0.
      return m->slice_num == slice && a < mb ? m : nullptr;
    };
    const int uy = unit / kW;
    avce_mb_context& c = pe->mb_ctx;
    c.left = nb(mx - 1, uy);
    c.top = nb(mx, uy - 1);
    c.top_right = nb(mx + 1, uy - 1);
    c.top_left = nb(mx - 1, uy - 1);
    c.cur = &info;
    c.blk_x = 4 * mx;
    c.blk_y = 4 * my;
    c.maps.stride = 4 * kW;
    // The engine is shown no coefficients anywhere; the counts that CAVLC needs are kept apart in
    // p_.counts.
    for (int q = 0; q < 3; ++q) c.maps.nnz[q] = p_.zeros.data();
    for (int l = 0; l < 2; ++l) c.maps.ref_idx[l] = p_.refs.data();
    md_load_neighbours(pe, 0);
    // Frame rows of the macroblock's first row; a field macroblock takes
    // every other row of its pair.
    const int field = info.field, f = field ? 2 : 1;
    // For map row 3, a field macroblock starts at frame row 16 * 2 + 1 = 33 and takes 33, 35 and
    // so on to 63; a frame macroblock takes 48 to 63.
    const int row_y = field ? 16 * (my & ~1) + (my & 1) : 16 * my;
    const int row_c = field ? p_.hc * (my & ~1) + (my & 1) : p_.hc * my;
    uint8_t* y0 = p_.plane[0].data() + row_y * p_.stride[0] + 16 * mx;
    const int ys = f * p_.stride[0];
    pe->rec_at_mb = {{y0, p_.plane[1].data() + row_c * p_.stride[1] + 8 * mx,
                      p_.plane[2].data() + row_c * p_.stride[2] + 8 * mx},
                     {ys, f * p_.stride[1], f * p_.stride[2]}};
    // I_PCM macroblocks with random or extreme samples give the others
    // texture to predict from; the rest take 4x4, 8x8 and 16x16 in turn.
    if (rng_() % 3 == 0) {
      w.ue(25);
      while (!w.aligned()) w.u(0, 1);
      // Three textures: full-range noise, only 0 and 255, or nearly flat values from 120 to 128.
      const int style = rng_() % 3;
      auto sample = [&] {
        return uint8_t(style == 0 ? rng_() : style == 1 ? (rng_() & 1) * 255 : 120 + rng_() % 9);
      };
      // Each sample is stored and sent by the same expression, so picture and stream cannot
      // differ.
      for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x) w.u(y0[r * ys + x] = sample(), 8);
      for (int cc = 1; cc < 3; ++cc)
        for (int r = 0; r < p_.hc; ++r)
          for (int x = 0; x < 8; ++x)
            w.u(pe->rec_at_mb.p[cc][r * pe->rec_at_mb.stride[cc] + x] = sample(), 8);
      info.mb_type = 0x82;
      // Mode 2 is DC, which H.264 assumes for a neighbour without 4x4 or 8x8 modes of its own.
      for (auto& v : info.intra_modes) v = 2;
      // CAVLC counts an I_PCM block as having 16 coefficients, which changes the nC of I_16x16
      // macroblocks beside or below it.
      for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x) p_.counts[(4 * my + r) * 4 * kW + 4 * mx + x] = 16;
      // Leaving here does not advance kinds_, so I_PCM macroblocks do not disturb the turn of the
      // three kinds.
      return;
    }
    const int kind = kinds_++ % 3;  // 4x4, 8x8, 16x16 in turn
    if (kind < 2) {
      w.ue(0);  // I_NxN
      // transform_size_8x8_flag, present because the PPS turns the 8x8 transform on.
      w.flag(kind == 1);
      const int blocks = kind == 0 ? 16 : 4;
      for (int b = 0; b < blocks; ++b) {
        // Positions are in 4x4 units for both sizes: 8x8 block 3 is at column 2, row 2.
        const int x = kind == 0 ? kBlockX[b] : 2 * (b & 1), y = kind == 0 ? kBlockY[b] : (b & 2);
        // Only `allowed` is used from the call that predicts all modes. The samples come from the
        // single-mode predictor below, which also returns the mode the decoder will expect.
        alignas(16) uint8_t all[9 * 128];
        uint8_t allowed[9];
        const int n = kind == 0 ? 4 : 8;
        if (kind == 0)
          intra_pred_4x4_all(pe, all, allowed, y0, ys, x, y);
        else
          intra_pred_8x8_all(pe, all, allowed, y0, ys, x, y);
        const int m = next_mode(kind, allowed, 9);
        ++modes_used[kind][m];
        int pred;
        const uint8_t* block;
        alignas(16) uint8_t one[64];
        if (kind == 0) {
          pred = intra_pred_4x4(pe, one, m, y0, ys, x, y);
          block = one;
        } else {
          pred = intra_pred_8x8(pe, m, y0, ys, x, y);
          block = pe->pred_y;
        }
        // This must come before the next block, which may predict from these samples. Prediction
        // rows are 16 bytes apart.
        for (int r = 0; r < n; ++r) std::memcpy(y0 + (4 * y + r) * ys + 4 * x, block + 16 * r, n);
        for (int r = 0; r < n / 4; ++r)
          for (int q = 0; q < n / 4; ++q) {
            // The cache is 6 entries wide with a border row above and a column to the left, so
            // block (0, 0) is entry 7 and (3, 3) is entry 28. The next block's expected mode
            // depends on it; info.intra_modes keeps the modes in the macroblock's record. An 8x8
            // block fills four entries.
            pe->mb.intra4x4_mode_cache[7 + 6 * (y + r) + x + q] = int8_t(m);
            info.intra_modes[4 * (y + r) + x + q] = int8_t(m);
          }
        w.flag(m == pred);
        // The expected mode is already ruled out, so the eight others fit in 3 bits: with 4
        // expected, mode 3 is sent as 3 and mode 7 as 6.
        if (m != pred) w.u(uint32_t(m < pred ? m : m - 1), 3);
      }
      info.mb_type = kind == 0 ? 0x40 : 0x41;
    } else {
      uint8_t flags[4];
      intra16x16_predict_all(pe, flags, y0, ys);
      const int m = next_mode(2, flags, 4);
      ++modes_used[2][m];
      // Unlike the smaller blocks, the samples here come from the call that predicted all modes.
      for (int r = 0; r < 16; ++r) std::memcpy(y0 + r * ys, pe->intra16x16_pred[m] + 16 * r, 16);
      for (auto& v : info.intra_modes) v = 2;
      info.mb_type = 0x80;
      w.ue(uint32_t(1 + m));  // I_16x16, no coded luma or chroma
    }
    uint8_t table[4];
    // All chroma modes are predicted before the copy below overwrites the macroblock's place in
    // the picture.
    intra_pred_chroma_all(pe, table, &pe->rec_at_mb);
    const int cm = next_mode(3, table, 4);
    ++modes_used_chroma[cm];
    for (int cc = 0; cc < 2; ++cc)
      for (int r = 0; r < p_.hc; ++r)
        std::memcpy(pe->rec_at_mb.p[1 + cc] + r * pe->rec_at_mb.stride[1 + cc],
                    pe->intra_chroma_pred[cc][cm] + 16 * r, 8);
    w.ue(uint32_t(cm));
    if (kind < 2) {
      // With no coded blocks, I_NxN carries no mb_qp_delta and the macroblock ends here.
      w.ue(3);  // coded_block_pattern 0 of an intra macroblock
    } else {
      // I_16x16 sends this and the luma DC block even when nothing else is coded.
      w.se(0);  // mb_qp_delta
      // The luma DC block: coeff_token of no coefficients by nC, from the
      // counts of the blocks left of and above the first 4x4 block.
      const avce_nb_loc la = avce_locate_neighbour(pe, -1, 0, 16, 16);
      const avce_nb_loc lb = avce_locate_neighbour(pe, 0, -1, 16, 16);
      const bool a = la.mb != nullptr, b = lb.mb != nullptr;
      // The left neighbour's rightmost column of blocks is the one that touches this macroblock,
      // hence the + 3.
      const int na = a ? p_.counts[(la.map_row + la.y / 4) * 4 * kW + la.map_col + 3] : 0;
      const int nbc = b ? p_.counts[(lb.map_row + lb.y / 4) * 4 * kW + lb.map_col] : 0;
      // Both neighbours present are averaged, rounding up; otherwise the one present counts alone.
      // I_PCM on the left and an empty block above give (16 + 0 + 1) >> 1 = 8, and so the code
      // 000011.
      const int nc = a && b ? (na + nbc + 1) >> 1 : a ? na : nbc;
      static const char* kNone[4] = {"1", "11", "1111", "000011"};
      const int cls = nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3;
      for (const char* t = kNone[cls]; *t; ++t) w.u(*t == '1', 1);
    }
  }

  Picture p_;
  std::vector<int> starts_;
  std::mt19937 rng_;
  std::unique_ptr<avce_picture_encoder> pe_;
  std::unique_ptr<avce_encoder> enc_;
  avce_sps sps_{};
  avce_pps pps_{};
  bool mbaff_;
  int pair_field_ = 0;
  // Starting at the highest mode of each kind makes mode 0 the first one tried.
  int last_[4] = {8, 8, 3, 3};
  int kinds_ = 0;
};

struct Case {
  const char* name;
  int cf;
  bool cip;
  bool mbaff;
  std::vector<int> slices;  // first addresses (even in MBAFF frames)
};

TEST(AvceIntraModesFfmpeg, DecoderSeesThePredictions) {
  const fs::path dir = hdtk_test::mediaDir() / "avce_intra_modes";
  fs::create_directories(dir);
  const Case cases[] = {{"one_slice_420", 1, false, false, {0}},
                        {"slices_420", 1, false, false, {0, 4, 9, 16}},
                        {"slices_cip_422", 2, true, false, {0, 7, 13}},
                        {"one_slice_422", 2, false, false, {0}},
                        {"mbaff_420", 1, false, true, {0}},
                        {"mbaff_slices_422", 2, true, true, {0, 6, 14}}};
  int used[3][9] = {}, used_chroma[4] = {};
  for (const Case& k : cases)
    for (uint32_t pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(testing::Message() << k.name << " pass " << pass);
      // The pass number is the seed, so a failing stream can be produced again.
      Coder coder(k.cf, k.cip, k.mbaff, k.slices, pass);
      const std::vector<uint8_t> bytes = coder.stream();
      const fs::path file = dir / (std::string(k.name) + "_" + std::to_string(pass) + ".264");
      hdtk_test::writeFileAtomic(file, bytes);
      std::string log;
      const std::vector<uint8_t> got = avce_test::ffmpeg_decode(file, k.cf, &log);
      // Any decoder message fails the test, even if a full picture came out.
      ASSERT_EQ("", log);
      const Picture& p = coder.picture();
      std::vector<uint8_t> want = p.plane[0];
      want.insert(want.end(), p.plane[1].begin(), p.plane[1].end());
      want.insert(want.end(), p.plane[2].begin(), p.plane[2].end());
      ASSERT_EQ(want.size(), got.size());
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(int(want[i]), int(got[i])) << "sample " << i;
      // A failed assertion returns before this, leaving the stream on disk.
      fs::remove(file);
      for (int a = 0; a < 3; ++a)
        for (int m = 0; m < 9; ++m) used[a][m] += coder.modes_used[a][m];
      for (int m = 0; m < 4; ++m) used_chroma[m] += coder.modes_used_chroma[m];
    }
  // Coverage is asked of all streams together, since one picture has only 24 macroblocks.
  for (int m = 0; m < 9; ++m) {
    EXPECT_GT(used[0][m], 0) << "4x4 mode " << m;
    EXPECT_GT(used[1][m], 0) << "8x8 mode " << m;
  }
  for (int m = 0; m < 4; ++m) {
    EXPECT_GT(used[2][m], 0) << "16x16 mode " << m;
    EXPECT_GT(used_chroma[m], 0) << "chroma mode " << m;
  }
}

}  // namespace
