#pragma once
// One residual block in CAVLC: coeff_token by the neighbours' counts,
// trailing-one signs, levels with adaptive suffix lengths, total_zeros and
// run_before. Inline, so that each call site's block kind, component and
// (where the caller unrolls) block index, mostly constants, fold into its
// own copy.
#include <cassert>
#include <cstdint>
#include <type_traits>

#include "picture/picture_encoder.h"
#include "residual/cavlc.h"
#include "residual/cavlc_out.h"
#include "residual/cavlc_tables.h"
#include "residual/residual_coders.h"

// The luma or chroma 4x4 block's column and row in its component's grid.
inline int32_t cavlc_block_x(int32_t comp, int32_t b8, int32_t b) {
  return comp == 0 ? 2 * (b8 & 1) + (b & 1) : (b & 1);
}
inline int32_t cavlc_block_y(int32_t comp, int32_t b8, int32_t b) {
  return comp == 0 ? 2 * (b8 >> 1) + (b >> 1) : 2 * b8 + (b >> 1);
}

// The luma or chroma 4x4 block's entry in its component's cache.
inline int32_t cavlc_cache_index(int32_t comp, int32_t b8, int32_t b) {
  return avce_grid(cavlc_block_x(comp, b8, b), cavlc_block_y(comp, b8, b));
}

// The coeff_token column (0: 0 <= nC < 2, 1: nC < 4, 2: nC < 8, 3: the
// fixed-length code) by the sum of the left and upper counts, 0..16 each
// or 0xFF for an unavailable neighbour: a sum below 255 has both, 255..271
// one (nC its count), 510 neither. nC is the average of the available
// counts, rounded up. Each entry is where the column starts in
// cavlc_coeff_token read as one flat array (column x 17 x 4).
struct cavlc_column_table {
  uint8_t at[511];
};
inline constexpr cavlc_column_table cavlc_token_offsets = [] {
  cavlc_column_table t{};
  for (int32_t s = 0; s < 511; ++s) {
    const int32_t nc = s < 255 ? (s + 1) >> 1 : s < 510 ? s - 255 : 0;
    t.at[s] = uint8_t((nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3) * 17 * 4);
  }
  return t;
}();

inline uint32_t cavlc_token_offset(const uint8_t* entry) {
  const uint32_t a = entry[-1], b = entry[-6];
  assert((a <= 16 || a == 0xFF) && (b <= 16 || b == 0xFF));
  return cavlc_token_offsets.at[a + b];
}

// run_before by zerosLeft (1..15, those above 6 alike) and the run, each
// code as value << 8 | length; row 0 (no zeros left) is empty.
struct cavlc_run_table {
  uint16_t at[16][16];
};
inline const cavlc_run_table cavlc_run_codes = [] {
  cavlc_run_table t{};
  for (int32_t left = 1; left < 16; ++left)
    for (int32_t run = 0; run <= (left < 15 ? left : 14); ++run) {
      const avce_vlc v = cavlc_run_before[(left < 7 ? left : 7) - 1][run];
      t.at[left][run] = uint16_t(v.code << 8 | v.len);
    }
  return t;
}();

// The magnitude above which a level grows suffixLength n (1..6) by one:
// 3 << (n - 1), none at the longest.
struct cavlc_suffix_table {
  uint32_t above[7];
};
inline constexpr cavlc_suffix_table cavlc_suffix_growth = {{0, 3, 6, 12, 24, 48, UINT32_MAX}};

// Calls f with 0, 1, 2 and 3 as constants: a copy of the block body per
// index, with its grid position folded in.
template <class F>
[[gnu::always_inline]] inline void cavlc_each_of_four(F&& f) {
  f(std::integral_constant<int32_t, 0>{});
  f(std::integral_constant<int32_t, 1>{});
  f(std::integral_constant<int32_t, 2>{});
  f(std::integral_constant<int32_t, 3>{});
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
  const int32_t x = cavlc_block_x(comp, b8, b), y = cavlc_block_y(comp, b8, b);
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
    entry = &mb.nnz_cache[comp][avce_grid(x, y)];
  }
  const int32_t total = int32_t(count);
  if (comp == 0 && code == 16) mb.cbf_cache[0][1 + y] |= uint8_t(uint32_t(total != 0) << (x + 1));

  // The coeff_token row of the block's total, one entry per count of
  // trailing ones.
  const avce_vlc* tokens;
  if (chroma_dc) {
    tokens = pe->chroma_format_idc == 1 ? cavlc_coeff_token_dc420[total]
                                        : cavlc_coeff_token_dc422[total];
  } else {
    const uint32_t column = cavlc_token_offset(entry);
    // The intra 16x16 DC keeps no count of its own: the blocks that other
    // macroblocks read as neighbours are the AC blocks.
    if (code != 0) *entry = uint8_t(total);
    tokens = &(&cavlc_coeff_token[0][0][0])[column + 4 * uint32_t(total)];
  }
  if (total == 0) {
    w.vlc(tokens[0]);
    return;
  }

  // The trailing ones (up to three magnitude-1 levels at the end of the
  // scan) with their signs. The zeros before the last level are summed
  // over these entries and then over the levels'. Whether an entry is a
  // trailing one is data the predictor cannot learn, so the three are
  // found with masks, not branches: the words read below a short list lie
  // inside the coefficient area (a count or the lists before it) and are
  // masked off by the count.
  const uint32_t* last = list + total - 1;
  const uint32_t e0 = last[0], e1 = last[-1], e2 = last[-2];
  const uint32_t o0 = uint32_t(tq_entry_magnitude(e0) == 1);
  const uint32_t o1 = o0 & uint32_t(total > 1) & uint32_t(tq_entry_magnitude(e1) == 1);
  const uint32_t o2 = o1 & uint32_t(total > 2) & uint32_t(tq_entry_magnitude(e2) == 1);
  const int32_t ones = int32_t(o0 + o1 + o2);
  // The signs of the trailing ones, the last level's first.
  const uint32_t signs = ((tq_entry_negative(e0) & 1) << 2 | (tq_entry_negative(e1) & 1) << 1 |
                          (tq_entry_negative(e2) & 1)) >>
                         (3 - ones);
  int32_t zeros = int32_t((tq_entry_run(e0) & (0 - o0)) + (tq_entry_run(e1) & (0 - o1)) +
                          (tq_entry_run(e2) & (0 - o2)));
  const avce_vlc token = tokens[ones];

  // coeff_token and the trailing-one signs in one write.
  w.put(uint32_t(token.code) << ones | signs, token.len + ones);

  const bool high = pe->sps.profile_idc >= 100;
  (void)high;
  int32_t i = total - ones - 1;
  if (i >= 0) {
    // The first level after fewer than three trailing ones cannot be of
    // magnitude 1 and goes out less one; from the second level on the
    // suffix length is at least 1.
    int32_t suffix = total > 10 && ones < 3 ? 1 : 0;
    const uint32_t level = tq_entry_magnitude(list[i]);
    const uint32_t neg = tq_entry_negative(list[i]);
    zeros += int32_t(tq_entry_run(list[i]));
    const uint32_t m = ones < 3 ? level - 1 : level;
    assert(high || cavlc_level_prefix(m, neg, suffix) <= 15);
    if (suffix == 0) {
      w.level0(m, neg);
      suffix = 1;
    } else {
      w.level(m, neg, suffix);
    }
    // The suffix grows by the level, which the predictor cannot know: a
    // compare against the length's threshold added in, not a branch.
    suffix += int32_t(level > cavlc_suffix_growth.above[suffix]);
    for (--i; i >= 0; --i) {
      const uint32_t mi = tq_entry_magnitude(list[i]);
      const uint32_t ni = tq_entry_negative(list[i]);
      zeros += int32_t(tq_entry_run(list[i]));
      assert(high || cavlc_level_prefix(mi, ni, suffix) <= 15);
      w.level(mi, ni, suffix);
      suffix += int32_t(mi > cavlc_suffix_growth.above[suffix]);
    }
  }

  // total_zeros and the run_before codes, at most 30 bits together (25 of
  // them runs), in one write.
  avce_vlc tz{0, 0};
  if (total < max_coeff) {
    if (chroma_dc)
      tz = pe->chroma_format_idc == 1 ? cavlc_total_zeros_dc420[total - 1][zeros]
                                      : cavlc_total_zeros_dc422[total - 1][zeros];
    else
      tz = cavlc_total_zeros[total - 1][zeros];
  }
  uint32_t tail = tz.code;
  int32_t tail_len = tz.len;
  // From the last entry down to the second, while zeros are left.
  // The table row stands for the zeros left: row 0 is none.
  if (zeros > 0 && total > 1) {
    const uint16_t* row = cavlc_run_codes.at[zeros];
    const uint32_t* e = list + total - 1;
    do {
      const uint32_t run = tq_entry_run(*e);
      const uint32_t v = row[run];
      const int32_t len = int32_t(v & 0xFF);
      tail = tail << len | v >> 8;
      tail_len += len;
      row -= 16 * run;
    } while (row != cavlc_run_codes.at[0] && --e != list);
  }
  assert(tail_len <= 32);
  if (tail_len) w.put(tail, tail_len);
}
