#pragma once
// The unweighted predictions one macroblock's pre-analysis has fetched
// from the references' source pictures, kept by reference and vector with
// each 8x8 quadrant's SAD against the source macroblock. The inter shapes
// try the same few vectors over and over (a 16x8 or 8x16 half tries the
// vectors of the 8x8 blocks it covers, the 8x8 blocks and 16x16 their own),
// so each vector is fetched whole and measured once, and a shape's SAD is
// the sum of its quadrants' SADs, which equals the SAD of the shape
// fetched alone (a fetch's samples depend on their own positions only).
#include <cstdint>

#include "motion/mc_fetch.h"
#include "motion/subpel_sources.h"
#include "picture/reflist.h"

struct avce_picture_encoder;
struct mb_motion_cell;

// Where a shape's part reads its SAD in an entry's or a pair's sums: the
// quadrants in raster order, then the 16x8 halves (top, bottom), the 8x16
// halves (left, right) and the whole macroblock, each summed once when
// the prediction is measured.
enum : int32_t { pa_part_16x8 = 4, pa_part_8x16 = 6, pa_part_16x16 = 8, pa_parts = 9 };

struct pa_fetch_memo {
  // Looks up the set-up macroblock's search results and the references'
  // source pictures of the lists its picture uses, once for all its shapes.
  explicit pa_fetch_memo(const avce_picture_encoder* pe) { start(pe); }
  // Empty until start().
  pa_fetch_memo() = default;
  // Empties the memo for the next set-up macroblock. The source pictures
  // are looked up again only when its lists are not the last one's (the
  // macroblocks of a frame or field picture share theirs; an MBAFF frame's
  // switch between frame and field lists).
  void start(const avce_picture_encoder* pe);
  const avce_ref_lists* lists = nullptr;
  // By list and reference: the macroblock's cell of the search results
  // (avce_me::cell_of) and the reference's source luma.
  const mb_motion_cell* cell[2][avce_list_refs];
  avce_mc_luma source[2][avce_list_refs];
  // By list and reference, the start of each phase's pair of planes,
  // worked out with the source: a fetch read straight from the planes then
  // finds its pair with two loads.
  avce_subpel::quarter_origins origins[2][avce_list_refs];
  struct entry {
    int32_t sad[pa_parts];          // by part, see pa_part_16x8
    alignas(32) uint8_t pred[256];  // rows of 16
  };
  // A macroblock asks for at most 26 keys: per list one 16x16 vector, two
  // for each half of 16x8 and of 8x16, and one for each 8x8 block.
  static constexpr int32_t kEntries = 32;
  // Bi-predicted sums by pair of entries (list 0's, list 1's): a
  // macroblock measures at most nine pairs (16x16, two halves each of 16x8
  // and 8x16, four 8x8 blocks).
  static constexpr int32_t kPairs = 16;
  // The entries' keys are found by a small open-addressed table (a
  // macroblock's B-picture shapes ask for up to two dozen keys, mostly
  // ones held already, and a scan of all keys took more than the
  // fetches' bookkeeping): by hash, the entry's index plus one, 0 empty.
  static constexpr int32_t kSlotBits = 6;
  static constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
  // Every vector a shape asks for is one of the macroblock's searched
  // positions of its reference: the 16x16 one (0) or an 8x8 block's
  // (1 + block). By list, reference and position, the entry found for it
  // (index plus one, 0 not asked yet), so that asking again costs one load.
  static constexpr int32_t kPositions = 5;
  int32_t count = 0, pair_count = 0;
  uint8_t slot[1 << kSlotBits];
  uint8_t at[2][avce_list_refs][kPositions];
  uint64_t keys[kEntries];  // vector, list and reference
  uint16_t pair_keys[kPairs];
  int32_t pair_sad[kPairs][pa_parts];
  entry e[kEntries];
};

// The pair of planes that the 16x16 block of reference r of list l at
// position (x, y) (quarter samples) averages, as mc_direct_sources gives
// it; false, as there, where the block reaches past the planes' margin.
inline bool pa_memo_sources(const pa_fetch_memo& m, int32_t l, int32_t r, int32_t x, int32_t y,
                            const uint8_t** a, const uint8_t** b) {
  if (!mc_direct_block(m.source[l][r], 16, x, y)) return false;
  m.origins[l][r].sources(x, y, a, b);
  return true;
}

// The first slot to probe for a key.
inline uint32_t pa_memo_hash(uint64_t key) {
  const uint32_t h = uint32_t(key) * 0x9E3779B1u + uint32_t(key >> 32) * 0x85EBCA77u;
  return h >> (32 - pa_fetch_memo::kSlotBits);
}

// Fetches and measures a key the memo does not hold yet; `at` is the empty
// slot its search ended on.
const pa_fetch_memo::entry* pa_memo_add(pa_fetch_memo* m, const avce_picture_encoder* pe,
                                        uint64_t key, uint32_t at, int32_t l, int32_t r,
                                        const int16_t mv[2]);

// The prediction of the set-up macroblock by vector mv (relative to the
// macroblock) of reference r of list l, rows of 16, with its parts' SADs
// against pe->src_y.
inline const pa_fetch_memo::entry* pa_memo_fetch(pa_fetch_memo* m, const avce_picture_encoder* pe,
                                                 int32_t l, int32_t r, const int16_t mv[2]) {
  const uint64_t key = uint64_t(uint16_t(mv[0])) | uint64_t(uint16_t(mv[1])) << 16 |
                       uint64_t(l) << 32 | uint64_t(r) << 40;
  // A slot whose entry holds another key (only after the entries ran out)
  // is passed over.
  uint32_t h = pa_memo_hash(key);
  for (int32_t i; (i = m->slot[h]) != 0; h = (h + 1) & pa_fetch_memo::kSlotMask)
    if (m->keys[i - 1] == key) return &m->e[i - 1];
  return pa_memo_add(m, pe, key, h, l, r, mv);
}

// The same for the vector mv of searched position `position` (see
// pa_fetch_memo::kPositions), which must be the same vector whenever the
// position is asked for again in the macroblock.
inline const pa_fetch_memo::entry* pa_memo_fetch(pa_fetch_memo* m, const avce_picture_encoder* pe,
                                                 int32_t l, int32_t r, int32_t position,
                                                 const int16_t mv[2]) {
  uint8_t& known = m->at[l][r][position];
  if (known) return &m->e[known - 1];
  const pa_fetch_memo::entry* e = pa_memo_fetch(m, pe, l, r, mv);
  // Were the entries to run out, the last one would be reused: no
  // position keeps it.
  if (m->count < pa_fetch_memo::kEntries) known = uint8_t(e - m->e + 1);
  return e;
}

inline int32_t pa_memo_sad(const pa_fetch_memo::entry* e, int32_t part) { return e->sad[part]; }

// Measures a pair the memo does not hold yet.
const int32_t* pa_memo_add_pair(pa_fetch_memo* m, const avce_picture_encoder* pe, uint16_t key,
                                const pa_fetch_memo::entry* e0, const pa_fetch_memo::entry* e1);

// The SAD of part `part` of the rounding mean of two of the memo's
// predictions (the unweighted bi-prediction) against pe->src_y.
inline int32_t pa_memo_bi_sad(pa_fetch_memo* m, const avce_picture_encoder* pe,
                              const pa_fetch_memo::entry* e0, const pa_fetch_memo::entry* e1,
                              int32_t part) {
  const uint16_t key = uint16_t((e0 - m->e) | (e1 - m->e) << 8);
  for (int32_t i = 0; i < m->pair_count; ++i)
    if (m->pair_keys[i] == key) return m->pair_sad[i][part];
  return pa_memo_add_pair(m, pe, key, e0, e1)[part];
}
