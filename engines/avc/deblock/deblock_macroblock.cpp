// The edges of one macroblock in the standard's order: vertical edges left
// to right, then horizontal edges top to bottom, each for luma, Cb and Cr.
#include "deblock/deblock.h"
#include "deblock/deblock_kernels.h"

namespace {

inline int avg(int a, int b) { return (a + b + 1) >> 1; }

struct EdgeQp {
  int32_t y, cb, cr;
};

EdgeQp edge_qp(const deblock_context* c, const avce_mb_info& p) {
  return {avg(c->qp[0], p.qp_y), avg(c->qp[1], p.qp_cb), avg(c->qp[2], p.qp_cr)};
}

// The strong chroma filter over half the chroma height of a mixed edge.
void chroma_strong_half(const deblock_context* c, int32_t qp, uint8_t* q, int32_t stride) {
  const int32_t a = qp + c->offset_a, b = qp + c->offset_b;
  if (a < 16 || b < 16) return;
  const int alpha = c->t.chroma_alpha[a], beta = c->t.chroma_beta[b];
  for (int r = 0; r < c->chroma_h / 2; ++r)
    deblock_chroma_line_intra(q + r * stride, 1, alpha, beta);
}

bool has_chroma(const deblock_context* c) { return c->chroma_format != 0; }

// A vertical MB edge between frame and field macroblocks: two passes.
void left_mixed_edge(deblock_context* c, bool cur_intra) {
  const avce_mb_info* pair = c->mbs + c->left;  // top of the left pair
  for (int pass = 0; pass < 2; ++pass) {
    const avce_mb_info& left = pair[pass];
    const EdgeQp qp = edge_qp(c, left);
    uint8_t *y, *cb, *cr;
    int32_t sy, scb, scr;
    if (!c->field_mb) {
      // Frame macroblock: even rows against the top field, odd rows against
      // the bottom field.
      y = c->y + pass * c->stride_y;
      cb = c->cb + pass * c->stride_cb;
      cr = c->cr + pass * c->stride_cr;
      sy = 2 * c->stride_y, scb = 2 * c->stride_cb, scr = 2 * c->stride_cr;
    } else {
      // Field macroblock: its first eight rows against the top frame
      // macroblock, the next eight against the bottom one.
      y = c->y + pass * 8 * c->stride_y;
      cb = c->cb + pass * (c->chroma_h / 2) * c->stride_cb;
      cr = c->cr + pass * (c->chroma_h / 2) * c->stride_cr;
      sy = c->stride_y, scb = c->stride_cb, scr = c->stride_cr;
    }
    if (cur_intra || avce_mb_is_intra(left)) {
      filter_luma_v_bs4_rows(c, qp.y, y, sy);
      if (has_chroma(c)) {
        chroma_strong_half(c, qp.cb, cb, scb);
        chroma_strong_half(c, qp.cr, cr, scr);
      }
      continue;
    }
    const uint32_t sum = c->field_mb ? bs_left_mixed_field(c, left.coded_mask, 8 * pass)
                                     : bs_left_mixed_frame(c, left.coded_mask);
    if (!sum) continue;
    filter_luma_v_mixed(c, qp.y, y, sy);
    if (has_chroma(c)) {
      filter_chroma_v_mixed(c, qp.cb, cb, scb);
      filter_chroma_v_mixed(c, qp.cr, cr, scr);
    }
  }
}

}  // namespace

void deblock_macroblock(deblock_context* c, int32_t mbaff, uint8_t mb_type, uint32_t inner_mask) {
  const bool intra = (mb_type & 0xC0) != 0;
  const int cf = c->chroma_format;
  const int8_t* chroma_edge = deblock_chroma_edges[cf];

  // The four vertical luma edges go through one kernel at the end of step
  // 2, the other planes edge by edge (planes do not meet).
  deblock_v_edge luma_v[4] = {};

  // 1. Left MB edge.
  if (c->left >= 0) {
    const avce_mb_info* left_top = c->mbs + c->left;
    if (mbaff && (left_top->field != 0) != (c->field_mb != 0)) {
      left_mixed_edge(c, intra);
    } else {
      const avce_mb_info& left = mbaff ? left_top[c->mb_y & 1] : *left_top;
      const EdgeQp qp = edge_qp(c, left);
      if (intra || avce_mb_is_intra(left)) {
        luma_v_edge_bs4(c, qp.y, &luma_v[0]);
        if (has_chroma(c)) {
          filter_chroma2_v_bs4(c, qp.cb, qp.cr, c->cb, c->cr, c->stride_cb, c->stride_cr);
        }
      } else if (bs_left_edge(c, &left)) {
        luma_v_edge(c, qp.y, &luma_v[0]);
        if (has_chroma(c)) {
          filter_chroma2_v(c, qp.cb, qp.cr, c->cb, c->cr, c->stride_cb, c->stride_cr);
        }
      }
    }
  }

  // A macroblock of one motion and no coefficients has no inner edge to
  // filter.
  const bool inner = intra || !c->uniform_motion || c->cur->coded_mask != 0;

  // 2. Inner vertical edges.
  for (int k = 1; k < 4 && inner; ++k) {
    const bool luma = (inner_mask >> (8 * k)) & 0xFF;
    const int ce = chroma_edge[k];
    if (!luma && ce < 0) continue;
    if (intra) {
      if (luma) luma_v_edge_bs3(c, c->qp[0], &luma_v[k]);
      if (ce >= 0) {
        filter_chroma2_v_bs3(c, c->qp[1], c->qp[2], c->cb + 4 * ce, c->cr + 4 * ce, c->stride_cb,
                             c->stride_cr);
      }
    } else if (bs_inner_vertical_edge(c, k)) {
      if (luma) luma_v_edge(c, c->qp[0], &luma_v[k]);
      if (ce >= 0) {
        filter_chroma2_v(c, c->qp[1], c->qp[2], c->cb + 4 * ce, c->cr + 4 * ce, c->stride_cb,
                         c->stride_cr);
      }
    }
  }

  c->kernels->luma_v_mb(c->y, c->stride_y, luma_v);

  // 3. Top MB edge.
  if (c->above >= 0) {
    const avce_mb_info& above = c->mbs[c->above];
    // A frame macroblock under a field pair meets each field in turn.
    const bool two_fields = mbaff && !c->field_mb && above.field;
    const int m = two_fields ? 2 : 1;
    const int32_t sy = m * c->stride_y, scb = m * c->stride_cb, scr = m * c->stride_cr;
    EdgeQp qp = edge_qp(c, above);
    if (intra || avce_mb_is_intra(above)) {
      const bool frame_edge = mbaff ? (!c->field_mb && !above.field) : !c->field_picture;
      if (frame_edge) {
        filter_luma_h_bs4(c, qp.y, c->y, sy);
        if (has_chroma(c)) {
          filter_chroma2_h_bs4(c, qp.cb, qp.cr, c->cb, c->cr, scb, scr);
        }
      } else {
        filter_luma_h_bs3(c, qp.y, c->y, sy);
        if (has_chroma(c)) {
          filter_chroma2_h_bs3(c, qp.cb, qp.cr, c->cb, c->cr, scb, scr);
        }
      }
    } else if (mbaff ? bs_top_edge_mbaff(c, &above) : bs_top_edge(c, &above)) {
      filter_luma_h(c, qp.y, c->y, sy);
      if (has_chroma(c)) {
        filter_chroma2_h(c, qp.cb, qp.cr, c->cb, c->cr, scb, scr);
      }
    }
    if (two_fields) {
      const avce_mb_info& bottom = c->mbs[c->above + 1];
      qp = edge_qp(c, bottom);
      uint8_t* y = c->y + c->stride_y;
      uint8_t* cb = c->cb + c->stride_cb;
      uint8_t* cr = c->cr + c->stride_cr;
      if (intra || avce_mb_is_intra(bottom)) {
        filter_luma_h_bs3(c, qp.y, y, sy);
        if (has_chroma(c)) {
          filter_chroma2_h_bs3(c, qp.cb, qp.cr, cb, cr, scb, scr);
        }
      } else if (bs_top_edge_second_field(c, bottom.coded_mask)) {
        filter_luma_h(c, qp.y, y, sy);
        if (has_chroma(c)) {
          filter_chroma2_h(c, qp.cb, qp.cr, cb, cr, scb, scr);
        }
      }
    }
  }

  // 4. Inner horizontal edges.
  for (int k = 1; k < 4 && inner; ++k) {
    const bool luma = (inner_mask >> (8 * k)) & 0xFF;
    const int ce = chroma_edge[4 + k];
    if (!luma && ce < 0) continue;
    uint8_t* y = c->y + 4 * k * c->stride_y;
    uint8_t* cb = ce >= 0 ? c->cb + 4 * ce * c->stride_cb : nullptr;
    uint8_t* cr = ce >= 0 ? c->cr + 4 * ce * c->stride_cr : nullptr;
    if (intra) {
      if (luma) filter_luma_h_bs3(c, c->qp[0], y, c->stride_y);
      if (ce >= 0) {
        filter_chroma2_h_bs3(c, c->qp[1], c->qp[2], cb, cr, c->stride_cb, c->stride_cr);
      }
    } else if (bs_inner_horizontal_edge(c, k)) {
      if (luma) filter_luma_h(c, c->qp[0], y, c->stride_y);
      if (ce >= 0) {
        filter_chroma2_h(c, c->qp[1], c->qp[2], cb, cr, c->stride_cb, c->stride_cr);
      }
    }
  }
}
