/*
 * Turns a plan of pictures and macroblocks into an H.264 CAVLC stream, together with the frames a
 * decoder should get from it. Builder writes the parameter sets, then decode handles each picture:
 * it works out the reference lists, writes every slice and reconstructs each macroblock as it is
 * written. Two reconstructions run side by side, each predicting from its own earlier frames, and
 * only the filtered one passes through deblock_picture at the end of a picture. Reference state in
 * dpb_ and refs_ carries over between calls, so pictures must be decoded in plan order. The first
 * message in error_ ends the run.
 */
#include "support/mb_stream.h"

#include <algorithm>
#include <cstring>

#include "deblock/deblock.h"
#include "support/h264_test_writer.h"

namespace avce_test {

namespace {

// Chroma QP for luma-scale indexes 30 to 51; below 30 chroma_qp returns the index itself.
const int kChromaQp[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                           36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

// coded_block_pattern codes of inter macroblocks by luma pattern (no chroma).
const uint8_t kInterCbpCode[16] = {0, 2, 3, 7, 4, 8, 17, 13, 5, 18, 9, 14, 10, 15, 16, 11};
// Monochrome pictures have a separate mapping, because no codes are spent on chroma patterns. Luma
// pattern 3, the upper two 8x8 blocks, is code 5 here and 7 with chroma.
const uint8_t kInterCbpCodeMono[16] = {0, 1, 2, 5, 3, 6, 14, 10, 4, 15, 7, 11, 8, 12, 13, 9};

// Raster position (4 row + column) of each 4x4 block in coding order.
const int kBlockRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// nC of a 4x4 block from its left (A) and upper (B) neighbours' counts.
int predicted_count(bool avA, int nA, bool avB, int nB) {
  // Both neighbours give a rounded mean, one gives its own count, none gives 0. An I_PCM block
  // counting 16 beside a block counting 1 yields (16 + 1 + 1) >> 1 = 9.
  return avA && avB ? (nA + nB + 1) >> 1 : (avA ? nA : (avB ? nB : 0));
}

// coeff_token of a block with no coefficient, or with one trailing +-1,
// from the table class of its nC.
void write_coeff_token(RbspWriter& w, int nC, bool one) {
  static const char* kNone[4] = {"1", "11", "1111", "000011"};
  static const char* kOne[4] = {"01", "10", "1110", "000001"};
  // Classes cover counts 0 to 1, 2 to 3, 4 to 7, and 8 or more. A decoder derives the same class
  // from its own counts, so a wrong count makes it misread everything after.
  const int cls = nC < 2 ? 0 : (nC < 4 ? 1 : (nC < 8 ? 2 : 3));
  for (const char* c = (one ? kOne : kNone)[cls]; *c; ++c) w.u(*c == '1', 1);
}

bool is_inter(const MbPlan& m) { return m.kind != MbPlan::kPcm && m.kind != MbPlan::kI16; }
// The kinds not named before the last line use list 0 and list 1 alike only if they are kBBi.
bool uses_list(const MbPlan& m, int l) {
  if (m.kind == MbPlan::kPcm || m.kind == MbPlan::kI16) return false;
  if (m.kind == MbPlan::kP16 || m.kind == MbPlan::kBL0) return l == 0;
  if (m.kind == MbPlan::kBL1) return l == 1;
  return m.kind == MbPlan::kBBi;
}

// One decoded picture in the buffer.
struct Decoded {
  int index;  // decoding index of its frame
  int frame_num;
  int poc;
  bool reference;
  Frame unfiltered;
  Frame filtered;
};

class Builder {
 public:
  // Sizes are those of a whole frame, also when the plan codes fields. Without chroma cw_ and ch_
  // are 0, so the chroma planes come out empty; 4:2:2 macroblocks have 8x16 chroma.
  explicit Builder(const StreamPlan& s) : s_(s) {
    W_ = s.width_mbs;
    H_ = s.height_mbs;
    cw_ = s.chroma_format ? 8 : 0;
    ch_ = s.chroma_format == 2 ? 16 : (s.chroma_format ? 8 : 0);
    pw_[0] = 16 * W_;
    ph_[0] = 16 * H_;
    pw_[1] = pw_[2] = cw_ * W_;
    ph_[1] = ph_[2] = ch_ * H_;
  }

  StreamResult run();

 private:
  // Held by reference, so the plan must outlive the builder.
  const StreamPlan& s_;
  int W_, H_, cw_, ch_;
  int pw_[3], ph_[3];
  avce_sps sps_{};
  avce_pps pps_{};
  std::vector<Decoded> dpb_;  // every frame decoded so far, by decoding index
  std::vector<int> refs_;     // decoding indexes of the reference frames held
  std::string error_;
  std::vector<FilterInput> filter_inputs_;

  int mbw(int p) const { return p == 0 ? 16 : cw_; }
  int mbh(int p) const { return p == 0 ? 16 : ch_; }

  void make_parameter_sets();
  Frame blank() const {
    Frame f;
    for (int p = 0; p < 3; ++p) f.plane[p].assign(size_t(pw_[p]) * std::max(ph_[p], 0), 0);
    return f;
  }

  // Frame row of row r of macroblock mb of picture pic, plane p.
  int frame_row(const PicturePlan& pic, int mb, int p, int r) const {
    // Reconstruction planes always hold frames, and this maps a macroblock row to its frame row. A
    // field picture takes every second row from its parity. In an MBAFF field pair, row 5 of the
    // bottom macroblock in the first pair row is 1 + 2 * 5 = 11; in a frame pair it is 16 + 5 =
    // 21. The pair's field flag is read from its top macroblock.
    const int h = mbh(p);
    if (pic.structure) return 2 * ((mb / W_) * h + r) + (pic.structure - 1);
    if (!s_.mbaff) return (mb / W_) * h + r;
    const int pair_row = (mb / 2) / W_;
    if (pic.mbs[mb & ~1].field) return 2 * pair_row * h + (mb & 1) + 2 * r;
    return 2 * pair_row * h + (mb & 1) * h + r;
  }
  int mb_col(int mb) const { return s_.mbaff ? (mb / 2) % W_ : mb % W_; }
  int mb_count(const PicturePlan& pic) const { return pic.structure ? W_ * H_ / 2 : W_ * H_; }
  // Takes the last slice that starts at or before mb, so the plan's slices must be in ascending
  // order. First macroblocks are counted singly here, even in MBAFF plans.
  int slice_of(const PicturePlan& pic, int mb) const {
    int n = 0;
    for (size_t i = 0; i < pic.slices.size(); ++i)
      if (pic.slices[i].first_mb <= mb) n = int(i);
    return n;
  }

  // Reference lists of a picture: decoding indexes (frames); field
  // pictures and field macroblocks take the same parity of entry 0 only.
  void lists(const PicturePlan& pic, std::vector<int>* l0, std::vector<int>* l1) const;

  void decode(const PicturePlan& pic, int index, std::vector<uint8_t>* out);
};

// Fills only what the plan changes or the slices depend on. entropy_coding_mode_flag stays 0
// because decode writes CAVLC, and weighted prediction stays off, so two predictions are plainly
// averaged.
void Builder::make_parameter_sets() {
  avce_sps& s = sps_;
  s.profile_idc = s_.chroma_format == 2 ? 122 : 100;
  s.level_idc = 30;
  s.high_syntax = 1;
  s.chroma_format_idc = s_.chroma_format;
  s.bit_depth_luma = s.bit_depth_chroma = 8;
  // Decode writes frame_num with 4 bits and the picture order count with 8; both widths must
  // change together with these fields.
  s.log2_max_frame_num = 4;
  s.pic_order_cnt_type = 0;
  s.log2_max_pic_order_cnt_lsb = 8;
  s.max_num_ref_frames = 2;
  s.frame_mbs_only_flag = !(s_.mbaff || s_.fields);
  s.mb_adaptive_frame_field_flag = s_.mbaff;
  s.direct_8x8_inference_flag = 1;
  s.pic_width_in_mbs = W_;
  // Map units are row pairs once fields or MBAFF are allowed, so H_ must be even then.
  s.pic_height_in_map_units = s.frame_mbs_only_flag ? H_ : H_ / 2;
  avce_pps& p = pps_;
  p.num_slice_groups = 1;
  p.num_ref_idx_l0_default_active = 2;
  p.num_ref_idx_l1_default_active = 1;
  p.pic_init_qp = p.pic_init_qs = 26;
  p.chroma_qp_index_offset = s_.cb_offset;
  p.second_chroma_qp_index_offset = s_.cr_offset;
  p.deblocking_filter_control_present_flag = 1;
  p.transform_8x8_mode_flag = s_.transform_8x8;
}

void Builder::lists(const PicturePlan& pic, std::vector<int>* l0, std::vector<int>* l1) const {
  std::vector<int> r = refs_;
  l0->clear();
  l1->clear();
  if (pic.type == 0) {
    std::sort(r.begin(), r.end(),
              [&](int a, int b) { return dpb_[a].frame_num > dpb_[b].frame_num; });
    *l0 = r;
  } else if (pic.type == 1) {
    // Order counts are twice the display index, which leaves the odd number for a bottom field.
    const int cur = 2 * pic.display;
    std::vector<int> before, after;
    // For B pictures, list 0 runs backwards through the past and then forwards through the future,
    // and list 1 the other way round. At order count 4 with references 0 and 8, list 0 is {0, 8}
    // and list 1 is {8, 0}.
    for (int i : r) (dpb_[i].poc < cur ? before : after).push_back(i);
    std::sort(before.begin(), before.end(),
              [&](int a, int b) { return dpb_[a].poc > dpb_[b].poc; });
    std::sort(after.begin(), after.end(), [&](int a, int b) { return dpb_[a].poc < dpb_[b].poc; });
    *l0 = before;
    l0->insert(l0->end(), after.begin(), after.end());
    *l1 = after;
    l1->insert(l1->end(), before.begin(), before.end());
    // When all references lie on one side the lists come out equal, and the standard then swaps
    // the first two entries of list 1. With references 0 and 4 at count 8, list 0 is {4, 0} and
    // list 1 becomes {0, 4}.
    if (l1->size() > 1 && *l1 == *l0) std::swap((*l1)[0], (*l1)[1]);
  }
}

struct Mv {
  int x = 0, y = 0;
};

// The larger of min(a, b) and the smaller of max(a, b) and c, which is the middle value.
int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Writes one frame or field to out and reconstructs it in the last entry of dpb_. A second field
// finds its frame already there and fills the other rows. Bits and samples are made in one pass
// over the macroblocks, since prediction and coefficient counts need the neighbours before them;
// the loop filter waits until all slices are done.
void Builder::decode(const PicturePlan& pic, int index, std::vector<uint8_t>* out) {
  const int count = mb_count(pic);
  if (int(pic.mbs.size()) != count) {
    error_ = "macroblock count";
    return;
  }
  const bool field_pic = pic.structure != 0;
  const int parity = pic.structure - 1;
  std::vector<int> l0, l1;
  lists(pic, &l0, &l1);
  // A field picture's list 0: the reference fields by frame (newest first,
  // this frame's first field among them), parities alternating from its own.
  std::vector<std::pair<int, int>> field_l0;  // frame, parity
  if (pic.structure) {
    std::vector<int> frames = l0;
    if (!dpb_.empty() && dpb_.back().index == index) frames.insert(frames.begin(), index);
    std::vector<std::pair<int, int>> same, other;
    for (int f : frames) {
      const bool current = f == index;  // only its first field is decoded
      if (!current) same.push_back({f, parity});
      other.push_back({f, 1 - parity});
    }
    // Same parity goes first, then the two alternate until both run out. For the bottom field of
    // frame 2 with frames 1 and 0 held: bottom of 1, top of 2, bottom of 0, top of 1, top of 0.
    for (size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
      if (i < same.size()) field_l0.push_back(same[i]);
      if (i < other.size()) field_l0.push_back(other[i]);
    }
  }
  // The frame and field (-1: the frame) a reference index names.
  auto resolve = [&](int mb, int l, int ref, int* frame, int* par) {
    // A field macroblock in MBAFF splits each list entry into two fields, even indexes for its own
    // parity and odd ones for the other. Index 3 in a bottom macroblock names the top field of
    // entry 1.
    const bool field_mb_ = s_.mbaff && pic.mbs[mb & ~1].field;
    if (pic.structure) {
      *frame = field_l0[size_t(ref)].first;
      *par = field_l0[size_t(ref)].second;
    } else if (field_mb_) {
      *frame = (l == 0 ? l0 : l1)[size_t(ref / 2)];
      *par = (ref & 1) ? 1 - (mb & 1) : (mb & 1);
    } else {
      *frame = (l == 0 ? l0 : l1)[size_t(ref)];
      *par = -1;
    }
  };
  // As many list entries as there are pictures to fill them: frames, or
  // fields for a field picture (the first field of this frame among them).
  const bool second = pic.structure == 2 && !dpb_.empty() && dpb_.back().index == index;
  const int avail = pic.structure ? 2 * int(refs_.size()) + (second ? 1 : 0) : int(refs_.size());
  // Never below 1, as the count is written less one, and at most 2. Right after a single reference
  // frame only one entry is active.
  const int l0_active = std::max(1, std::min(2, avail));
  Decoded* cur;
  const bool second_field = pic.structure && !dpb_.empty() && dpb_.back().index == index;
  if (!second_field) {
    Decoded d;
    d.index = index;
    d.frame_num = 0;
    d.poc = 2 * pic.display;
    d.reference = pic.reference;
    d.unfiltered = blank();
    d.filtered = blank();
    // Each frame is pushed once, so its decoding index is also its position in dpb_; refs_ and the
    // lists use it as a subscript.
    dpb_.push_back(d);
  }
  // Taken after the push, which may move the elements.
  cur = &dpb_.back();
  // frame_num: reference frames decoded before this frame.
  int frame_num = 0;
  // One more than the highest number among other reference frames, so a non-reference picture does
  // not advance the count: after an IDR at 0 and a P reference at 1, a non-reference B gets 2 and
  // so does the next P. Leaving out the current frame gives both fields the same number.
  if (!pic.idr) {
    int prev = -1;
    for (const Decoded& d : dpb_)
      if (d.reference && d.index != index) prev = std::max(prev, d.frame_num);
    frame_num = (prev + 1) & 15;
  }
  cur->frame_num = frame_num;

  std::vector<avce_mb_info> info(count);
  const size_t blocks = size_t(16) * count;
  std::vector<int16_t> mvs[2] = {std::vector<int16_t>(2 * blocks, 0),
                                 std::vector<int16_t>(2 * blocks, 0)};
  std::vector<int32_t> ids[2] = {std::vector<int32_t>(blocks, -1),
                                 std::vector<int32_t>(blocks, -1)};
  // Kept for the whole picture, because the nC of later blocks reads the counts of macroblocks to
  // the left and above.
  std::vector<std::array<int, 16>> total(count);  // coefficients per 4x4 block, raster
  std::vector<std::array<Mv, 2>> mv_of(count);

  std::vector<uint8_t> nal_bytes;
  for (size_t si = 0; si < pic.slices.size(); ++si) {
    const SlicePlan& sl = pic.slices[si];
    const int end = si + 1 < pic.slices.size() ? pic.slices[si + 1].first_mb : count;
    RbspWriter w;
    // In MBAFF the syntax counts pairs, so a slice must start on an even macroblock.
    w.ue(uint32_t(s_.mbaff ? sl.first_mb / 2 : sl.first_mb));
    w.ue(uint32_t(pic.type == 0 ? 0 : (pic.type == 1 ? 1 : 2)));
    w.ue(0);  // pic_parameter_set_id
    w.u(uint32_t(frame_num), 4);
    if (!sps_.frame_mbs_only_flag) {
      w.flag(field_pic);
      if (field_pic) w.flag(parity);
    }
    if (pic.idr) w.ue(0);
    // Only a bottom field adds one: display 3 gives 6 for a frame or top field and 7 for a bottom
    // field.
    w.u(uint32_t((2 * pic.display + (parity > 0 ? 1 : 0)) & 255), 8);
    if (pic.type == 1) w.flag(0);  // direct_spatial_mv_pred_flag (unused)
    if (pic.type != 2) {
      w.flag(1);  // num_ref_idx_active_override_flag
      w.ue(uint32_t(l0_active - 1));
      if (pic.type == 1) w.ue(0);  // one entry in list 1
      w.flag(0);                   // ref_pic_list_modification_flag_l0
      if (pic.type == 1) w.flag(0);
    }
    // The marking syntax exists only in reference pictures: two flags for an IDR, one otherwise.
    // It has to agree with the nal_ref_idc and unit type given to append_nal below.
    if (pic.reference) {
      if (pic.idr) {
        w.flag(0);
        w.flag(0);
      } else {
        w.flag(0);  // sliding window
      }
    }
    w.se(sl.qp - 26);
    w.ue(uint32_t(sl.idc));
    if (sl.idc != 1) {
      w.se(sl.alpha_div2);
      w.se(sl.beta_div2);
    }
    // The running QP restarts in every slice and moves by each qp_delta that is written. Nothing
    // wraps it, so a plan must keep it within 0 to 51.
    int qp = sl.qp;
    for (int mb = sl.first_mb; mb < end; ++mb) {
      const MbPlan& m = pic.mbs[mb];
      const bool field_mb = field_pic || (s_.mbaff && pic.mbs[mb & ~1].field);
      if (pic.type != 2) w.ue(0);  // mb_skip_run
      if (s_.mbaff && !(mb & 1)) w.flag(m.field);
      avce_mb_info& mi = info[mb];
      mi.slice_num = uint8_t(si);
      mi.disable_idc = uint8_t(sl.idc);
      mi.filter_offset_a = int8_t(2 * sl.alpha_div2);
      mi.filter_offset_b = int8_t(2 * sl.beta_div2);
      // Set for MBAFF field pairs only; a field picture is announced through cp.field instead.
      mi.field = uint8_t(s_.mbaff && pic.mbs[mb & ~1].field);
      const int col = mb_col(mb);
      if (m.kind == MbPlan::kPcm) {
        // I_PCM is intra type 25, shifted by the 5 inter types of P slices or the 23 of B slices.
        // Its samples must start on a byte boundary, hence the zero bits that follow.
        w.ue(pic.type == 0 ? 30 : (pic.type == 1 ? 48 : 25));
        while (!w.aligned()) w.u(0, 1);
        // Samples are expected as luma, then Cb, then Cr, each in raster order: 384 bytes for a
        // 4:2:0 macroblock.
        const std::vector<uint8_t>& samples = pic.pcm[mb];
        size_t k = 0;
        for (int p = 0; p < (s_.chroma_format ? 3 : 1); ++p)
          for (int r = 0; r < mbh(p); ++r)
            for (int c = 0; c < mbw(p); ++c, ++k) {
              w.u(samples[k], 8);
              const size_t at = size_t(frame_row(pic, mb, p, r)) * pw_[p] + col * mbw(p) + c;
              cur->unfiltered.plane[p][at] = cur->filtered.plane[p][at] = samples[k];
            }
        mi.mb_type = 0x40;
        // The loop filter treats I_PCM as QP 0, but the running qp is left alone, since the next
        // qp_delta counts from the value before this macroblock.
        mi.qp_y = 0;
        // The standard counts I_PCM blocks as 16 coefficients when neighbours derive their nC.
        total[mb].fill(16);
      } else if (m.kind == MbPlan::kI16) {
        if (s_.mbaff) {
          error_ = "I_16x16 in an MBAFF frame";
          return;
        }
        const int mx = mb % W_, my = mb / W_;
        // A neighbour in another slice is unavailable even if already decoded, for prediction and
        // for coefficient counts alike.
        const bool has_left = mx > 0 && slice_of(pic, mb - 1) == int(si);
        const bool has_top = my > 0 && slice_of(pic, mb - W_) == int(si);
        if ((m.luma_pred == 0 && !has_top) || (m.luma_pred == 1 && !has_left) ||
            (m.chroma_pred == 1 && !has_left) || (m.chroma_pred == 2 && !has_top)) {
          error_ = "intra prediction without its neighbour";
          return;
        }
        // Intra types start after the inter types of the slice: horizontal luma prediction in a P
        // slice is 5 + 1 + 1 = 7. No bits for coefficients are added, as none follow.
        w.ue(uint32_t((pic.type == 0 ? 5 : (pic.type == 1 ? 23 : 0)) + 1 + m.luma_pred));
        if (s_.chroma_format) w.ue(m.chroma_pred);
        w.se(m.qp_delta);
        qp += m.qp_delta;
        // Intra16x16DCLevel with no coefficient; nC from the blocks left of
        // and above block 0.
        const int nA = has_left ? total[mb - 1][3] : 0, nB = has_top ? total[mb - W_][12] : 0;
        write_coeff_token(w, predicted_count(has_left, nA, has_top, nB), false);
        total[mb].fill(0);
        mi.mb_type = 0x40;
        mi.qp_y = int8_t(qp);
        // Prediction from the picture's own samples before the loop filter.
        for (int pass = 0; pass < 2; ++pass) {
          Frame& dst = pass ? cur->filtered : cur->unfiltered;
          for (int p = 0; p < (s_.chroma_format ? 3 : 1); ++p) {
            const int w_ = mbw(p), h_ = mbh(p);
            // Row -1 is looked up as the last row of the macroblock above, so in a field picture
            // it skips the other field: for the second macroblock row of a top field it is frame
            // row 30, not 31.
            auto at = [&](int r, int c) -> uint8_t& {  // r, c relative to the macroblock
              const int fr = r < 0 ? frame_row(pic, mb - W_, p, h_ + r) : frame_row(pic, mb, p, r);
              return dst.plane[p][size_t(fr) * pw_[p] + col * w_ + c];
            };
            // Chroma numbers its modes differently (0 DC, 1 horizontal, 2 vertical), so they are
            // turned into the luma numbers: 0 vertical, 1 horizontal, 2 DC.
            const int mode =
                p == 0 ? m.luma_pred : (m.chroma_pred == 0 ? 2 : (m.chroma_pred == 1 ? 1 : 0));
            // Luma has one DC value for the macroblock, chroma one for each 4x4 block.
            const int bw = p == 0 ? 16 : 4, bh = p == 0 ? 16 : 4;  // DC blocks
            for (int y0 = 0; y0 < h_; y0 += bh)
              for (int x0 = 0; x0 < w_; x0 += bw) {
                int dc = 128;
                if (mode == 2) {
                  int st = 0, sl = 0;
                  for (int i = 0; i < bw; ++i) st += has_top ? at(-1, x0 + i) : 0;
                  if (p == 0) {
                    if (has_left) {
                      sl = 0;
                      for (int i = 0; i < 16; ++i) sl += at(i, -1);
                    }
                    dc = has_top && has_left
                             ? (st + sl + 16) >> 5
                             : (has_top ? (st + 8) >> 4 : (has_left ? (sl + 8) >> 4 : 128));
                  } else {
                    sl = 0;
                    if (has_left)
                      for (int i = 0; i < 4; ++i) sl += at(y0 + i, -1);
                    // The corner block and those away from both edges average both sides. The rest
                    // prefer the nearer edge and fall back to the other. In 4:2:2 this also holds
                    // for the lower rows, where block (4, 12) takes the left samples of rows 12 to
                    // 15.
                    const bool both_rule = (x0 == 0 && y0 == 0) || (x0 > 0 && y0 > 0);
                    if (both_rule)
                      dc = has_top && has_left
                               ? (st + sl + 4) >> 3
                               : (has_left ? (sl + 2) >> 2 : (has_top ? (st + 2) >> 2 : 128));
                    else if (x0 > 0)  // top row: the upper samples first
                      dc = has_top ? (st + 2) >> 2 : (has_left ? (sl + 2) >> 2 : 128);
                    else  // left column: the left samples first
                      dc = has_left ? (sl + 2) >> 2 : (has_top ? (st + 2) >> 2 : 128);
                  }
                }
                for (int r = y0; r < y0 + bh; ++r)
                  for (int c = x0; c < x0 + bw; ++c) {
                    int v = dc;
                    if (mode == 0) v = at(-1, c);
                    if (mode == 1) v = at(r, -1);
                    at(r, c) = uint8_t(v);
                  }
              }
          }
        }
      } else {
        if (pic.type == 2) {
          error_ = "inter macroblock in an I picture";
          return;
        }
        // Motion vector prediction from the left, above and above-right (or
        // above-left) macroblocks of the same slice.
        Mv mvp[2];
        const int per_row = W_;
        const int mx = mb % per_row, my = mb / per_row;
        for (int l = 0; l < 2; ++l) {
          if (!uses_list(m, l)) continue;
          if (s_.mbaff) continue;  // zero vectors only: every predictor is zero
          // Reports three cases: not available, available without a vector in this list (ref stays
          // -1), and available with one. The first two differ below, because only an unavailable
          // block is replaced by another neighbour.
          auto neighbour = [&](int dx, int dy, bool* avail, int* ref, Mv* v) {
            const int x = mx + dx, y = my + dy;
            *avail = x >= 0 && x < per_row && y >= 0;
            *ref = -1;
            *v = Mv{};
            if (!*avail) return;
            const int a = y * per_row + x;
            if (slice_of(pic, a) != int(si) || a >= mb) {
              *avail = false;
              return;
            }
            const MbPlan& n = pic.mbs[a];
            if (!is_inter(n) || !uses_list(n, l)) return;
            *ref = n.ref[l];
            *v = mv_of[a][l];
          };
          bool aA, aB, aC;
          int rA, rB, rC;
          Mv vA, vB, vC;
          neighbour(-1, 0, &aA, &rA, &vA);
          neighbour(0, -1, &aB, &rB, &vB);
          neighbour(1, -1, &aC, &rC, &vC);
          // Above-right is missing at the right picture edge or across a slice border; above-left
          // then stands in.
          if (!aC) neighbour(-1, -1, &aC, &rC, &vC);
          // With only the left neighbour available its vector is copied to all three, so the
          // median returns it whatever its reference.
          if (!aB && !aC && aA) {
            vB = vC = vA;
            rB = rC = rA;
          }
          const int ref = m.ref[l];
          const int matches = (rA == ref) + (rB == ref) + (rC == ref);
          // A single neighbour with the same reference index wins outright; with none, two or
          // three, the median is taken for each component. A ref of -1 matches nothing.
          if (matches == 1)
            mvp[l] = rA == ref ? vA : (rB == ref ? vB : vC);
          else
            mvp[l] = {median3(vA.x, vB.x, vC.x), median3(vA.y, vB.y, vC.y)};
        }
        // The B kinds' enum values less one must give the standard's types: 1 for list 0, 2 for
        // list 1, 3 for both.
        const int type = m.kind == MbPlan::kP16 ? 0 : int(m.kind) - 1;
        w.ue(uint32_t(type));
        // Highest index that can be sent. An MBAFF field macroblock has two fields per entry, so
        // two active frames give 3 and a full code; a range of 1 needs one inverted bit and 0
        // sends nothing.
        const int l0_range = (field_mb && !field_pic ? 2 * l0_active : l0_active) - 1;
        for (int l = 0; l < 2; ++l) {
          if (!uses_list(m, l)) continue;
          const int range = l == 0 ? l0_range : 0;
          if (range > 1)
            w.ue(uint32_t(m.ref[l]));
          else if (range == 1)
            w.u(m.ref[l] ? 0 : 1, 1);
        }
        // The syntax puts all reference indexes before the first vector difference, which is why
        // the lists are walked twice.
        for (int l = 0; l < 2; ++l) {
          if (!uses_list(m, l)) continue;
          w.se(m.mv[l][0] - mvp[l].x);
          w.se(m.mv[l][1] - mvp[l].y);
          mv_of[mb][l] = {m.mv[l][0], m.mv[l][1]};
        }
        int cbp = 0;
        // One coded 4x4 block is enough to mark its 8x8 block. Block 6 (row 1, column 2) sets bit
        // 1, block 13 (row 3, column 1) sets bit 2.
        for (int b = 0; b < 16; ++b)
          if ((m.coded >> b) & 1) cbp |= 1 << ((b >> 3) * 2 + ((b & 3) >> 1));
        w.ue(s_.chroma_format ? kInterCbpCode[cbp] : kInterCbpCodeMono[cbp]);
        if (cbp && s_.transform_8x8) w.flag(m.t8x8);
        total[mb].fill(0);
        // Without a coded block no qp_delta is sent, so the plan's value is ignored and the
        // running qp stays.
        if (cbp) {
          w.se(m.qp_delta);
          qp += m.qp_delta;
          for (int k = 0; k < 16; ++k) {
            const int b = kBlockRaster[k];
            const int b8 = (b >> 3) * 2 + ((b & 3) >> 1);
            if (!((cbp >> b8) & 1)) continue;
            // With the 8x8 transform the coefficient of the 8x8 block goes
            // to its first 4x4 block in coding order.
            const bool has = m.t8x8 ? ((k & 3) == 0 && ((m.coded >> b) & 1)) : ((m.coded >> b) & 1);
            // nC from the left and upper blocks.
            auto count_at = [&](int bb, int dx, int dy, bool* avail) {
              // Stepping out of the macroblock gives -1, which selects the neighbouring macroblock
              // and wraps to row or column 3 of its blocks.
              const int bx = (bb & 3) + dx, by = (bb >> 2) + dy;
              if (bx >= 0 && by >= 0) {
                *avail = true;
                return total[mb][by * 4 + bx];
              }
              if (s_.mbaff) {
                *avail = false;  // not reached: MBAFF residual stays inside
                error_ = "MBAFF residual at a macroblock edge";
                return 0;
              }
              const int nx = mx + (bx < 0 ? -1 : 0), ny = my + (by < 0 ? -1 : 0);
              const int a = ny * per_row + nx;
              *avail = nx >= 0 && ny >= 0 && slice_of(pic, a) == int(si);
              if (!*avail) return 0;
              return total[a][((by + 4) & 3) * 4 + ((bx + 4) & 3)];
            };
            bool avA, avB;
            const int nA = count_at(b, -1, 0, &avA), nB = count_at(b, 0, -1, &avB);
            write_coeff_token(w, predicted_count(avA, nA, avB, nB), has);
            if (has) {
              // The single coefficient is a trailing one, so its sign bit is the whole level. No
              // zeros before it places it at the DC position.
              w.u((m.negative >> b) & 1, 1);
              w.u(1, 1);  // total_zeros 0
              // Stored at once, as the next blocks in coding order may use this count.
              total[mb][b] = 1;
            }
          }
        }
        mi.mb_type = 0x01;
        mi.transform_8x8 = uint8_t(cbp && m.t8x8);
        mi.qp_y = int8_t(qp);
        uint16_t mask = 0;
        // An 8x8 transform marks all four of its 4x4 blocks. Clearing bits 0 and 2 of b finds the
        // first of them: block 10 gives 0x33 << 10, which is blocks 10, 11, 14 and 15.
        for (int b = 0; b < 16; ++b)
          if ((m.coded >> b) & 1) mask |= m.t8x8 ? uint16_t(0x33 << (b & ~0x5)) : uint16_t(1 << b);
        mi.coded_mask = mask;
        // Prediction and residual, both reconstructions.
        const int row0 = s_.mbaff ? 2 * ((mb / 2) / W_) + (mb & 1) : mb / W_;
        for (int l = 0; l < 2; ++l) {
          if (!uses_list(m, l)) continue;
          int frame, ref_parity;
          resolve(mb, l, m.ref[l], &frame, &ref_parity);
          // Fields get numbers of their own, so two fields of one frame count as different
          // references: the bottom field of frame 3 is 1007. Frame indexes must stay below 1000 to
          // keep the ranges apart.
          const int32_t id = ref_parity < 0 ? frame : 1000 + 2 * frame + ref_parity;
          for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
              // Motion lies by macroblock address, four block rows each, also for MBAFF field
              // macroblocks whose samples interleave.
              const size_t bi = size_t(4 * row0 + r) * 4 * W_ + 4 * col + c;
              ids[l][bi] = id;
              mvs[l][2 * bi] = m.mv[l][0];
              mvs[l][2 * bi + 1] = m.mv[l][1];
            }
        }
        for (int pass = 0; pass < 2; ++pass) {
          Frame& dst = pass ? cur->filtered : cur->unfiltered;
          for (int p = 0; p < (s_.chroma_format ? 3 : 1); ++p) {
            const int w_ = mbw(p), h_ = mbh(p);
            // Divisors from vector units to whole samples. A horizontal vector of 16 moves luma by
            // 4 and chroma by 2, so plans need multiples of 8 where chroma is present; otherwise
            // the division drops the fraction.
            const int sx = p ? 8 : 4, sy = p ? (s_.chroma_format == 2 ? 4 : 8) : 4;
            for (int r = 0; r < h_; ++r)
              for (int c = 0; c < w_; ++c) {
                int sum = 0, n = 0;
                for (int l = 0; l < 2; ++l) {
                  if (!uses_list(m, l)) continue;
                  int frame, ref_par;
                  resolve(mb, l, m.ref[l], &frame, &ref_par);
                  const Decoded& rd = dpb_[size_t(frame)];
                  const Frame& src = pass ? rd.filtered : rd.unfiltered;
                  // Clamping repeats the edge samples for vectors that point outside the picture.
                  const int x = std::clamp(col * w_ + c + m.mv[l][0] / sx, 0, pw_[p] - 1);
                  if (field_mb) {
                    // Rows of the referenced field, which holds half the rows.
                    const int par = field_pic ? parity : (mb & 1);
                    // Row within the field: taking off the parity leaves an even frame row to
                    // halve.
                    const int fr = (frame_row(pic, mb, p, r) - par) / 2;
                    const int fh = ph_[p] / 2;
                    auto row = [&](int yf) {
                      return src
                          .plane[p][size_t(2 * std::clamp(yf, 0, fh - 1) + ref_par) * pw_[p] + x];
                    };
                    if (p && s_.chroma_format == 1 && ref_par != par) {
                      // 4:2:0 chroma of the other parity sits a quarter sample
                      // away: bilinear between two field rows.
                      const int mvc = m.mv[l][1] + (ref_par == 1 ? -2 : 2);
                      // With a zero vector from a top field to a bottom one, mvc is -2, so yi is
                      // one row up and yfrac is 6: two eighths of the upper row and six of the
                      // current one.
                      const int yi = fr + (mvc >> 3), yfrac = mvc & 7;
                      sum += ((8 - yfrac) * row(yi) + yfrac * row(yi + 1) + 4) >> 3;
                    } else {
                      sum += row(fr + m.mv[l][1] / sy);
                    }
                    ++n;
                    continue;
                  }
                  const int y =
                      std::clamp(frame_row(pic, mb, p, r) + m.mv[l][1] / sy, 0, ph_[p] - 1);
                  sum += src.plane[p][size_t(y) * pw_[p] + x];
                  ++n;
                }
                int v = n == 2 ? (sum + 1) >> 1 : sum;
                if (p == 0) {
                  const int b = (r / 4) * 4 + c / 4;
                  const int b8 = (r / 8) * 2 + c / 8;
                  // With the 8x8 transform the plan's bit sits on the first 4x4 block of each 8x8,
                  // raster 0, 2, 8 or 10, the same blocks that carry the coefficient in the
                  // stream.
                  const int owner = m.t8x8 ? ((r / 8) * 8 + (c / 8) * 2) : b;
                  (void)b8;
                  if ((m.coded >> owner) & 1) {
                    const int level = (m.negative >> owner) & 1 ? -1 : 1;
                    int d;
                    if (m.t8x8) {
                      static const int v0[6] = {20, 22, 26, 28, 32, 36};
                      const int ls = 16 * v0[qp % 6];
                      d = qp >= 36 ? (level * ls) << (qp / 6 - 6)
                                   : (level * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
                    } else {
                      static const int v0[6] = {10, 11, 13, 14, 16, 18};
                      // Flat scaling lists weigh 16. At QP 28 the scale is 16 * 16 = 256 with no
                      // shift, and (256 + 32) >> 6 adds 4 to every sample of the block; a lone DC
                      // coefficient spreads evenly, so no transform is run.
                      const int ls = 16 * v0[qp % 6];
                      d = qp >= 24 ? (level * ls) << (qp / 6 - 4)
                                   : (level * ls + (1 << (3 - qp / 6))) >> (4 - qp / 6);
                    }
                    v += (d + 32) >> 6;
                  }
                }
                dst.plane[p][size_t(frame_row(pic, mb, p, r)) * pw_[p] + col * w_ + c] =
                    uint8_t(std::clamp(v, 0, 255));
              }
          }
        }
      }
      mi.qp_cb = int8_t(chroma_qp(mi.qp_y, s_.cb_offset));
      mi.qp_cr = int8_t(chroma_qp(mi.qp_y, s_.cr_offset));
    }
    w.trailing_bits();
    append_nal(*out, pic.reference ? 3 : 0, pic.idr ? 5 : 1, w.bytes());
  }

  // Copied before deblock_picture runs, as it works in place. For a second field the picture also
  // holds the first field, already filtered.
  if (s_.keep_filter_inputs) {
    FilterInput in;
    in.sps = sps_;
    in.slice_type = pic.type;
    in.field = pic.structure;
    in.picture = cur->filtered;
    in.mbs = info;
    for (int l = 0; l < 2; ++l) {
      in.mv[l] = mvs[l];
      in.ref[l] = ids[l];
    }
    filter_inputs_.push_back(std::move(in));
  }
  // The loop filter on the filtered reconstruction.
  coded_picture cp{};
  Frame& f = cur->filtered;
  // A field is filtered as a picture of its own inside the frame, starting one row down for the
  // bottom one and stepping two rows at a time.
  const int off = field_pic ? parity : 0, mul = field_pic ? 2 : 1;
  cp.field = field_pic;
  cp.width = 16 * W_;
  cp.height = field_pic ? 8 * H_ : 16 * H_;
  cp.y = f.plane[0].data() + off * pw_[0];
  cp.stride_y = mul * pw_[0];
  if (s_.chroma_format) {
    cp.cb = f.plane[1].data() + off * pw_[1];
    cp.cr = f.plane[2].data() + off * pw_[2];
    cp.stride_cb = cp.stride_cr = mul * pw_[1];
  }
  cp.mb_info = info.data();
  cp.mv_l0 = reinterpret_cast<int16_t(*)[2]>(mvs[0].data());
  cp.mv_l1 = reinterpret_cast<int16_t(*)[2]>(mvs[1].data());
  cp.ref_id_l0 = ids[0].data();
  cp.ref_id_l1 = ids[1].data();
  // Runs once per picture, after the last slice, because intra prediction above reads samples from
  // before the filter. A first field is thus filtered before the second predicts from it.
  deblock_picture(&sps_, &cp, pic.type);

  // The frame joins the references once whole.
  const bool frame_done = pic.structure != 1;
  if (frame_done && pic.reference) {
    refs_.push_back(index);
    // The limit of 2 must match max_num_ref_frames, or the decoder would hold other references
    // than the lists here.
    if (refs_.size() > 2) refs_.erase(refs_.begin());  // sliding window: oldest out
  }
}

StreamResult Builder::run() {
  make_parameter_sets();
  StreamResult r;
  append_nal(r.bytes, 3, 7, sps_rbsp(sps_));
  append_nal(r.bytes, 3, 8, pps_rbsp(pps_, sps_));
  int index = -1;
  for (size_t i = 0; i < s_.pictures.size() && error_.empty(); ++i) {
    const PicturePlan& pic = s_.pictures[i];
    // A second field keeps the index of the first field just before it; any other picture opens a
    // new frame.
    if (pic.structure != 2 || i == 0 || s_.pictures[i - 1].structure != 1) ++index;
    decode(pic, index, &r.bytes);
  }
  r.error = error_;
  r.filter_inputs = std::move(filter_inputs_);
  std::vector<const Decoded*> order;
  for (const Decoded& d : dpb_) order.push_back(&d);
  // Frames are returned in display order, not decoding order. After an error they include whatever
  // was built so far, so a caller must look at the error first.
  std::sort(order.begin(), order.end(),
            [](const Decoded* a, const Decoded* b) { return a->poc < b->poc; });
  for (const Decoded* d : order) {
    r.unfiltered.push_back(d->unfiltered);
    r.filtered.push_back(d->filtered);
  }
  return r;
}

}  // namespace

// For example, QP 40 with offset 2 gives index 42 and chroma QP 37. Clamping keeps the sum inside
// the table.
int chroma_qp(int qp_y, int offset) {
  const int qpi = std::clamp(qp_y + offset, 0, 51);
  return qpi < 30 ? qpi : kChromaQp[qpi - 30];
}

StreamResult build_stream(const StreamPlan& plan) { return Builder(plan).run(); }

}  // namespace avce_test
