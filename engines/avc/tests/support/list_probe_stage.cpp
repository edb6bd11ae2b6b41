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

namespace avce_test {

namespace {

uint8_t clip1(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

void te(RbspWriter& w, uint32_t v, uint32_t max) {
  if (max == 1)
    w.flag(v == 0);
  else
    w.ue(v);
}

// Where a macroblock's samples lie: its first row and the step between its
// rows in the current picture, and its first row in a reference.
struct Place {
  int32_t x, row, step, ref_row;
  int32_t parity;  // 0 frame macroblock, 1 top, 2 bottom field
};

Place luma_place(const avce_picture_encoder* pe, int32_t addr, bool field_mb) {
  const int32_t w = pe->width_mbs;
  Place p{};
  if (!pe->mbaff) {
    p.x = addr % w * 16;
    p.row = p.ref_row = addr / w * 16;
    p.step = 1;
    p.parity = pe->picture_structure;
    return p;
  }
  const int32_t pair = addr / 2, bot = addr % 2;
  p.x = pair % w * 16;
  if (field_mb) {
    p.row = pair / w * 32 + bot;
    p.step = 2;
    p.ref_row = pair / w * 16;
    p.parity = 1 + bot;
  } else {
    p.row = p.ref_row = pair / w * 32 + bot * 16;
    p.step = 1;
  }
  return p;
}

// One component of the prediction from one reference: whole samples for
// luma, and for 4:2:0 chroma of a field the quarter-sample shift toward a
// reference field of the other parity, by bilinear weights.
void predict(int32_t* out, const avce_picture_encoder* pe, const avce_ref_picture* r, int c,
             const Place& luma) {
  const bool chroma = c > 0;
  const int32_t wdt = chroma ? pe->mb_width_c : 16;
  const int32_t hgt = chroma ? pe->mb_height_c : 16;
  const int32_t x0 = chroma ? luma.x / 16 * wdt : luma.x;
  const int32_t y0 = chroma ? luma.ref_row / 16 * hgt : luma.ref_row;
  int32_t offset = 0;  // eighths of a chroma sample
  if (chroma && pe->chroma_format_idc == 1 && luma.parity && r->structure &&
      r->structure != luma.parity)
    offset = luma.parity == 1 ? -2 : 2;
  const int32_t rows = chroma ? r->chroma_height : r->height;
  const uint8_t* plane = r->planes[c];
  const int32_t stride = r->strides[c];
  const int32_t yint = offset < 0 ? -1 : 0;
  const int32_t frac = offset & 7;
  for (int32_t y = 0; y < hgt; ++y)
    for (int32_t x = 0; x < wdt; ++x) {
      const int32_t ya = std::clamp(y0 + y + yint, 0, rows - 1);
      const int32_t yb = std::clamp(y0 + y + yint + 1, 0, rows - 1);
      const int32_t a = plane[ya * stride + x0 + x], b = plane[yb * stride + x0 + x];
      out[y * 16 + x] = frac ? ((8 - frac) * a + frac * b + 4) >> 3 : a;
    }
}

}  // namespace

int32_t list_probe_stage(avce_picture_encoder* pe, int32_t first_mb) {
  if (pe->slice_type == 2) return pcm_slice_stage(pe, first_mb);
  wp_setup(pe);
  RbspWriter w;
  write_slice_header(w, pe, first_mb);
  const bool bslice = pe->slice_type == 1;
  const bool explicit_wp = (pe->slice_type == 0 && pe->pps.weighted_pred_flag) ||
                           (bslice && pe->pps.weighted_bipred_idc == 1);
  const bool implicit_wp = bslice && pe->pps.weighted_bipred_idc == 2;
  const avce_wp_params& wp = pe->wp;
  avce_ref_picture* cur = pe->recon;
  const int32_t cols = pe->width_mbs * 4;
  for (int32_t addr = first_mb; addr < pe->mb_count; ++addr) {
    w.ue(0);  // mb_skip_run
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
      const int32_t max = field_mb ? 2 * pe->ref_count[l] - 1 : pe->ref_count[l] - 1;
      if (sent) te(w, uint32_t(idx[l]), uint32_t(max));
    }
    for (int l = 0; l < 2; ++l)
      if (uses[l]) {
        w.se(0);
        w.se(0);
      }
    w.ue(0);  // coded_block_pattern 0
    const Place lp = luma_place(pe, addr, field_mb);
    const int comps = pe->chroma_format_idc ? 3 : 1;
    for (int c = 0; c < comps; ++c) {
      int32_t p[2][256];
      for (int l = 0; l < 2; ++l)
        if (uses[l]) predict(p[l], pe, ref[l], c, lp);
      const int32_t wdt = c ? pe->mb_width_c : 16, hgt = c ? pe->mb_height_c : 16;
      const int32_t denom = c ? wp.chroma_log2_weight_denom : wp.luma_log2_weight_denom;
      int32_t wt[2] = {1, 1}, of[2] = {0, 0}, logwd = 0;
      bool weighted = false;
      if (explicit_wp) {
        weighted = true;
        logwd = denom;
        for (int l = 0; l < 2; ++l)
          if (uses[l]) {
            const int32_t i = field_mb ? idx[l] >> 1 : idx[l];
            wt[l] = wp.weight[l][i][c];
            of[l] = wp.offset[l][i][c];
          }
      } else if (implicit_wp && uses[0] && uses[1]) {
        weighted = true;
        logwd = 5;
        wt[0] = wp.pair[idx[0]][idx[1]][c][0];
        wt[1] = wp.pair[idx[0]][idx[1]][c][1];
      }
      const int32_t x0 = c ? lp.x / 16 * wdt : lp.x;
      const int32_t row0 =
          c ? (lp.step == 2 ? lp.row / 32 * 2 * hgt + lp.row % 2 : lp.row / 16 * hgt) : lp.row;
      for (int32_t y = 0; y < hgt; ++y)
        for (int32_t x = 0; x < wdt; ++x) {
          const int32_t k = y * 16 + x;
          int32_t v;
          if (uses[0] && uses[1]) {
            v = weighted
                    ? clip1(((p[0][k] * wt[0] + p[1][k] * wt[1] + (1 << logwd)) >> (logwd + 1)) +
                            ((of[0] + of[1] + 1) >> 1))
                    : (p[0][k] + p[1][k] + 1) >> 1;
          } else {
            const int l = uses[0] ? 0 : 1;
            if (!weighted)
              v = p[l][k];
            else if (logwd >= 1)
              v = clip1(((p[l][k] * wt[l] + (1 << (logwd - 1))) >> logwd) + of[l]);
            else
              v = clip1(p[l][k] * wt[l] + of[l]);
          }
          pe->rec_planes[c][(row0 + y * lp.step) * pe->rec_strides[c] + x0 + x] = uint8_t(v);
        }
    }
    // Co-located motion as a coder would leave it.
    const int32_t brow =
        pe->mbaff ? (addr / 2 / pe->width_mbs * 2 + addr % 2) * 4 : addr / pe->width_mbs * 4;
    const int32_t bcol = (pe->mbaff ? addr / 2 : addr) % pe->width_mbs * 4;
    for (int32_t by = 0; by < 4; ++by)
      for (int32_t bx = 0; bx < 4; ++bx) {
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
  avce_slice_output* out = avce_slice_output_add(pe, int32_t(bytes.size()));
  if (!out) return -2;
  std::memcpy(out->part[0].bw.buffer, bytes.data(), bytes.size());
  out->part[0].bw.byte_pos = int32_t(bytes.size());
  pe->mbs_coded = pe->mb_count;
  return -1;
}

}  // namespace avce_test
