/*
 * Decides for each axis whether it is resampled by area, linearly, by a bank filter or by the
 * family 7 kernels. The horizontal and vertical choosers run one after the other on one record,
 * and an axis whose family or scale fits no filter stays on the area path with no bank set. A step
 * of 65536 (1:1) becomes width index 16, and that index picks both the bank row set and the
 * half-width. Either axis can raise the shared overshoot flag, and neither clears it.
 */
#include "filter_choice.h"

#include <algorithm>

namespace warp {
namespace {

struct Pick {
  map_row_choice rows;
  int32_t half;  // ml, mc, or n
};

// Expects wl from 16 to 127, since wider kernels have already gone to the area path. The half m
// stands for 2(m + 1) taps: family 1 at wl 40 gives 40 >> 4 = 2, so 6 taps. No branch exceeds 7,
// the most that 16 taps hold.
Pick luma(int family, int32_t wl) {
  switch (family) {
    case 1:
      return {{kBankA, wl}, wl >> 4};
    case 2:
      if (wl <= 16) return {{kBankD, 16}, 1};
      if (wl < 64) return {{kBankD, wl}, wl >> 3};
      return {{kBankB, wl}, wl >> 4};
    case 3:
      return {{kBankB, wl}, wl >> 4};
    case 4:
      if (wl <= 16) return {{kBankC, 16}, 1};
      if (wl < 64) return {{kBankC, wl}, (wl - 1) >> 3};
      return {{kBankB, wl}, wl >> 4};
    default:  // 5
      if (wl <= 16) return {{kBankE, 16}, 2};
      if (wl < 43) {
        const int32_t half = wl <= 21 ? 3 : wl <= 26 ? 4 : wl <= 32 ? 5 : wl <= 37 ? 6 : 7;
        return {{kBankE, wl}, half};
      }
      if (wl < 64) return {{kBankC, wl}, (wl - 1) >> 3};
      return {{kBankB, wl}, wl >> 4};
  }
}

Pick chroma(int family, int32_t wc) {
  switch (family) {
    case 1:
      return {{kBankA, wc}, wc >> 4};
    case 2:
      if (wc <= 16) return {{kBankD, 16}, 1};
      if (wc < 32) return {{kBankD, wc}, wc >> 3};
      return {{kBankB, wc}, wc >> 4};
    case 3:
      return {{kBankB, wc}, wc >> 4};
    case 4:
      if (wc <= 16) return {{kBankC, 16}, 1};
      if (wc < 32) return {{kBankC, wc}, (wc - 1) >> 3};
      return {{kBankB, wc}, wc >> 4};
    default:  // 5
      if (wc < 32) return {{kBankC, std::max(wc, 16)}, (wc - 1) >> 3};
      return {{kBankB, wc}, wc >> 4};
  }
}

// The half counts source rows here, 2n in all: family 2 at wv 24 gives (24 >> 3) + 1 = 4, hence 8
// rows. Magnification or a negative widening can bring wv below 16, which is why narrow kernels
// are pinned to width 16, the first row set of a bank.
Pick vertical(int family, int32_t wv) {
  const bool narrow = wv <= 16;
  switch (family) {
    case 1:
      return {{kBankA, wv}, (wv >> 4) + 1};
    case 2:
      if (narrow) return {{kBankD, 16}, 2};
      if (wv < 64) return {{kBankD, wv}, (wv >> 3) + 1};
      return {{kBankB, wv}, (wv >> 4) + 1};
    case 3:
      if (narrow) return {{kBankB, 16}, 1};
      return {{kBankB, wv}, (wv >> 4) + 1};
    case 4:
      if (narrow) return {{kBankC, 16}, 2};
      if (wv < 64) return {{kBankC, wv}, ((wv - 1) >> 3) + 1};
      return {{kBankB, wv}, (wv >> 4) + 1};
    default:  // 5
      if (narrow) return {{kBankE, 16}, 3};
      if (wv < 43) {
        const int32_t n = wv <= 21 ? 4 : wv <= 26 ? 5 : wv <= 32 ? 6 : wv <= 37 ? 7 : 8;
        return {{kBankE, wv}, n};
      }
      if (wv < 64) return {{kBankC, wv}, (wv >> 3) + 1};
      return {{kBankB, wv}, (wv >> 4) + 1};
  }
}

// Rows of banks A and B have no negative taps.
bool overshoots(const map_row_choice& r) {
  return r.bank == kBankC || r.bank == kBankD || r.bank == kBankE || r.bank == kBankF;
}

void chooseHorizontal(int32_t h_step, map_rectangle_flags flags, map_source_kind kind,
                      map_filter_choice& c) {
  const int family = map_h_family(flags);
  const bool rgbq = kind == map_source_kind::rgbq;
  const int32_t pair = rgbq ? 1 : 2;
  const int32_t wl = std::max(16, h_step >> 12);
  const int32_t k = rgbq ? 0 : map_chroma_widening(flags);
  // Chroma may be widened by k eighths but not past 22: wl 16 with k 3 gives 16 * 11 / 8 = 22.
  // From wl 23 on both widths agree, so wc does not fall as wl grows.
  const int32_t wc = wl <= 22 ? std::min(22, (wl * (8 + k)) >> 3) : wl;
  const int32_t W = rgbq ? wl : std::max(wl, wc);

  c.h_path = map_h_path::area;
  if (family >= 1 && family <= 5) {
    if (W >= 128) return;
    if (family == 1 && W <= 16) {
      c.h_path = map_h_path::linear;
      return;
    }
    c.h_path = map_h_path::filter;
    Pick l, ch;
    if (family == 3 && W <= 16) {
      l = ch = {{kBankB, 16}, 0};
    } else {
      l = luma(family, wl);
      ch = chroma(family, wc);
    }
    c.h_luma = l.rows;
    c.ml = l.half;
    if (!rgbq) {
      c.h_chroma = ch.rows;
      c.mc = ch.half;
    }
  } else if (family == 6 || family == 7) {
    if (h_step >= 65536) return;
    if (family == 7) {
      c.h_path = map_h_path::family7;
      c.h_position_offset = true;
      c.h_margin = 3 * pair;
      c.overshoot = true;
      return;
    }
    c.h_path = map_h_path::filter;
    c.h_luma = {kBankF, 16};
    c.ml = 3;
    if (!rgbq) {
      c.h_chroma = {kBankF, 16};
      c.mc = 3;
    }
  } else {
    return;
  }
  c.m = std::max(c.ml, c.mc);
  // mc counts chroma samples, which lie pair source pixels apart: ml 3 and mc 2 on 4:2:2 need
  // max(3, 4) = 4 pixels.
  c.h_margin = std::max(c.ml, c.mc * pair);
  c.h_position_offset = true;
  if (overshoots(c.h_luma) || overshoots(c.h_chroma)) c.overshoot = true;
}

void chooseVertical(int32_t v_step, map_rectangle_flags flags, map_filter_choice& c) {
  const int family = map_v_family(flags);
  // A 2:1 reduction gives 32, and widening -4 halves it: 32 * 4 / 8 = 16.
  const int32_t wv = ((8 + map_v_widening(flags)) * (v_step >> 12)) >> 3;
  c.v_path = map_v_path::area;
  if (family >= 1 && family <= 5) {
    if (wv >= 128) return;
    if (family == 1 && wv <= 16) {
      c.v_path = map_v_path::bilinear;
      return;
    }
    const Pick p = vertical(family, wv);
    c.v_path = map_v_path::filter;
    c.v_rows = p.rows;
    c.n = p.half;
  } else if (family == 6 || family == 7) {
    if (v_step > 65536) return;
    if (family == 7) {
      c.v_path = map_v_path::family7;
      c.overshoot = true;
      return;
    }
    c.v_path = map_v_path::filter;
    c.v_rows = {kBankF, 16};
    c.n = 4;
  } else {
    return;
  }
  if (overshoots(c.v_rows)) c.overshoot = true;
}

}  // namespace

map_filter_choice map_choose_filters(int32_t h_step, int32_t v_step, map_rectangle_flags flags,
                                     map_source_kind kind) {
  map_filter_choice c;
  chooseHorizontal(h_step, flags, kind, c);
  chooseVertical(v_step, flags, c);
  return c;
}

}  // namespace warp
