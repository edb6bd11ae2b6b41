// The neighbour caches of the macroblock record, from the neighbouring
// macroblocks' records and the picture maps.
#include <cstring>

#include "decision/neighbour_locate.h"
#include "decision/neighbours.h"
#include "picture/picture_encoder.h"
#include "support/copy_bytes.h"

namespace {

// The neutral head of a missing neighbour: no cbp, skipped, no 8x8
// transform, chroma mode 0, luma DC coded; shape and chroma DC flags 0 so
// that nothing of the previous macroblock shows through.
constexpr uint8_t kMissingHead[8] = {0, 0, 1, 0, 0, 1, 0, 0};

inline bool intra_usable(const avce_picture_encoder* pe, const avce_mb_info* mb) {
  return !pe->pps.constrained_intra_pred_flag || avce_mb_is_intra(*mb);
}

// Motion of a neighbouring block, converted between frame and field units
// when its macroblock's kind differs from the current one's.
[[gnu::always_inline]] inline void load_motion(avce_picture_encoder* pe, int32_t lists,
                                               const avce_nb_loc& n, int32_t col,
                                               int8_t* ref_out[2], int16_t* mv_out[2],
                                               int16_t* mvd_out[2]) {
  const avce_mb_maps& m = pe->mb_ctx.maps;
  const int32_t i = (n.map_row + (n.y >> 2)) * m.stride + n.map_col + col;
  const int32_t scale = pe->mbaff ? int32_t(n.mb->field != 0) - int32_t(pe->mb.field != 0) : 0;
  for (int32_t l = 0; l < lists; ++l) {
    int32_t ref = m.ref_idx[l][i], mvy = m.mv[l][i][1];
    if (scale > 0) {  // a field neighbour seen from a frame macroblock
      ref >>= 1;
      mvy *= 2;
    } else if (scale < 0) {  // a frame neighbour seen from a field macroblock
      ref *= 2;
      mvy /= 2;
    }
    *ref_out[l] = int8_t(ref);
    mv_out[l][0] = m.mv[l][i][0];
    mv_out[l][1] = int16_t(mvy);
    if (mvd_out[l]) {
      int32_t dy = m.mvd[l][i][1];
      if (scale > 0) dy *= 2;
      if (scale < 0) dy /= 2;
      mvd_out[l][0] = m.mvd[l][i][0];
      mvd_out[l][1] = int16_t(dy);
    }
  }
}

template <bool kMbaff, bool cabac>
[[gnu::always_inline]] inline void load_entry(avce_picture_encoder* pe, int32_t lists,
                                              const avce_nb_loc& n, int32_t col, int32_t e) {
  avce_macroblock& mb = pe->mb;
  if constexpr (!kMbaff) {  // every neighbour of the macroblock's own kind: plain copies
    const avce_mb_maps& m = pe->mb_ctx.maps;
    const int32_t i = (n.map_row + (n.y >> 2)) * m.stride + n.map_col + col;
    for (int32_t l = 0; l < lists; ++l) {
      mb.ref_idx_cache[l][e] = m.ref_idx[l][i];
      std::memcpy(mb.mv_cache[l][e], m.mv[l][i], sizeof(mb.mv_cache[l][e]));
      if (cabac) std::memcpy(mb.mvd_cache[l][e], m.mvd[l][i], sizeof(mb.mvd_cache[l][e]));
    }
    return;
  } else {
    int8_t* refs[2] = {&mb.ref_idx_cache[0][e], &mb.ref_idx_cache[1][e]};
    int16_t* mvs[2] = {mb.mv_cache[0][e], mb.mv_cache[1][e]};
    int16_t* mvds[2] = {cabac ? mb.mvd_cache[0][e] : nullptr, cabac ? mb.mvd_cache[1][e] : nullptr};
    load_motion(pe, lists, n, col, refs, mvs, mvds);
  }
}

// The entries above and left of the macroblock in a cache grid.
template <typename T>
inline void set_edge(T* grid, int32_t v) {
  std::memset(grid + 1, v, 4);
  grid[6] = grid[12] = grid[18] = grid[24] = T(v);
}

uint8_t nnz_at(const avce_picture_encoder* pe, int32_t plane, const avce_nb_loc& n, int32_t col) {
  const avce_mb_maps& m = pe->mb_ctx.maps;
  return m.nnz[plane][(n.map_row + (n.y >> 2)) * m.stride + n.map_col + col];
}

// One body per frame kind, entropy coder and list count, so that the
// per-entry tests on them fold away.
template <bool mbaff, bool cabac, int32_t lists>
void load(avce_picture_encoder* pe) {
  avce_macroblock& mb = pe->mb;
  const int32_t hc = pe->mb_height_c, wc = pe->mb_width_c;
  const int32_t crows = hc / 4, ccols = wc / 4;
  const int32_t planes = pe->chroma_format_idc ? 3 : 1;

  // Defaults.
  static const uint8_t kAvail[8] = {0x1E, 0x1E, 0x1E, 0x1E, 0x00, 0x1E, 0x1E, 0x1E};
  std::memcpy(mb.intra_avail, kAvail, 8);
  set_edge(mb.intra4x4_mode_cache, -1);
  if (lists > 0) {
    std::memset(mb.ref_idx_cache, -1, sizeof(mb.ref_idx_cache));
    avce_fill_bytes<sizeof(mb.mv_cache)>(mb.mv_cache, 0);
    std::memset(mb.left_d_ref, -1, sizeof(mb.left_d_ref));
    std::memset(mb.left_d_mv, 0, sizeof(mb.left_d_mv));
  }
  if (!cabac) {
    for (auto& p : mb.nnz_cache) set_edge(p, 0xFF);
  } else {
    if (lists > 0) {
      avce_fill_bytes<sizeof(mb.mvd_cache)>(mb.mvd_cache, 0);
      std::memset(mb.cabac_nb, 0, 4);
    }
    mb.cabac_nb[4] = 6;
    mb.cabac_nb[5] = 1;
    mb.cabac_nb[6] = 1;
  }
  std::memcpy(mb.nb_a_head, kMissingHead, 8);
  std::memcpy(mb.nb_b_head, kMissingHead, 8);

  avce_nb_loc a, b, c, d;
  if constexpr (mbaff) {
    a = avce_locate_neighbour(pe, -1, 0, 16, 16);
    b = avce_locate_neighbour(pe, 0, -1, 16, 16);
    c = avce_locate_neighbour(pe, 16, -1, 16, 16);
    d = avce_locate_neighbour(pe, -1, -1, 16, 16);
  } else {  // the macroblocks beside and above, at their first or last row
    const avce_mb_context& x = pe->mb_ctx;
    const int32_t mx = x.blk_x >> 2, my = x.blk_y >> 2;
    a = avce_nb_at(x.left, mx - 1, my, 0);
    b = avce_nb_at(x.top, mx, my - 1, 15);
    c = avce_nb_at(x.top_right, mx + 1, my - 1, 15);
    d = avce_nb_at(x.top_left, mx - 1, my - 1, 15);
  }
  mb.nb_info[0] = a.mb;
  mb.nb_info[1] = b.mb;
  mb.nb_info[2] = c.mb;
  mb.nb_info[3] = d.mb;
  // Outside MBAFF frames every location left of the macroblock lies in the
  // left macroblock and every one above in the upper macroblock, at the
  // row asked for: only MBAFF frames need the lookup per row.
  const auto left = [&](int32_t yn, int32_t max_w, int32_t max_h) {
    return mbaff ? avce_locate_neighbour(pe, -1, yn, max_w, max_h)
                 : avce_nb_loc{a.mb, a.map_row, a.map_col, yn};
  };

  // Left neighbours, row by row: in MBAFF frames the rows may come from
  // both macroblocks of the left pair.
  if (a.mb) {
    for (int32_t r = 0; r < 4; ++r) {
      const avce_nb_loc n = left(4 * r, 16, 16);
      const int32_t e = 6 + 6 * r;
      if (intra_usable(pe, n.mb)) mb.intra4x4_mode_cache[e] = n.mb->intra_modes[4 * (n.y >> 2) + 3];
      // The left samples of a row may lie in both macroblocks of a field
      // pair beside a frame macroblock: all of them must be usable.
      bool samples = true;
      for (int32_t k = 0; k < (mbaff ? 4 : 1); ++k)
        samples = samples && intra_usable(pe, left(4 * r + k, 16, 16).mb);
      if (samples) mb.intra_avail[r] |= 1;
      if (lists > 0) load_entry<mbaff, cabac>(pe, lists, n, 3, e);
      if (!cabac) mb.nnz_cache[0][e] = nnz_at(pe, 0, n, 3);
      if (cabac) {
        const int bit = (n.mb->cbf_mask[0] >> (4 * (n.y >> 2) + 3)) & 1;
        mb.cbf_cache[0][1 + r] = uint8_t((mb.cbf_cache[0][1 + r] & ~1) | bit);
      }
      if (r > 0) {  // the above-left neighbour of the left-column block
        const avce_nb_loc nd = left(4 * r - 1, 16, 16);
        if (intra_usable(pe, nd.mb)) mb.intra_avail[4 + r] |= 1;
        if constexpr (lists > 0 && !mbaff) {
          // The left macroblock's block of the row above, whose motion the
          // row above just loaded into the cache.
          for (int32_t l = 0; l < lists; ++l) {
            mb.left_d_ref[l][r] = mb.ref_idx_cache[l][e - 6];
            std::memcpy(mb.left_d_mv[l][r], mb.mv_cache[l][e - 6], sizeof(mb.left_d_mv[l][r]));
          }
        } else if constexpr (lists > 0) {
          int8_t* refs[2] = {&mb.left_d_ref[0][r], &mb.left_d_ref[1][r]};
          int16_t* mvs[2] = {mb.left_d_mv[0][r], mb.left_d_mv[1][r]};
          int16_t* none[2] = {nullptr, nullptr};
          load_motion(pe, lists, nd, 3, refs, mvs, none);
        }
      }
    }
    for (int32_t p = 1; p < planes; ++p)
      for (int32_t r = 0; r < crows; ++r) {
        const avce_nb_loc n = left(4 * r, wc, hc);
        if (!cabac) mb.nnz_cache[p][6 + 6 * r] = nnz_at(pe, p, n, ccols - 1);
        if (cabac) {
          const int bit = (n.mb->cbf_mask[p] >> (4 * (n.y >> 2) + ccols - 1)) & 1;
          mb.cbf_cache[p][1 + r] = uint8_t((mb.cbf_cache[p][1 + r] & ~1) | bit);
        }
      }
    if (cabac) {
      const avce_nb_loc a2 = left(8, 16, 16);
      const int32_t q0 = a.y >= 8 ? 3 : 1, q2 = a2.y >= 8 ? 3 : 1;
      mb.cabac_nb[0] = a.mb->sub_mb_code[q0];
      mb.cabac_nb[2] = a2.mb->sub_mb_code[q2];
      mb.cabac_nb[5] = (a.mb->cbp >> q0) & 1;
      mb.cabac_nb[6] = (a2.mb->cbp >> q2) & 1;
    }
    std::memcpy(mb.nb_a_head, a.mb, 8);
  }
  if (c.mb) {
    if (lists > 0) load_entry<mbaff, cabac>(pe, lists, c, 0, 5);
    if (intra_usable(pe, c.mb)) mb.intra_avail[4] |= 0x20;
  }
  if (d.mb) {
    if (lists > 0) load_entry<mbaff, cabac>(pe, lists, d, 3, 0);
    if (intra_usable(pe, d.mb)) mb.intra_avail[4] |= 0x01;
  }
  if (b.mb) {
    const int32_t row = b.y >> 2;
    if (intra_usable(pe, b.mb)) {
      mb.intra_avail[4] |= 0x1E;
      for (int32_t x = 0; x < 4; ++x)
        mb.intra4x4_mode_cache[1 + x] = b.mb->intra_modes[4 * row + x];
    }
    if (!cabac) {
      for (int32_t x = 0; x < 4; ++x) mb.nnz_cache[0][1 + x] = nnz_at(pe, 0, b, x);
      for (int32_t p = 1; p < planes; ++p) {
        const avce_nb_loc n = mbaff ? avce_locate_neighbour(pe, 0, -1, wc, hc)
                                    : avce_nb_loc{b.mb, b.map_row, b.map_col, hc - 1};
        for (int32_t x = 0; x < ccols; ++x) mb.nnz_cache[p][1 + x] = nnz_at(pe, p, n, x);
      }
    } else {
      mb.cabac_nb[1] = b.mb->sub_mb_code[2];
      mb.cabac_nb[3] = b.mb->sub_mb_code[3];
      mb.cabac_nb[4] = (b.mb->cbp >> 1) & 6;
      mb.cbf_cache[0][0] = uint8_t(((b.mb->cbf_mask[0] >> (4 * row)) & 15) << 1);
      for (int32_t p = 1; p < planes; ++p) {
        const avce_nb_loc n = mbaff ? avce_locate_neighbour(pe, 0, -1, wc, hc)
                                    : avce_nb_loc{b.mb, b.map_row, b.map_col, hc - 1};
        mb.cbf_cache[p][0] = uint8_t(((n.mb->cbf_mask[p] >> (4 * (n.y >> 2))) & 15) << 1);
      }
    }
    if constexpr (lists > 0 && !mbaff) {
      // The row above in one piece: its four entries are side by side in
      // the maps and in the caches.
      const avce_mb_maps& m = pe->mb_ctx.maps;
      const int32_t i = (b.map_row + row) * m.stride + b.map_col;
      for (int32_t l = 0; l < lists; ++l) {
        std::memcpy(&mb.ref_idx_cache[l][1], &m.ref_idx[l][i], 4);
        std::memcpy(mb.mv_cache[l][1], m.mv[l][i], 16);
        if (cabac) std::memcpy(mb.mvd_cache[l][1], m.mvd[l][i], 16);
      }
    } else if constexpr (lists > 0) {
      for (int32_t x = 0; x < 4; ++x) load_entry<mbaff, cabac>(pe, lists, b, x, 1 + x);
    }
    std::memcpy(mb.nb_b_head, b.mb, 8);
  }
}

template <bool mbaff, bool cabac>
void load_lists(avce_picture_encoder* pe, int32_t lists) {
  if (lists == 0)
    load<mbaff, cabac, 0>(pe);
  else if (lists == 1)
    load<mbaff, cabac, 1>(pe);
  else
    load<mbaff, cabac, 2>(pe);
}

}  // namespace

void md_load_neighbours(avce_picture_encoder* pe, int32_t lists) {
  const bool cabac = pe->pps.entropy_coding_mode_flag != 0;
  if (pe->mbaff) {
    if (cabac)
      load_lists<true, true>(pe, lists);
    else
      load_lists<true, false>(pe, lists);
  } else if (cabac) {
    load_lists<false, true>(pe, lists);
  } else {
    load_lists<false, false>(pe, lists);
  }
}
