// Coding one picture: the slice and macroblock layers with the mode,
// DCT-type and skip decisions, block quantisation and variable-length
// codes, and the reconstruction of reference pictures.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "mve_block_equal.h"
#include "mve_block_pairs.h"
#include "mve_mb_probe.h"
#include "mve_motion.h"
#include "mve_picture_types.h"
#include "mve_rate_mb.h"
#include "mve_recon_rows.h"
#include "mve_vlc.h"
#include "video/common/vlc_tables.h"

namespace mve {

MbProbeFn mb_probe = nullptr;
void* mb_probe_ctx = nullptr;

namespace {

// The most a macroblock's coefficient lists take: 12 blocks of 64 records
// and an end record each, with room to spare.
constexpr size_t kMbListBytes = 12 * 66 * 4;

// The coded blocks of one macroblock: coefficient lists (4-byte records, the
// lists of the coded blocks one after the other, each closed by its end
// record, as the reconstruction reads them), the codes of the coded blocks in writing order as
// a bit string (see BitPacker), and the bits they take. The codes are found once, when the bits
// are counted, and the writer only appends them. The lists go where lists
// points: own_lists, or straight where the reconstruction reads them, so
// that a coding that is kept needs no copy.
struct MbCoding {
  int cbp = 0;
  int coeff_bits = 0;
  int dct_type = 0;
  int dc_pred[3] = {};  // DC predictors after the macroblock (intra)
  uint8_t* lists = nullptr;
  int list_bytes = 0;
  uint8_t own_lists[kMbListBytes];
  // Each block: a DC code of at most 20 bits, 63 pairs of at most 28 and an
  // end of block of at most 4, below 64 words of 32 bits.
  uint32_t coded[12 * 64];
  // The blocks' coefficients while they are coded: here, not on the
  // coder's stack, whose frame would be realigned at every call.
  alignas(32) int16_t coef[12][64];
};

inline void put_code(BitWriter& bw, Code c) { bw.put(c.code, c.length); }

// The bits of |v| (0 for 0).
int dc_size(int v) { return int(std::bit_width(uint32_t(std::abs(v)))); }

// Block positions (mirrors the decoder's block layout): the offset of block
// j from its macroblock's corner in its plane, and the pitch it is read at.
inline int block_offset(const Pic& p, int j, bool field_dct, int* pitch) {
  if (j < 4) {
    if (field_dct) {
      *pitch = 2 * p.lp;
      return ((j >> 1) & 1) * p.lp + (j & 1) * 8;
    }
    *pitch = p.lp;
    return (j & 2) * 4 * p.lp + (j & 1) * 8;
  }
  if (field_dct && p.st->chroma_format != 1) {
    *pitch = 2 * p.cp;
    return ((j >> 1) & 1) * p.cp + (j & 8);
  }
  *pitch = p.cp;
  return (j & 2) * 4 * p.cp + (j & 8);
}

// The plane of block j (0 luma, 1 Cb, 2 Cr).
inline int block_plane(int j) { return j < 4 ? 0 : (j & 1) ? 2 : 1; }

// The macroblock corner at luma position (x, y) in the luma and in the
// chroma planes, as offsets.
inline int luma_corner(const Pic& p, int x, int y) { return y * p.lp + x; }
inline int chroma_corner(const Pic& p, int x, int y) {
  const int cf = p.st->chroma_format;
  return (cf == 1 ? y >> 1 : y) * p.cp + (cf == 3 ? x : x >> 1);
}

inline void block_at(const Pic& p, const mpv_planes& pl, int j, int x, int y, bool field_dct,
                     uint8_t** out, int* pitch) {
  const int off = block_offset(p, j, field_dct, pitch);
  const int plane = block_plane(j);
  uint8_t* base = plane == 0 ? pl.y : plane == 1 ? pl.cb : pl.cr;
  *out = base + (plane ? chroma_corner(p, x, y) : luma_corner(p, x, y)) + off;
}

// A record's bytes: the coefficient's position (0..63; 64 closes a
// block's list), a zero byte, the level's low and high byte (one store).
// The readers need no run: the position alone places the level.
inline void put_record(uint8_t* r, int pos, int level) {
  static_assert(std::endian::native == std::endian::little);
  const uint32_t word = uint32_t(pos) | uint32_t(level) << 16;
  std::memcpy(r, &word, 4);
}

// A code and its length in one word: the code above the low 8 bits, the
// length (at most 24) in them.
constexpr uint32_t code_word(uint32_t code, int length) { return code << 8 | uint32_t(length); }

// The escape code of an AC pair with no code of its own as words (see
// code_word): the first in the low 32 bits, and a second above them for
// MPEG-1's levels beyond 127 (28 bits), else 0 there. Rare next to the table
// codes, but made in place: a call inside the listing loops would leave
// them only the registers a call keeps, and the rest of their values would
// go to the stack.
[[gnu::always_inline]] inline uint64_t escape_words(bool mpeg2, int run, int level) {
  if (mpeg2) {
    // escape 0000 01, the run in 6 bits and the level in 12
    return code_word((1u << 18) | (uint32_t(run) << 12) | (uint32_t(level) & 0xFFF), 24);
  }
  // escape, the run in 6 bits, the level in 8, or 0x00 / 0x80 and 8 more
  const uint32_t head = (1u << 6) | uint32_t(run);
  if (std::abs(level) <= 127) return code_word((head << 8) | (uint32_t(level) & 0xFF), 20);
  return code_word((head << 8) | (level > 127 ? 0u : 0x80u), 20) |
         uint64_t(code_word(uint32_t(level > 127 ? level : level + 256) & 0xFF, 8)) << 32;
}

inline void put_escape(BitPacker& pk, bool mpeg2, int run, int level) {
  const uint64_t w = escape_words(mpeg2, run, level);
  pk.put(uint32_t(w));
  if (w >> 32) pk.put(uint32_t(w >> 32));
}

// The table code of an AC pair with its sign, or 0 when the pair escapes.
// codes: one table's signed words (see VlcTables::dct_signed); run lies in
// 0..63.
inline uint32_t pair_word(const uint32_t* codes, uint64_t run, int64_t level) {
  // Levels outside -64..63 escape (-64 and those past 40 have zero words).
  const uint64_t biased = uint64_t(level + 64);
  return biased < 128 ? codes[biased * 64 + run] : 0;
}

// The index of the lowest set bit of m (m not 0) as a 64-bit value: the
// library's count is an int, which the compiler widens again at every use
// as an index, and it clears the result register before each count.
inline uint64_t lowest_bit(uint64_t m) {
#if defined(__x86_64__)
  uint64_t i;
  asm("tzcnt %1, %0" : "=r"(i) : "r"(m) : "cc");  // bsf where tzcnt is missing: equal for m != 0
  return i;
#else
  return uint64_t(std::countr_zero(m));
#endif
}

// The scan positions in [from, limit) of the quantiser's nonzero bits
// (in scan order). Walking the set bits takes the place of a test per
// coefficient, whose outcome the processor cannot predict on busy blocks.
inline uint64_t scan_nonzero_mask(uint64_t m, int from, int limit) {
  if (limit <= from) return 0;
  if (limit < 64) m &= (uint64_t(1) << limit) - 1;
  return m & ~((uint64_t(1) << from) - 1);
}

inline bool all_zero(const int16_t* blk) {
  int acc = 0;
  for (int i = 0; i < 64; ++i) acc |= blk[i];
  return acc == 0;
}

// Whether the transform maps a zero block to zero coefficients.
bool transform_keeps_zero(const mve_routines& rt) {
  alignas(16) int16_t blk[64] = {};
  rt.fdct(blk);
  return all_zero(blk);
}

// What the coding of every block of a picture reads and the picture fixes:
// found once, not again at each macroblock.
struct BlockTables {
  const mve_routines* rt = nullptr;
  const mve_block_pairs* pairs = nullptr;
  const VlcTables* v = nullptr;
  const uint8_t* scan = nullptr;
  const mve_scan_order* order = nullptr;
  // Per DCT type and block: the offset from the macroblock's corner in the
  // block's plane, and the pitch.
  int offset[2][12] = {};
  int pitch[2][12] = {};
  // The AC code tables of intra (by the picture's intra_vlc_format) and of
  // predicted blocks.
  const uint32_t* codes_intra = nullptr;
  const uint32_t* codes_inter = nullptr;
  // The chroma corner's rows and columns from the luma ones (shifts).
  int chroma_y_shift = 0, chroma_x_shift = 0;
  int blocks = 0, level_bound = 0, dc_shift = 0;
  bool mpeg2 = false;
};

void set_up_block_tables(const Pic& p, BlockTables* t) {
  t->rt = &mve_rt();
  t->pairs = &mve_pairs();
  t->v = &vlc();
  t->scan = scan_t(p.alt);
  t->order = &scan_t_order(p.alt);
  for (int fd = 0; fd < 2; ++fd)
    for (int j = 0; j < 12; ++j) t->offset[fd][j] = block_offset(p, j, fd != 0, &t->pitch[fd][j]);
  const State* st = p.st;
  t->codes_intra = &t->v->dct_signed[p.ivf ? 1 : 0][0][0];
  t->codes_inter = &t->v->dct_signed[0][0][0];
  t->chroma_y_shift = st->chroma_format == 1 ? 1 : 0;
  t->chroma_x_shift = st->chroma_format == 3 ? 0 : 1;
  t->blocks = st->blocks;
  t->level_bound = st->mpeg2 ? 2047 : 255;
  t->dc_shift = 7 - st->dc_precision;
  t->mpeg2 = st->mpeg2;
  // The exact-prediction test addresses blocks 0, 4 and 5 by the corners.
  assert(t->offset[0][0] == 0 && t->offset[1][0] == 0 && t->offset[0][4] == 0 &&
         t->offset[1][4] == 0 && t->offset[0][5] == 0 && t->offset[1][5] == 0);
}

// The reciprocal scale of the quantisers for a quantiser scale.
int quant_reciprocal(int scale) {
  static const auto table = [] {
    std::array<int, 113> t{};
    for (int q = 1; q < int(t.size()); ++q) t[size_t(q)] = int(std::lround(16384.0 / q));
    return t;
  }();
  if (scale >= 1 && scale < int(table.size())) return table[size_t(scale)];
  return int(std::lround(16384.0 / scale));
}

// Lists the coefficients of blk at the scan positions set in m, from scan
// position next on (m has no bits below it), as codes into pk and (with
// Records) as records from rec on; returns the end of the records. lim
// bounds the levels. The mask loses its lowest bit each step, a chain of
// two quick operations from one coefficient to the next; the position
// look-up hangs off it.
template <bool Records>
[[gnu::always_inline]] inline uint8_t* list_pairs(uint64_t m, uint32_t next, const int16_t* blk,
                                                  const uint8_t* scan, const uint32_t* codes,
                                                  bool mpeg2, int lim, uint8_t* rec,
                                                  BitPacker& pk) {
  // The tables enter this block's listing as fresh values (the empty asm
  // hides where they come from): otherwise the compiler keeps the copies it
  // holds for the whole macroblock on the stack and loads them again at
  // every pair. Positions are 64-bit, so that no index needs widening.
  asm("" : "+r"(codes), "+r"(scan));
  uint64_t nx = next;
  while (m) {
    const uint64_t i = lowest_bit(m), run = i - nx, pos = scan[i];
    m &= m - 1;
    nx = i + 1;
    // Levels with table codes lie within the bound: only escapes are
    // clamped. Without records the escape finds its level from the biased
    // one, so that the common path keeps no second copy of it; the records
    // keep the level itself.
    const int64_t raw = blk[pos];
    const uint64_t biased = uint64_t(raw + 64);
    const uint32_t w = biased < 128 ? codes[biased * 64 + run] : 0;
    if (w) {
      if (Records) put_record(rec, int(pos), int(raw));
      pk.put(w);
    } else {
      const int level = std::clamp(Records ? int(raw) : int(biased) - 64, -lim, lim);
      if (Records) put_record(rec, int(pos), level);
      put_escape(pk, mpeg2, int(run), level);
    }
    if (Records) rec += 4;
  }
  return rec;
}

// Transforms and quantises the blocks of one macroblock. Intra: source
// samples; otherwise source minus the prediction in p.pred. The records
// serve only the reconstruction: without Records they are not written.
template <bool Records>
void code_blocks_as(const Pic& p, const BlockTables& t, int x, int y, bool intra, bool field_dct,
                    int scale, int limit, const int dc_pred_in[3], MbCoding* mc) {
  State* st = p.st;
  const mve_routines& rt = *t.rt;
  const int a = quant_reciprocal(scale);
  const uint8_t* scan = t.scan;
  const mve_scan_order* order = t.order;
  // Kept in locals: the record stores below are byte stores, which the
  // compiler must assume may change anything reached through a pointer.
  int cbp = 0;
  BitPacker pk(mc->coded);
  uint8_t* lists = mc->lists;
  const int blocks = t.blocks;
  const int lim = t.level_bound;
  mc->dct_type = field_dct ? 1 : 0;
  std::memcpy(mc->dc_pred, dc_pred_in, sizeof mc->dc_pred);
  const int corner[2] = {luma_corner(p, x, y),
                         (y >> t.chroma_y_shift) * p.cp + (x >> t.chroma_x_shift)};
  uint8_t* const src[3] = {p.src.y + corner[0], p.src.cb + corner[1], p.src.cr + corner[1]};
  uint8_t* const prd[3] = {p.predp.y + corner[0], p.predp.cb + corner[1], p.predp.cr + corner[1]};
  const int* offset = t.offset[field_dct ? 1 : 0];
  const int* pitches = t.pitch[field_dct ? 1 : 0];
  const int table = intra && p.ivf ? 1 : 0;
  const int pshift = t.dc_shift;
  const VlcTables& v = *t.v;
  const uint32_t* codes = intra ? t.codes_intra : t.codes_inter;
  const bool mpeg2 = t.mpeg2;
  // The transforms first, two blocks a call: the blocks of an intra
  // macroblock (an even count), or the predicted blocks that are not exact
  // (an odd one out alone).
  int16_t(*const coef)[64] = mc->coef;
  // The blocks to code, one bit each.
  uint32_t todo = (1u << blocks) - 1;
  if (intra) {
    for (int j = 0; j < blocks; j += 2)
      t.pairs->intra(coef[j], coef[j + 1], src[block_plane(j)] + offset[j], pitches[j],
                     src[block_plane(j + 1)] + offset[j + 1], pitches[j + 1]);
  } else {
    // An exact prediction: a zero difference, zero coefficients, which
    // never exceed the threshold, so the block is not coded. The prediction
    // and the source share a layout, so the same offset and pitch address
    // both. Blocks are tested in pairs: the luma blocks 0 and 1 (2 and 3)
    // lie side by side at either DCT type, and each chroma block beside its
    // twin of the other plane at the same offset.
    if (p.zero_dct_zero) {
      // The first six blocks in one call (all of a 4:2:0 macroblock).
      // Blocks 0, 4 and 5 lie at their planes' corners at either DCT type
      // (offset 0), so the corners address them.
      uint32_t exact = t.pairs->exact(src, prd, offset[2], pitches[0], pitches[4]);
      for (int j = 6; j < blocks; j += 2)
        exact |= block_pair_equal(src[1] + offset[j], prd[1] + offset[j], src[2] + offset[j],
                                  prd[2] + offset[j], pitches[j])
                 << j;
      todo &= ~exact;
    }
    // Blocks whose coefficients all lie within the threshold are not coded
    // either; the pairs tell it as they transform.
    const int threshold = (scale + 1) * 16;
    uint32_t m = todo, exceeding = 0;
    for (; m & (m - 1); m &= m - 1) {
      const int j = std::countr_zero(m);
      m &= m - 1;
      const int k = std::countr_zero(m), pj = block_plane(j), pk = block_plane(k);
      const uint32_t e =
          t.pairs->diff(coef[j], coef[k], src[pj] + offset[j], prd[pj] + offset[j], pitches[j],
                        src[pk] + offset[k], prd[pk] + offset[k], pitches[k], threshold);
      exceeding |= (e & 1) << j | (e >> 1) << k;
    }
    if (m) {
      const int j = std::countr_zero(m), plane = block_plane(j);
      rt.fetch_diff_block(coef[j], src[plane] + offset[j], pitches[j], prd[plane] + offset[j]);
      rt.fdct(coef[j]);
      if (rt.block_exceeds(coef[j], threshold)) exceeding |= 1u << j;
    }
    todo = exceeding;
  }
  for (uint32_t m = todo; m; m &= m - 1) {
    const int j = std::countr_zero(m), plane = block_plane(j);
    int16_t* const blk = coef[j];
    uint8_t* rec = lists;
    int n = 0;
    if (intra) {
      const int D = blk[0];
      const int dc = (D + (D < 0 ? -1 : 0) + (1 << (pshift - 1))) >> pshift;
      const uint64_t nonzero = p.st->quant_intra(st->intra_inv_quant, blk, a, order);
      const int cc = plane;
      const int diff = dc - mc->dc_pred[cc];
      mc->dc_pred[cc] = dc;
      const int size = dc_size(diff);
      const Code c = cc ? v.dc_chroma[size] : v.dc_luma[size];
      // The size code and the differential as one code.
      const uint32_t dbits = size ? uint32_t(diff > 0 ? diff : diff + (1 << size) - 1) : 0u;
      pk.put(code_word((uint32_t(c.code) << size) | (dbits & ((1u << size) - 1)), c.length + size));
      if (Records) put_record(rec, 0, dc);
      n = int(list_pairs<Records>(scan_nonzero_mask(nonzero, 1, limit), 1, blk, scan, codes, mpeg2,
                                  lim, rec + 4, pk) -
              rec) /
          4;
      pk.put(table ? code_word(0x6, 4) : code_word(0x2, 2));
      cbp |= 1 << (blocks - 1 - j);
    } else {
      // Only blocks that exceed the threshold are left here.
      uint64_t m =
          scan_nonzero_mask(p.st->quant_inter(st->inter_inv_quant, blk, a, order), 0, limit);
      if (m) {
        // The first coefficient of a non-intra block has a short code of
        // its own for a level of 1 at run 0.
        const int i = std::countr_zero(m), pos = scan[i];
        const int level = std::clamp(int(blk[pos]), -lim, lim);
        if (Records) put_record(rec, pos, level);
        n = 1;
        const uint32_t w = i == 0 && std::abs(level) == 1
                               ? code_word(2, 2) | (uint32_t(level) >> 31) << 8
                               : pair_word(codes, uint32_t(i), level);
        if (w)
          pk.put(w);
        else
          put_escape(pk, mpeg2, i, level);
        n = int(list_pairs<Records>(m & (m - 1), uint32_t(i) + 1, blk, scan, codes, mpeg2, lim,
                                    rec + 4, pk) -
                rec) /
            4;
      }
      if (n) {
        pk.put(code_word(0x2, 2));
        cbp |= 1 << (blocks - 1 - j);
      }
    }
    if (Records && (intra || n)) {
      put_record(rec + 4 * n, 64, 0);
      lists += 4 * (n + 1);
    }
  }
  mc->list_bytes = int(lists - mc->lists);
  mc->cbp = cbp;
  mc->coeff_bits = int(pk.finish());
}

void code_blocks(const Pic& p, const BlockTables& t, int x, int y, bool intra, bool field_dct,
                 int scale, int limit, const int dc_pred_in[3], MbCoding* mc) {
  if (p.reconstruct)
    code_blocks_as<true>(p, t, x, y, intra, field_dct, scale, limit, dc_pred_in, mc);
  else
    code_blocks_as<false>(p, t, x, y, intra, field_dct, scale, limit, dc_pred_in, mc);
}

}  // namespace

// What the reconstruction of a macroblock needs of its coding: kept while
// the picture is coded (each try again), used row by row on any thread
// once the row's try is known, or is the try being coded (ReconRows).
struct MbRecon {
  bool intra = false;
  int cbp = 0, dct_type = 0, scale = 0;
  size_t lists = 0;  // the coded blocks' lists, one after the other, in ReconLists::bytes
};

namespace {

// The kept macroblocks' lists fill bytes up to used; the rest of it is
// room for the next macroblock's, which its codings may write in place.
struct ReconLists {
  std::vector<MbRecon> mbs;
  std::vector<uint8_t>& bytes;
  size_t used = 0;
  // Where the next macroblock's lists go, with room for the largest; it
  // grows within the room reserved when there is enough, so that rows
  // handed over stay where they are.
  uint8_t* tail() {
    if (bytes.size() - used < kMbListBytes) {
      size_t size = std::max(2 * bytes.size(), used + kMbListBytes);
      if (size > bytes.capacity() && used + kMbListBytes <= bytes.capacity())
        size = bytes.capacity();
      bytes.resize(size);
    }
    return bytes.data() + used;
  }
};

// Takes the kept coding of macroblock i, whose lists are at the tail
// already or are copied there (tail() was asked before it was coded).
void keep_for_reconstruction(ReconLists* r, int i, bool intra, const MbCoding& mc, int scale) {
  MbRecon& m = r->mbs[size_t(i)];
  m.intra = intra;
  m.cbp = mc.cbp;
  m.dct_type = mc.dct_type;
  m.scale = scale;
  m.lists = r->used;
  if (!mc.list_bytes) return;
  uint8_t* at = r->bytes.data() + r->used;
  if (mc.lists != at) std::memcpy(at, mc.lists, size_t(mc.list_bytes));
  r->used += size_t(mc.list_bytes);
}

void reconstruct_mb(const Pic& p, int x, int y, const MbRecon& m, const uint8_t* lists) {
  State* st = p.st;
  const bool intra = m.intra;
  const mpv_planes rec = p.recp;
  const mpv_planes prd = p.predp;
  // Copy the prediction in first (predicted macroblocks): the blocks
  // together cover the macroblock's rectangle in each plane, copied a row
  // at a time.
  if (!intra) {
    const int cf = st->chroma_format;
    const int cw = cf == 3 ? 16 : 8, ch = cf == 1 ? 8 : 16;
    // Pitches and pointers in locals: the byte stores could otherwise
    // change the picture record, which would be read again for every row.
    const ptrdiff_t lp = p.lp, cp = p.cp;
    const ptrdiff_t lo = luma_corner(p, x, y), co = chroma_corner(p, x, y);
    uint8_t* d = rec.y + lo;
    const uint8_t* s = prd.y + lo;
    for (int r = 0; r < 16; ++r, d += lp, s += lp) std::memcpy(d, s, 16);
    // Fixed widths, so that each row is one move, not a call.
    auto chroma_rows = [&](auto width) {
      uint8_t *db = rec.cb + co, *dr = rec.cr + co;
      const uint8_t *sb = prd.cb + co, *sr = prd.cr + co;
      for (int r = 0; r < ch; ++r, db += cp, dr += cp, sb += cp, sr += cp) {
        std::memcpy(db, sb, width());
        std::memcpy(dr, sr, width());
      }
    };
    if (cw == 8)
      chroma_rows([] { return size_t(8); });
    else
      chroma_rows([] { return size_t(16); });
  }
  // The coded blocks two at a time: the transform takes a pair in one
  // pass; an odd one out goes alone.
  const mve_block_pairs& pairs = mve_pairs();
  alignas(32) int16_t blk[2][64];
  uint8_t* held = nullptr;
  int held_pitch = 0;
  for (int j = 0; j < st->blocks; ++j) {
    if (!(m.cbp & (1 << (st->blocks - 1 - j)))) continue;
    uint8_t* d;
    int pitch;
    block_at(p, rec, j, x, y, m.dct_type != 0, &d, &pitch);
    int16_t* const b = blk[held ? 1 : 0];
    // Each dequantiser returns the end of the list it read: the next
    // block's list.
    if (intra)
      lists = st->dequant_intra(st->intra_quant, b, lists, m.scale, 3 - st->dc_precision);
    else
      lists = st->dequant_inter(st->inter_quant, b, lists, m.scale);
    if (!held) {
      held = d;
      held_pitch = pitch;
      continue;
    }
    (intra ? pairs.idct_put : pairs.idct_add)(blk[0], blk[1], held, held_pitch, d, pitch);
    held = nullptr;
  }
  if (held) {
    mpv_slots.idct(blk[0]);
    (intra ? mpv_slots.put_block : mpv_slots.add_block)(held, held_pitch, blk[0]);
  }
}

// Each macroblock writes only its own samples of the reconstruction.
void reconstruct_row(const Pic& p, const MbRecon* mbs, const uint8_t* lists, int my) {
  const int mb_w = p.st->mb_w;
  for (int mx = 0; mx < mb_w; ++mx) {
    const MbRecon& m = mbs[size_t(my * mb_w + mx)];
    reconstruct_mb(p, mx * 16, my * 16, m, lists + m.lists);
  }
}

int motion_bits_component(int delta, int f) {
  const int r_size = f - 1;
  const int fv = 1 << r_size;
  const int lo = -16 * fv, hi = 16 * fv - 1, range = 32 * fv;
  if (delta < lo) delta += range;
  if (delta > hi) delta -= range;
  if (!delta) return vlc().motion[16].length;
  // a - 1 is not negative: shifts in place of the division by fv.
  const int a = std::abs(delta);
  const int code = ((a - 1) >> r_size) + 1;
  return vlc().motion[16 + (delta < 0 ? -code : code)].length + r_size;
}

void write_motion_component(BitWriter& bw, int delta, int f) {
  const int r_size = f - 1;
  const int fv = 1 << r_size;
  const int lo = -16 * fv, hi = 16 * fv - 1, range = 32 * fv;
  if (delta < lo) delta += range;
  if (delta > hi) delta -= range;
  if (!delta) {
    put_code(bw, vlc().motion[16]);
    return;
  }
  // a - 1 is not negative: shifts and a mask in place of the division.
  const int a = std::abs(delta);
  const int code = ((a - 1) >> r_size) + 1;
  const int residual = (a - 1) & (fv - 1);
  // The code and the residual bits after it as one write.
  const Code c = vlc().motion[16 + (delta < 0 ? -code : code)];
  bw.put(uint32_t(c.code) << r_size | uint32_t(residual), c.length + r_size);
}

// Writes the vectors of one direction and updates the predictors
// (pmv[field][direction][component]); counts the bits when bw is null.
int motion_vectors(const Pic& p, BitWriter* bw, const Decision& d, int dir, int pmv[2][2][2]);

// Header bits of a coded (not skipped) macroblock besides the address.
int mb_header_bits(const Pic& p, int flags, int cbp, const Decision& dc, const int pmv_in[2][2][2],
                   bool quant_change) {
  const State* st = p.st;
  int type_flags = flags | (cbp ? kPattern : 0) | (quant_change ? kQuant : 0);
  if (p.type == kP && !(type_flags & (kIntra | kPattern | kFwd))) type_flags |= kFwd;
  int bits = vlc().mb_type[p.type][type_flags].length;
  const bool dir = type_flags & (kFwd | kBwd);
  if (dir && !p.fpfd) bits += 2;
  if (p.frame && !p.fpfd && (cbp || (flags & kIntra))) bits += 1;
  if (quant_change) bits += 5;
  int pmv[2][2][2];
  std::memcpy(pmv, pmv_in, sizeof pmv);
  for (int d = 0; d < 2; ++d)
    if (type_flags & (d ? kBwd : kFwd)) bits += motion_vectors(p, nullptr, dc, d, pmv);
  if (cbp && !(flags & kIntra)) {
    bits += vlc().cbp[st->blocks == 6 ? cbp : cbp >> (st->blocks - 6)].length;
    bits += st->blocks - 6;
  }
  (void)st;
  return bits;
}

int motion_vectors(const Pic& p, BitWriter* bw, const Decision& d, int dir, int pmv[2][2][2]) {
  int bits = 0;
  auto component = [&](int delta, int f) {
    if (bw)
      write_motion_component(*bw, delta, f);
    else
      bits += motion_bits_component(delta, f);
  };
  if (p.frame && d.mtype == 1) {
    // Field vectors in a frame picture: the vertical predictor is half the
    // frame-line value, and the stored value twice the field-line vector.
    for (int r = 0; r < 2; ++r) {
      if (bw) bw->put(uint32_t(d.fsel[dir][r]), 1);
      ++bits;
      component(d.fmv[dir][r][0] - pmv[r][dir][0], p.fcode[dir][0]);
      component(d.fmv[dir][r][1] - (pmv[r][dir][1] >> 1), p.fcode[dir][1]);
      pmv[r][dir][0] = d.fmv[dir][r][0];
      pmv[r][dir][1] = d.fmv[dir][r][1] * 2;
    }
    return bits;
  }
  if (d.dual) {
    auto dmv_code = [&](int v) {
      if (bw) {
        if (!v)
          bw->put(0, 1);
        else
          bw->put(v > 0 ? 2u : 3u, 2);
      }
      bits += v ? 2 : 1;
    };
    component(d.mv[dir][0] - pmv[0][dir][0], p.fcode[dir][0]);
    dmv_code(d.dmv[0]);
    component(d.mv[dir][1] - (p.frame ? pmv[0][dir][1] >> 1 : pmv[0][dir][1]), p.fcode[dir][1]);
    dmv_code(d.dmv[1]);
    pmv[0][dir][0] = pmv[1][dir][0] = d.mv[dir][0];
    pmv[0][dir][1] = pmv[1][dir][1] = d.mv[dir][1] * (p.frame ? 2 : 1);
    return bits;
  }
  if (!p.frame && d.split) {
    for (int r = 0; r < 2; ++r) {
      if (bw) bw->put(uint32_t(p.ref_sel[dir][d.fsel[dir][r]]), 1);
      ++bits;
      for (int c = 0; c < 2; ++c) {
        component(d.fmv[dir][r][c] - pmv[r][dir][c], p.fcode[dir][c]);
        pmv[r][dir][c] = d.fmv[dir][r][c];
      }
    }
    return bits;
  }
  if (!p.frame) {
    if (bw) bw->put(uint32_t(p.ref_sel[dir][d.ri[dir]]), 1);
    ++bits;
  }
  for (int c = 0; c < 2; ++c) {
    component(d.mv[dir][c] - pmv[0][dir][c], p.fcode[dir][c]);
    pmv[0][dir][c] = pmv[1][dir][c] = d.mv[dir][c];
  }
  return bits;
}

// frame_pred_frame_dct of a frame picture: 1 for a progressive frame
// (frame prediction and frame DCT always); else the node's value; else an
// I picture's own choice, a P picture's forward vote, and for a B picture
// 1 only when each direction it predicts from votes 1. A direction without a vote (field blocks not
// searched, as with option 0x4) counts with the picture's own choice: a vote of 1 there would
// forbid field DCT in every predicted picture of interlaced material.
int frame_prediction_choice(const State* st, const Slot* s, int type) {
  if (s->progressive_frame) return 1;
  if (st->frame_pred_frame_dct >= 0) return st->frame_pred_frame_dct;
  if (type == kI) return s->fpfd;
  auto vote = [&](int d) { return s->fpfd_vote[d] >= 0 ? s->fpfd_vote[d] : s->fpfd; };
  if (type == kP) return vote(0);
  return (s->no_forward ? 1 : vote(0)) & vote(1);
}

}  // namespace

bool recon_rows_off = false;
void (*recon_rows_delay)(int row, bool coder) = nullptr;

ReconRows::ReconRows() : coded_event(sys_event_create()), done_event(sys_event_create()) {}

ReconRows::~ReconRows() {
  sys_handle_close(coded_event);
  sys_handle_close(done_event);
}

void ReconRows::clear() {
  coded.store(0);
  claimed.store(0);
  done.store(0);
  kept.store(false);
  dropped.store(false);
  if (row_capacity < rows) {
    row_done.reset(new std::atomic<bool>[size_t(rows)]);
    row_capacity = rows;
  }
  for (int r = 0; r < rows; ++r) row_done[r].store(false, std::memory_order_relaxed);
}

bool ReconRows::reconstruct_rows(int from, int to) {
  if (!claimed.compare_exchange_strong(from, to, std::memory_order_acq_rel)) return false;
  run_rows(st, to - from, [&](int i) {
    if (recon_rows_delay) recon_rows_delay(from + i, false);
    reconstruct_row(*pic, mbs, lists, from + i);
  });
  for (int r = from; r < to; ++r) row_done[r].store(true, std::memory_order_release);
  // The rows done from the start: rows taken before these may still be
  // reconstructed elsewhere, and whoever ends last counts them all. The
  // fence keeps two threads ending at once from each missing the other's
  // rows (each would stop short and the coder would wait for ever).
  std::atomic_thread_fence(std::memory_order_seq_cst);
  int k = done.load(std::memory_order_acquire);
  while (k < rows && row_done[k].load(std::memory_order_acquire))
    if (done.compare_exchange_weak(k, k + 1, std::memory_order_acq_rel)) ++k;
  if (k == rows) sys_event_set(done_event);
  return true;
}

bool ReconRows::reconstructed(int n) {
  n = std::min(n, rows);
  while (done.load(std::memory_order_acquire) < n) {
    if (dropped.load(std::memory_order_acquire)) return false;
    int take = coded.load(std::memory_order_acquire);
    if (take == rows && !kept.load(std::memory_order_acquire)) take = rows - 1;
    // Rows that piled up while this thread searched are shared with the
    // lent threads.
    const int from = claimed.load(std::memory_order_acquire);
    if (from < take && reconstruct_rows(from, take)) continue;
    // The rows wanted are not handed over yet, or the coder has taken
    // them: woken when it hands more over or ends its rows.
    if (from >= take || from >= n) sys_event_wait(coded_event);
  }
  return true;
}

void ReconRows::hand_over(int count) {
  if (recon_rows_delay) recon_rows_delay(count - 1, true);
  coded.store(count, std::memory_order_release);
  sys_event_set(coded_event);
}

void ReconRows::keep() {
  kept.store(true, std::memory_order_release);
  sys_event_set(coded_event);
}

void ReconRows::wait_done() {
  // The try is kept and every row handed over: the rows the prediction
  // thread has not reached yet are reconstructed here rather than waited
  // for, and the prediction thread is told they are done.
  for (int from = claimed.load(std::memory_order_acquire); from < rows;
       from = claimed.load(std::memory_order_acquire))
    if (reconstruct_rows(from, rows)) {
      sys_event_set(coded_event);
      break;
    }
  while (done.load(std::memory_order_acquire) < rows) sys_event_wait(done_event);
}

void set_up_picture(State* st, const PictureRefs& refs, PicturePlan* plan) {
  plan->gp = refs.gp;
  plan->field = refs.field;
  Slot* s = refs.gp->slot;
  const int field = refs.field, type = refs.type;
  const Planes* fwd = refs.fwd;
  const Planes* bwd = refs.bwd;
  Planes* recon = refs.recon ? refs.recon : refs.pred;
  Pic& p = plan->p;
  p = Pic{};
  p.st = st;
  p.s = s;
  p.type = type;
  p.fwd = fwd;
  p.bwd = bwd;
  p.fwd_number = refs.fwd_number;
  p.bwd_number = refs.bwd_number;
  p.recon = recon;
  p.pred = refs.pred;
  p.reconstruct = refs.reconstruct;
  const int ls = st->pub.luma_stride, cs = st->pub.chroma_stride;
  p.frame = !s->field_pic;
  // A field-coded frame codes the top field first when top_field_first is 1.
  p.parity = p.frame ? 0 : ((field == 0) == s->tff ? 0 : 1);
  const int k = p.frame ? 1 : 2;
  p.lp = ls * k;
  p.cp = cs * k;
  p.W = ls;
  p.H = st->pub.luma_rows / k;
  p.mb_rows = st->mb_h / k;
  auto field_of = [&](const Planes& pl, int par) {
    return mpv_planes{pl.y + par * ls, pl.cb + par * cs, pl.cr + par * cs};
  };
  p.src = field_of(s->src, p.parity);
  p.predp = field_of(*refs.pred, p.parity);
  p.recp = field_of(*recon, p.parity);
  if (p.frame) {
    if (fwd) p.nref[0] = 1, p.ref[0][0] = fwd->mpv();
    if (bwd) p.nref[1] = 1, p.ref[1][0] = bwd->mpv();
  } else if (type == kP && field == 1) {
    // Second field: the first field of this frame, and the same-parity
    // field of the previous reference frame when the frame is a P frame.
    int n = 0;
    if (fwd && s->type == kP) p.ref[0][n] = field_of(*fwd, p.parity), p.ref_sel[0][n++] = p.parity;
    p.ref[0][n] = field_of(*recon, 1 - p.parity), p.ref_sel[0][n++] = 1 - p.parity;
    p.nref[0] = n;
  } else {
    for (int d = 0; d < 2; ++d) {
      const Planes* r = d ? bwd : fwd;
      if (!r) continue;
      p.nref[d] = 2;
      for (int par = 0; par < 2; ++par) p.ref[d][par] = field_of(*r, par), p.ref_sel[d][par] = par;
    }
  }
  p.fpfd = frame_prediction_choice(st, s, type);
  if (!p.frame) p.fpfd = 0;
  if (!st->mpeg2) p.fpfd = 1;
  p.alt = s->alternate_scan ? 1 : 0;
  p.zero_dct_zero = transform_keeps_zero(mve_rt());
}

void decide_plan(PicturePlan* plan) {
  Pic& p = plan->p;
  if (p.type == kI) {
    plan->dec.assign(size_t(p.mb_rows * p.st->mb_w), Decision{kIntra, {}, {}});
    for (auto& r : p.fcode) r[0] = r[1] = 15;
  } else {
    decide_picture(p, plan->dec);
  }
}

int64_t code_picture(State* st, PicturePlan* plan, OutRecord* rec, ReconRows* rows) {
  Pic& p = plan->p;
  GroupPic* gp = plan->gp;
  Slot* s = gp->slot;
  const int field = plan->field, type = p.type;
  const bool reconstruct = p.reconstruct;
  const int structure = p.frame ? 3 : p.parity ? 2 : 1;
  st->pic_mbs = p.mb_rows * st->mb_w;
  const std::vector<Decision>& dec = plan->dec;

  BitWriter& bw = st->bw;
  const BitWriter::Mark pic_mark = bw.mark();
  const int64_t rec_start_bit = int64_t(rec->start) * 8;
  const uint32_t flags_before = rec->flags;
  const mve_routines& rt = mve_rt();
  MbCoding codings[2];
  int64_t bits = 0;
  size_t stuffing_at = 0;
  // intra_vlc_format of an I picture: the node's value, or 1; with option
  // 0x800 (outside forced and output-less passes) the picture is coded both
  // ways on its first try and the smaller wins (0 only when strictly
  // smaller). Other pictures keep the value of the last I picture.
  const bool try_both = type == kI && st->mpeg2 && st->intra_vlc_format < 0 &&
                        (st->preset.option_bits & mve_opt_try_intra_vlc) && !st->forced_pass &&
                        st->output_pass;
  int ivf = type == kI ? (st->intra_vlc_format >= 0 ? st->intra_vlc_format : (st->mpeg2 ? 1 : 0))
                       : st->last_intra_vlc;
  // The reconstruction follows the last try, from what each try keeps.
  ReconLists kept_recon{{}, st->recon_lists};
  if (reconstruct) kept_recon.mbs.resize(size_t(st->pic_mbs));
  if (rows) {
    // Handed over rows are read while later ones are coded: their lists
    // must not move.
    st->recon_lists.reserve(size_t(st->pic_mbs) * kMbListBytes);
    rows->mbs = kept_recon.mbs.data();
    rows->lists = st->recon_lists.data();
  }
  BlockTables tables;
  // A try whose rows are handed over and that is not kept is dropped
  // before the next one overwrites its codes.
  bool handed = false;
  auto code_slices = [&](int intra_vlc, bool hand) -> int64_t {
    if (handed) ahead_restart_rows(rows);
    handed = rows && hand;
    kept_recon.used = 0;
    bw.restore(pic_mark);
    rec->flags = flags_before;
    rate_start_picture(st, gp, field, type, s);
    aq_weights(st, s, p.frame ? -1 : p.parity, p.fpfd, &st->aq_weight);
    p.qst = st->rc.q_scale_type;
    p.ivf = intra_vlc;
    if (!st->mpeg2) p.ivf = 0, p.qst = 0, p.alt = 0;
    set_up_block_tables(p, &tables);
    write_picture_header(st, s, type, structure, p.fcode, p.fpfd, p.qst, p.ivf, p.alt, rec);
    bw.align();
    stuffing_at = bw.byte_size();
    int last_scale = 0;
    for (int my = 0; my < p.mb_rows; ++my) {
      const int64_t b = bw.bit_count() - rec_start_bit;
      int slice_scale = rate_mb_quant(st, my * st->mb_w, b, false, nullptr);
      if (st->mpeg2 && st->height > 2800) {
        bw.start_code(0x101 + uint32_t(my % 128));
        bw.put(uint32_t(my / 128), 3);
      } else {
        bw.start_code(0x101 + uint32_t(my));
      }
      bw.put(uint32_t(quant_code(p.qst, slice_scale)), 5);
      bw.put(0, 1);
      last_scale = slice_scale;
      int dc_pred[3] = {0, 0, 0};
      int pmv[2][2][2] = {};
      int skipped = 0;
      int prev_flags = 0, prev_mv[2][2] = {}, prev_ri[2] = {}, prev_mtype = 2;
      bool prev_split = false;
      // What the test probe sees of each macroblock (all but the candidate
      // count are set before each call).
      MbProbe probe;
      for (int mx = 0; mx < st->mb_w; ++mx) {
        const int i = my * st->mb_w + mx, x = mx * 16, y = my * 16;
        // An I picture never reads the prediction planes.
        prefetch_mb_rows(p, p.src, x, y);
        if (type != kI) prefetch_mb_rows(p, p.predp, x, y);
        const int64_t bm = bw.bit_count() - rec_start_bit;
        int used;
        const int scale = rate_mb_quant(st, i, bm, true, &used);
        const int limit = st->rc.coeff_limit;
        // Read in place: only the flags change (to intra, when chosen).
        const Decision& d = dec[size_t(i)];
        int d_flags = d.flags;
        bool intra = d_flags & kIntra;
        bool field_dct = false;
        const bool dct_choice = p.frame && !p.fpfd;
        uint8_t* sp = p.src.y + y * p.lp + x;
        const uint32_t opts = st->preset.option_bits;
        // Predicted against intra, each with every DCT type, by the bits
        // they take; else with option 0x200000 the DCT type alone that way.
        const bool count_mode = (opts & mve_opt_count_mode) && type != kI;
        const bool count_dct = dct_choice && (opts & mve_opt_count_dct);
        // A P macroblock that would be skipped without coded blocks.
        const bool zero_p = type == kP && !intra && d.mtype == 2 && !d.split && !d.dual &&
                            !d.mv[0][0] && !d.mv[0][1] && mx > 0 && mx < st->mb_w - 1 &&
                            (p.frame || p.ref_sel[0][d.ri[0]] == p.parity);
        // The bits a coding takes besides its address increment.
        auto coding_bits = [&](const MbCoding& m, bool as_intra) __attribute__((always_inline)) {
          if (as_intra) {
            const bool q = scale != last_scale;
            return m.coeff_bits + vlc().mb_type[type][kIntra | (q ? kQuant : 0)].length +
                   (q ? 5 : 0) + (dct_choice ? 1 : 0);
          }
          return mb_header_bits(p, d.flags, m.cbp, d, pmv, m.cbp && scale != last_scale) +
                 m.coeff_bits;
        };
        // Intra codings are favoured by 23 bits; a P macroblock that can be
        // skipped costs 1, and 1 more than its bits when it has coded blocks.
        auto coding_cost = [&](const MbCoding& m, bool as_intra) __attribute__((always_inline)) {
          if (as_intra) return coding_bits(m, true) - 23;
          if (zero_p) return m.cbp ? 1 + coding_bits(m, false) : 1;
          return coding_bits(m, false);
        };
        probe.candidates = 0;
        MbCoding* kept = &codings[0];
        MbCoding* trial = &codings[1];
        // A coding writes its lists in place unless the kept one is there.
        uint8_t* const tail = reconstruct ? kept_recon.tail() : nullptr;
        kept->lists = kept->own_lists;
        int best = 1000000;
        // Inlined at each use, as the two above: a call would need the
        // closure's references, which would keep the macroblock's locals
        // in memory on every path.
        auto consider = [&](bool as_intra, bool fdct) __attribute__((always_inline)) {
          trial->lists = tail && kept->lists != tail ? tail : trial->own_lists;
          code_blocks(p, tables, x, y, as_intra, fdct, scale, limit, dc_pred, trial);
          const int c = coding_cost(*trial, as_intra);
          if (mb_probe && probe.candidates < 4) {
            probe.cand_intra[probe.candidates] = as_intra;
            probe.cand_field_dct[probe.candidates] = fdct;
            probe.cand_cost[probe.candidates++] = c;
          }
          // The first of equal costs stays.
          if (c < best) best = c, intra = as_intra, field_dct = fdct, std::swap(kept, trial);
        };
        if (count_mode) {
          if (!intra) {
            consider(false, false);
            if (dct_choice) consider(false, true);
          }
          consider(true, false);
          if (dct_choice) consider(true, true);
        } else if (count_dct) {
          consider(intra, false);
          consider(intra, true);
        } else {
          if (dct_choice)
            field_dct = intra ? rt.field_dct_test(sp, p.lp) != 0
                              : rt.field_dct_test_diff(sp, p.predp.y + y * p.lp + x, p.lp) != 0;
          if (tail) kept->lists = tail;
          code_blocks(p, tables, x, y, intra, field_dct, scale, limit, dc_pred, kept);
        }
        if (intra) d_flags = kIntra;
        const MbCoding& mc = *kept;
        if (mb_probe) probe.counted = coding_bits(mc, intra);
        const int cbp = mc.cbp;
        // Skipping.
        const bool inner = mx > 0 && mx < st->mb_w - 1;
        bool skip = false;
        if (inner && !cbp && !intra && d.mtype == 2 && !d.split && !d.dual) {
          // Field pictures skip to the same-parity field only (P) or with
          // the previous macroblock's field selects (B).
          const bool same_sel = p.frame || (p.ref_sel[0][d.ri[0]] == p.parity);
          if (type == kP)
            skip = (d.flags & kFwd) && !d.mv[0][0] && !d.mv[0][1] && same_sel;
          else if (type == kB)
            skip =
                d.flags == prev_flags && !(prev_flags & kIntra) && prev_mtype == 2 && !prev_split &&
                d.ri[0] == prev_ri[0] && d.ri[1] == prev_ri[1] &&
                (!(d.flags & kFwd) ||
                 (d.mv[0][0] == prev_mv[0][0] && d.mv[0][1] == prev_mv[0][1])) &&
                (!(d.flags & kBwd) || (d.mv[1][0] == prev_mv[1][0] && d.mv[1][1] == prev_mv[1][1]));
        }
        if (skip) {
          ++skipped;
          if (type == kP) std::memset(pmv, 0, sizeof pmv);
          if (reconstruct) keep_for_reconstruction(&kept_recon, i, false, mc, scale);
          dc_pred[0] = dc_pred[1] = dc_pred[2] = 0;
          continue;
        }
        // Written by its flags: a zero forward vector with coded blocks is
        // motion-compensated with that vector, as it was counted.
        const int flags = d_flags;
        const bool qchange = (cbp || intra) && scale != last_scale;
        int tf = flags | (cbp && !intra ? kPattern : 0) | (qchange ? kQuant : 0);
        if (type == kP && !(tf & (kIntra | kPattern | kFwd))) tf |= kFwd;
        int inc = skipped + 1;
        while (inc > 33) {
          bw.put(0x8, 11);
          inc -= 33;
        }
        put_code(bw, vlc().mb_addr[inc]);
        skipped = 0;
        const int64_t mb_bits_from = bw.bit_count();
        put_code(bw, vlc().mb_type[type][tf]);
        // frame_motion_type (2 frame, 1 field) or field_motion_type 1.
        if ((tf & (kFwd | kBwd)) && !p.fpfd)
          bw.put(d.dual ? 3u : p.frame ? uint32_t(d.mtype) : d.split ? 2u : 1u, 2);
        if (dct_choice && (intra || cbp)) bw.put(field_dct ? 1 : 0, 1);
        if (qchange) {
          bw.put(uint32_t(quant_code(p.qst, scale)), 5);
          last_scale = scale;
        }
        for (int dd = 0; dd < 2; ++dd)
          if (tf & (dd ? kBwd : kFwd)) motion_vectors(p, &bw, d, dd, pmv);
        if (intra || (type == kP && !(tf & kFwd))) std::memset(pmv, 0, sizeof pmv);
        if (cbp && !intra) {
          const int c6 = st->blocks == 6 ? cbp : cbp >> (st->blocks - 6);
          put_code(bw, vlc().cbp[c6]);
          if (st->blocks > 6)
            bw.put(uint32_t(cbp) & ((1u << (st->blocks - 6)) - 1), st->blocks - 6);
        }
        bw.append(mc.coded, mc.coeff_bits);
        if (mb_probe) {
          probe.picture_type = type;
          probe.frame = p.frame;
          probe.dct_choice = dct_choice;
          probe.mb = i;
          probe.intra = intra;
          probe.field_dct = field_dct;
          probe.cbp = cbp;
          probe.written = int(bw.bit_count() - mb_bits_from);
          mb_probe(probe, mb_probe_ctx);
        }
        if (intra)
          std::memcpy(dc_pred, mc.dc_pred, sizeof dc_pred);
        else
          dc_pred[0] = dc_pred[1] = dc_pred[2] = 0;
        if (reconstruct) keep_for_reconstruction(&kept_recon, i, intra, mc, scale);
        prev_flags = intra ? kIntra : d.flags;
        std::memcpy(prev_mv, d.mv, sizeof prev_mv);
        prev_ri[0] = d.ri[0];
        prev_ri[1] = d.ri[1];
        prev_mtype = d.mtype;
        prev_split = d.split;
      }
      bw.align();
      if (handed) rows->hand_over(my + 1);
    }
    return bw.bit_count() - rec_start_bit;
  };
  for (int tries = 0;; ++tries) {
    if (try_both && tries == 0) {
      // The first is coded again when it wins.
      const int64_t b0 = code_slices(0, false);
      const int64_t b1 = code_slices(1, true);
      ivf = b0 < b1 ? 0 : 1;
      bits = ivf ? b1 : code_slices(0, true);
    } else {
      bits = code_slices(ivf, true);
    }
    if (type == kI) st->last_intra_vlc = ivf;
    if (rate_end_picture(st, gp, field, type, bits, tries, st->group_pass, st->group_i_only) ||
        tries >= 15)
      break;
  }
  if (rows) {
    if (!handed) rows->hand_over(p.mb_rows);
    rows->keep();
    rows->wait_done();
  } else if (reconstruct) {
    run_rows(st, p.mb_rows, [&](int my) {
      reconstruct_row(p, kept_recon.mbs.data(), kept_recon.bytes.data(), my);
    });
  }
  // Stuffing against VBV overflow: user data of filler bytes after the
  // picture's headers, where the syntax allows user data (zero bytes after
  // the last slice would be read as part of that slice by strict readers).
  double min_bits = st->rc.mode == 0 && st->output_pass ? st->rc.pic_min_bits : 0;
  if (st->rc.end_fill && gp == &st->group.back() && (field == 1 || !s->field_pic)) {
    // Exact size: the group's last picture is padded up to the window.
    const double group = double(st->rc.pic_start_bit - st->rc.group_start_bit);
    min_bits = std::max(min_bits, st->rc.window_lo - group);
  }
  if (double(bits) < min_bits) {
    const size_t extra = std::max<size_t>(5, size_t((min_bits - double(bits) + 7) / 8));
    std::vector<uint8_t> fill(extra, 0xFF);
    fill[0] = 0;
    fill[1] = 0;
    fill[2] = 1;
    fill[3] = 0xB2;
    bw.insert(stuffing_at, fill.data(), fill.size());
    st->rc.stuffing += int64_t(extra) * 8;
    bits = bw.bit_count() - rec_start_bit;
  }
  return bits;
}

}  // namespace mve
