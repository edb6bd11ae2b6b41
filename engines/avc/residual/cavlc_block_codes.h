#pragma once
// One residual block in CAVLC: coeff_token by the neighbours' counts,
// trailing-one signs, levels with adaptive suffix lengths, total_zeros and
// run_before. Inline, so that each call site's block kind and component,
// mostly constants, fold into its own copy.
#include <cassert>
#include <cstdint>

#include "picture/picture_encoder.h"
#include "residual/cavlc.h"
#include "residual/cavlc_out.h"
#include "residual/cavlc_tables.h"
#include "residual/residual_coders.h"

// The luma 4x4 block's entry in the cache, by 4 x b8 + b.
inline constexpr uint8_t cavlc_luma_entry[16] = {
    avce_grid(0, 0), avce_grid(1, 0), avce_grid(0, 1), avce_grid(1, 1),
    avce_grid(2, 0), avce_grid(3, 0), avce_grid(2, 1), avce_grid(3, 1),
    avce_grid(0, 2), avce_grid(1, 2), avce_grid(0, 3), avce_grid(1, 3),
    avce_grid(2, 2), avce_grid(3, 2), avce_grid(2, 3), avce_grid(3, 3)};

// The luma or chroma 4x4 block's entry in its component's cache.
inline int32_t cavlc_cache_index(int32_t comp, int32_t b8, int32_t b) {
  if (comp == 0) return cavlc_luma_entry[4 * b8 + b];
  return avce_grid(b & 1, 2 * b8 + (b >> 1));
}

// The average of the available neighbour counts (0xFF: unavailable),
// without branches.
inline int32_t cavlc_nc(const uint8_t* entry) {
  const uint32_t a = entry[-1], b = entry[-6];
  const uint32_t has_a = a != 0xFF, has_b = b != 0xFF, both = has_a & has_b;
  return int32_t(((a & (0u - has_a)) + (b & (0u - has_b)) + both) >> both);
}

template <class B>
[[gnu::always_inline]] inline void cavlc_block_codes(avce_picture_encoder* pe, B& w, int32_t b,
                                                     int32_t comp, int32_t b8, int32_t code) {
  avce_macroblock& mb = pe->mb;
  const avce_coeffs* c = tq_mb_coeffs(&mb);
  const uint32_t* list;
  uint32_t count;
  int32_t max_coeff = code == 0 ? 16 : code;
  const bool chroma_dc = comp != 0 && code != 15;
  uint8_t* entry = nullptr;
  if (chroma_dc) {
    list = c->dc_list[comp];
    count = c->dc_count[comp];
  } else if (code == 0) {
    list = c->dc_list[0];
    count = c->dc_count[0];
    entry = &mb.nnz_cache[0][avce_grid(0, 0)];
  } else {
    const int32_t rec = comp == 0 ? 4 * b8 + b : 16 + 8 * b8 + 4 * (comp - 1) + b;
    list = tq_entries(c, rec);
    count = tq_count(c, rec);
    entry = &mb.nnz_cache[comp][cavlc_cache_index(comp, b8, b)];
  }
  const int32_t total = int32_t(count);
  if (comp == 0 && code == 16 && total) {
    const int32_t x = 2 * (b8 & 1) + (b & 1), y = 2 * (b8 >> 1) + (b >> 1);
    mb.cbf_cache[0][1 + y] |= uint8_t(1 << (x + 1));
  }

  // Trailing ones (up to three magnitude-1 levels at the end of the scan)
  // with their signs, and the zeros before the last level, in one pass.
  int32_t ones = 0, zeros = 0;
  uint32_t signs = 0;
  bool trailing = true;
  for (int32_t i = total - 1; i >= 0; --i) {
    const uint32_t e = list[i];
    zeros += int32_t(tq_entry_run(e));
    trailing = trailing && ones < 3 && tq_entry_magnitude(e) == 1;
    if (trailing) {
      signs = signs << 1 | (tq_entry_negative(e) ? 1 : 0);
      ++ones;
    }
  }
  avce_vlc token;
  if (chroma_dc) {
    token = pe->chroma_format_idc == 1 ? cavlc_coeff_token_dc420[total][ones]
                                       : cavlc_coeff_token_dc422[total][ones];
  } else {
    const int32_t nc = cavlc_nc(entry);
    // The intra 16x16 DC keeps no count of its own: the blocks that other
    // macroblocks read as neighbours are the AC blocks.
    if (code != 0) *entry = uint8_t(total);
    if (nc >= 8)
      token = {6, uint8_t(total == 0 ? 3 : (total - 1) << 2 | ones)};
    else
      token = cavlc_coeff_token[nc < 2 ? 0 : nc < 4 ? 1 : 2][total][ones];
  }
  if (total == 0) {
    w.vlc(token);
    return;
  }

  // coeff_token and the trailing-one signs in one write.
  w.put(uint32_t(token.code) << ones | signs, token.len + ones);

  int32_t suffix = total > 10 && ones < 3 ? 1 : 0;
  const bool high = pe->sps.profile_idc >= 100;
  for (int32_t i = total - ones - 1; i >= 0; --i) {
    uint32_t m = tq_entry_magnitude(list[i]);
    const uint32_t neg = tq_entry_negative(list[i]);
    const uint32_t level = m;
    if (i == total - ones - 1 && ones < 3) --m;
    assert(high || cavlc_level_prefix(m, neg, suffix) <= 15);
    (void)high;
    if (suffix == 0) {
      w.level0(m, neg);
      suffix = 1;
    } else {
      w.level(m, neg, suffix);
    }
    if (level > (3u << (suffix - 1)) && suffix < 6) ++suffix;
  }

  if (total < max_coeff) {
    if (chroma_dc)
      w.vlc(pe->chroma_format_idc == 1 ? cavlc_total_zeros_dc420[total - 1][zeros]
                                       : cavlc_total_zeros_dc422[total - 1][zeros]);
    else
      w.vlc(cavlc_total_zeros[total - 1][zeros]);
  }
  int32_t left = zeros;
  for (int32_t i = total - 1; i >= 1 && left > 0; --i) {
    const int32_t run = int32_t(tq_entry_run(list[i]));
    w.vlc(cavlc_run_before[(left < 7 ? left : 7) - 1][run]);
    left -= run;
  }
}
