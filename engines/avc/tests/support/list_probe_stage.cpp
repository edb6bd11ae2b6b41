#include "support/list_probe_stage.h"

#include <algorithm>
#include <cstring>

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "picture/ref_store.h"
#include "picture/slice_output.h"
#include "picture/weights.h"
#include "support/h264_test_writer.h"
#include "support/pcm_slice_stage.h"
#include "support/slice_header.h"
#include "support/whole_sample_prediction.h"

namespace avce_test {

namespace {

// Truncated Exp-Golomb: with a maximum of 1 the value is a single inverted bit, so 0 is sent as 1.
void te(RbspWriter& w, uint32_t v, uint32_t max) {
  if (max == 1)
    w.flag(v == 0);
  else
    w.ue(v);
}

}  // namespace

int32_t list_probe_stage(avce_picture_encoder* pe, int32_t first_mb) {
  if (pe->slice_type == 2) return pcm_slice_stage(pe, first_mb);
  wp_setup(pe);
  RbspWriter w;
  write_slice_header(w, pe, first_mb);
  const bool bslice = pe->slice_type == 1;
  avce_ref_picture* cur = pe->recon;
  const int32_t cols = pe->width_mbs * 4;
  for (int32_t addr = first_mb; addr < pe->mb_count; ++addr) {
    w.ue(0);  // mb_skip_run
    // Adding half the coding count swaps the pattern every two coded pictures: pair 0 is a frame
    // pair at count 0 and a field pair at count 2.
    const bool field_mb = pe->mbaff && ((addr / 2 + pe->coding_count / 2) % 2 == 1);
    if (pe->mbaff && addr % 2 == 0) w.flag(field_mb);
    const avce_ref_lists* fl = field_mb ? &pe->field_lists[addr % 2] : nullptr;
    int32_t n[2], idx[2] = {-1, -1};
    avce_ref_picture* ref[2] = {nullptr, nullptr};
    for (int l = 0; l < 2; ++l) n[l] = fl ? fl->ref_count[l] : pe->ref_count[l];
    const int kind = bslice ? addr % 3 : 0;  // 0 list 0, 1 list 1, 2 both
    const bool uses[2] = {kind != 1, bslice && kind != 0};
    w.ue(uint32_t(bslice ? kind + 1 : 0));
    for (int l = 0; l < 2; ++l) {
      if (!uses[l]) continue;
      if (n[l] <= 0) return -1;  // a list without pictures: nothing to probe
      idx[l] = addr % n[l];
      ref[l] = fl ? fl->ref_list[l][idx[l]] : pe->ref_list[l][idx[l]];
      const bool sent = pe->ref_count[l] > 1 || field_mb != (pe->field_pic != 0);
      // A field macroblock sees each listed frame as two fields, so two frames give indexes 0 to
      // 3.
      const int32_t max = field_mb ? 2 * pe->ref_count[l] - 1 : pe->ref_count[l] - 1;
      if (sent) te(w, uint32_t(idx[l]), uint32_t(max));
    }
    // Differences follow the indexes of both lists, as the syntax demands. They are zero because
    // every vector in the slice is zero, and so every predictor is too.
    for (int l = 0; l < 2; ++l)
      if (uses[l]) {
        w.se(0);
        w.se(0);
      }
    w.ue(0);  // coded_block_pattern 0
    {
      // Straight into the reconstruction: a frame macroblock's rows, or a
      // field macroblock's rows of its parity.
      const int32_t w = pe->width_mbs;
      const int32_t heights[3] = {16, pe->mb_height_c, pe->mb_height_c};
      const int32_t widths[3] = {16, pe->mb_width_c, pe->mb_width_c};
      uint8_t* dst[3] = {nullptr, nullptr, nullptr};
      int32_t stride[3] = {0, 0, 0};
      for (int c = 0; c < (pe->chroma_format_idc ? 3 : 1); ++c) {
        const int32_t h = heights[c];
        int32_t row, step = 1;
        if (!pe->mbaff) {
          row = addr / w * h;
        } else if (field_mb) {
          // Rows of a field pair interleave. With 4 macroblocks across, address 11 lies in pair
          // row 1: as a field macroblock its luma starts at row 33 and steps by 2, as a frame
          // macroblock it starts at row 48.
          row = addr / 2 / w * 2 * h + addr % 2;
          step = 2;
        } else {
          row = (addr / 2 / w * 2 + addr % 2) * h;
        }
        const int32_t col = (pe->mbaff ? addr / 2 : addr) % w * widths[c];
        dst[c] = pe->rec_planes[c] + row * pe->rec_strides[c] + col;
        stride[c] = pe->rec_strides[c] * step;
      }
      const avce_ref_picture* refs[2] = {ref[0], ref[1]};
      whole_sample_prediction(pe, addr, field_mb, uses, idx, refs, dst, stride);
    }
    // Co-located motion as a coder would leave it.
    const int32_t brow =
        pe->mbaff ? (addr / 2 / pe->width_mbs * 2 + addr % 2) * 4 : addr / pe->width_mbs * 4;
    const int32_t bcol = (pe->mbaff ? addr / 2 : addr) % pe->width_mbs * 4;
    for (int32_t by = 0; by < 4; ++by)
      for (int32_t bx = 0; bx < 4; ++bx) {
        // Motion is stored by address even for field macroblocks: the top one owns the upper four
        // block rows of the pair, though its samples interleave with the other's.
        const size_t b = size_t(brow + by) * size_t(cols) + size_t(bcol + bx);
        for (int l = 0; l < 2; ++l) {
          cur->ref_idx[l][b] = int8_t(uses[l] ? idx[l] : -1);
          cur->mv[l][b][0] = cur->mv[l][b][1] = 0;
          cur->ref_id[l][b] = uses[l] ? dpb_store_id(ref[l]) : -1;
        }
      }
    avce_mb_info& m = pe->mb_info[addr];
    std::memset(&m, 0, sizeof(m));
    m.mb_type = 1;
    m.field = field_mb ? 1 : 0;
    m.disable_idc = uint8_t(pe->deblock_ctl[0]);
  }
  w.trailing_bits();
  const auto& bytes = w.bytes();
  // The payload goes in raw, with no start code, NAL header or escape bytes.
  avce_slice_output* out = avce_slice_output_add(pe, int32_t(bytes.size()));
  if (!out) return -2;
  std::memcpy(out->part[0].bw.buffer, bytes.data(), bytes.size());
  out->part[0].bw.byte_pos = int32_t(bytes.size());
  pe->mbs_coded = pe->mb_count;
  return -1;
}

}  // namespace avce_test
