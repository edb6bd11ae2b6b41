/*
 * Builds a small random picture of macroblock records and 4x4 maps and works out which block lies
 * next to the current one, as a reference for tests of the engine's own loading. The constructor
 * allocates the maps, randomise() fills records and maps, and prepare() selects the current
 * macroblock and points the engine's picture encoder at the same storage. locate() turns a sample
 * position into a macroblock address and a sample inside it, map_index() turns that into a map
 * entry, and motion() reads and converts the entry. Availability depends on the current address,
 * so prepare() must come before such queries.
 */
#include "decision/tests/neighbour_model.h"

#include <cstring>

#include "avce_encoder.h"

namespace avce_test {

NeighbourModel::NeighbourModel(int width, int height, bool mbaff_, int chroma_format,
                               std::mt19937& rng)
    : w(width), h(height), mbaff(mbaff_), cf(chroma_format), rng_(rng) {
  wc = cf ? 8 : 0;
  hc = cf == 1 ? 8 : cf == 2 ? 16 : 0;
  mbs.resize(size_t(w) * h);
  stride = 4 * w;
  const size_t blocks = size_t(stride) * 4 * h;
  ref_store_.resize(2 * blocks);
  // Four planes of x, y pairs: mv for both lists, then mvd. With 64 blocks they start at 0, 128,
  // 256 and 384 of 512 values.
  mv_store_.resize(8 * blocks);
  nnz_store_.resize(3 * blocks);
  for (int l = 0; l < 2; ++l) {
    ref[l] = ref_store_.data() + l * blocks;
    mv[l] = reinterpret_cast<int16_t(*)[2]>(mv_store_.data() + 2 * l * blocks);
    mvd[l] = reinterpret_cast<int16_t(*)[2]>(mv_store_.data() + 2 * (2 + l) * blocks);
  }
  for (int p = 0; p < 3; ++p) nnz[p] = nnz_store_.data() + p * blocks;
  pe_.reset(new avce_picture_encoder());
  enc_.reset(new avce_encoder());
  pe_->encoder = enc_.get();
}

// Overwrites records, maps and flags, so hand-made changes to them have to follow this call.
void NeighbourModel::randomise(bool cabac, bool cip, bool data_partitioning) {
  auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); };
  // Slices: runs of addresses (of pairs in MBAFF frames).
  int slice = 0;
  for (size_t a = 0; a < mbs.size(); ++a) {
    // In MBAFF frames a slice may start at an even address alone, which keeps a pair in one slice;
    // locate() relies on this when it tests a pair by its top address.
    if (a > 0 && (!mbaff || a % 2 == 0) && rnd(0, 6) == 0) ++slice;
    avce_mb_info& m = mbs[a];
    std::memset(&m, 0, sizeof(m));
    const int kind = rnd(0, 5);
    static const uint8_t kShapes[6] = {0x04, 0x03, 0x10, 0x40, 0x41, 0x80};
    m.mb_type = kShapes[kind];
    m.cbp = uint8_t(rnd(0, 47));
    m.skip_flag = uint8_t(rnd(0, 1));
    m.transform_8x8 = uint8_t(rnd(0, 1));
    m.intra_chroma_mode = uint8_t(rnd(0, 3));
    for (auto& v : m.dc_cbf) v = uint8_t(rnd(0, 1));
    for (auto& v : m.sub_mb_code) v = uint8_t(rnd(0, 255));
    m.field = uint8_t(mbaff ? (a % 2 ? mbs[a - 1].field : rnd(0, 1)) : 0);
    m.slice_num = uint8_t(slice);
    for (auto& v : m.cbf_mask) v = uint16_t(rnd(0, 0xFFFF));
    for (auto& v : m.intra_modes) v = int8_t((m.mb_type & 0xFE) == 0x40 ? rnd(0, 8) : 2);
    const bool intra = (m.mb_type & 0xC0) != 0;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int i = (mb_row(int(a)) * 4 + y) * stride + mb_col(int(a)) * 4 + x;
        for (int l = 0; l < 2; ++l) {
          ref[l][i] = int8_t(intra ? -1 : rnd(-1, 3));
          const bool used = ref[l][i] >= 0;
          mv[l][i][0] = int16_t(used ? rnd(-300, 300) : 0);
          mv[l][i][1] = int16_t(used ? rnd(-301, 301) : 0);
          mvd[l][i][0] = int16_t(rnd(-70, 70));
          mvd[l][i][1] = int16_t(rnd(-71, 71));
        }
        for (int p = 0; p < 3; ++p) nnz[p][i] = uint8_t(rnd(0, 16));
      }
  }
  pe_->pps.entropy_coding_mode_flag = cabac;
  pe_->pps.constrained_intra_pred_flag = cip;
  enc_->param.data_partitioning = data_partitioning;
}

int NeighbourModel::mb_col(int addr) const { return mbaff ? (addr / 2) % w : addr % w; }
// In an MBAFF frame with w = 3, address 7 is the bottom macroblock of pair 3: column 0, row 2 * 1
// + 1 = 3.
int NeighbourModel::mb_row(int addr) const {
  return mbaff ? 2 * ((addr / 2) / w) + (addr & 1) : addr / w;
}

// Addresses after the current one are not coded yet, so they are unavailable even in the same
// slice.
bool NeighbourModel::mb_available(int addr) const {
  return addr >= 0 && addr <= cur && mbs[addr].slice_num == mbs[cur].slice_num;
}

// Coordinates are relative to the current macroblock's corner, in luma or chroma samples; chroma
// needs a format with nonzero wc and hc.
NbBlock NeighbourModel::locate(int xn, int yn, bool chroma) const {
  const int max_w = chroma ? wc : 16, max_h = chroma ? hc : 16;
  NbBlock out;
  if (!mbaff) {
    // Neighbouring macroblocks by address.
    const int a = cur % w ? cur - 1 : -1;
    const int b = cur - w;
    const int c = (cur + 1) % w ? cur - w + 1 : -1;
    const int d = cur % w ? cur - w - 1 : -1;
    int n = -1;
    if (xn < 0 && yn < 0)
      n = d;
    else if (xn < 0 && yn < max_h)
      n = a;
    else if (xn < max_w && yn < 0)
      n = b;
    else if (xn < max_w && yn < max_h)
      n = cur;
    else if (yn < 0)
      n = c;
    // Samples below the macroblock, or to its right from row 0 down, leave n at -1. A position
    // above the picture's first row gives a negative address.
    if (n < 0 || !mb_available(n)) return out;
    out.addr = n;
    out.xw = (xn + max_w) % max_w;
    out.yw = (yn + max_h) % max_h;
    return out;
  }
  // MBAFF frames: the neighbouring pairs, then the table of the current
  // macroblock's kind, its position in the pair and the neighbour pair's kind.
  const int pair = cur / 2, top = cur % 2 == 0;
  const int cur_frame = !mbs[cur].field;
  const int pa = pair % w ? 2 * (pair - 1) : -1;
  const int pb = 2 * (pair - w);
  const int pc = (pair + 1) % w ? 2 * (pair - w + 1) : -1;
  const int pd = pair % w ? 2 * (pair - w - 1) : -1;
  auto ok = [&](int p) { return p >= 0 && mb_available(p); };
  int n = -1, ym = yn;
  if (xn >= 0 && xn < max_w && yn >= 0 && yn < max_h) {
    n = cur;
  } else if (yn >= max_h || (xn >= max_w && yn >= 0)) {
    return out;
  } else if (xn < 0 && yn >= 0) {  // region A
    if (!ok(pa)) return out;
    const bool xf = !mbs[pa].field;
    // Frame rows alternate between the fields: for a top macroblock yn = 5 is the bottom field's
    // row 2, for a bottom one it is row (5 + 16) >> 1 = 10.
    if (cur_frame && top) {
      if (xf)
        n = pa, ym = yn;
      else
        n = pa + (yn % 2), ym = yn >> 1;
    } else if (cur_frame) {
      if (xf)
        n = pa + 1, ym = yn;
      else
        n = pa + (yn % 2), ym = (yn + max_h) >> 1;
    } else if (top) {
      // A field's rows are two frame rows apart: yn = 9 is row 18 of the pair, row 2 of its lower
      // macroblock. The bottom field branch takes row 19 instead, row 3 there.
      if (xf)
        n = yn < max_h / 2 ? pa : pa + 1, ym = yn < max_h / 2 ? yn << 1 : (yn << 1) - max_h;
      else
        n = pa, ym = yn;
    } else {
      if (xf)
        n = yn < max_h / 2 ? pa : pa + 1,
        ym = yn < max_h / 2 ? (yn << 1) + 1 : (yn << 1) + 1 - max_h;
      else
        n = pa + 1, ym = yn;
    }
  } else if (xn < 0) {  // region D
    if (cur_frame && top) {
      if (!ok(pd)) return out;
      n = pd + 1, ym = yn;
    } else if (cur_frame) {
      if (!ok(pa)) return out;
      if (!mbs[pa].field)
        n = pa, ym = yn;
      else  // the pair's row 15: the bottom field's middle row
        n = pa + 1, ym = (yn + max_h) >> 1;
    } else if (top) {
      if (!ok(pd)) return out;
      // Doubling keeps the parity: -1 becomes -2, row 14 of the lower frame macroblock, which is a
      // top field row.
      if (!mbs[pd].field)
        n = pd + 1, ym = 2 * yn;
      else
        n = pd, ym = yn;
    } else {
      if (!ok(pd)) return out;
      n = pd + 1, ym = yn;
    }
  } else if (xn < max_w) {  // region B
    if (cur_frame && top) {
      if (!ok(pb)) return out;
      n = pb + 1, ym = yn;
    } else if (cur_frame) {
      // The top macroblock of the same pair; no check is needed, as it shares the slice and
      // precedes cur.
      n = cur - 1, ym = yn;
    } else if (top) {
      if (!ok(pb)) return out;
      if (!mbs[pb].field)
        n = pb + 1, ym = 2 * yn;
      else
        n = pb, ym = yn;
    } else {
      if (!ok(pb)) return out;
      n = pb + 1, ym = yn;
    }
  } else {  // region C
    // The pair to the right is coded after this one.
    if (cur_frame && !top) return out;
    if (!ok(pc)) return out;
    if (cur_frame)
      n = pc + 1, ym = yn;
    else if (top) {
      if (!mbs[pc].field)
        n = pc + 1, ym = 2 * yn;
      else
        n = pc, ym = yn;
    } else {
      n = pc + 1, ym = yn;
    }
  }
  out.addr = n;
  out.xw = (xn + max_w) % max_w;
  out.yw = (ym + max_h) % max_h;
  return out;
}

// Chroma counts keep the luma spacing of four columns per macroblock, so a chroma sample at xw = 7
// falls in column 1.
int NeighbourModel::map_index(const NbBlock& n, bool /*chroma*/) const {
  return (mb_row(n.addr) * 4 + n.yw / 4) * stride + mb_col(n.addr) * 4 + n.xw / 4;
}

void NeighbourModel::motion(const NbBlock& n, int list, int* r, int* mx, int* my) const {
  *r = -1, *mx = 0, *my = 0;
  if (n.addr < 0) return;
  const int i = map_index(n, false);
  *r = ref[list][i], *mx = mv[list][i][0], *my = mv[list][i][1];
  // Halving truncates toward zero, so -7 gives -3, and a reference of -1 becomes -2; in the other
  // direction -1 >> 1 stays -1.
  if (field_of(cur) && !field_of(n.addr)) *r *= 2, *my /= 2;
  if (!field_of(cur) && field_of(n.addr)) *r >>= 1, *my *= 2;
}

void NeighbourModel::prepare(int addr) {
  // Set first, since ptr below tests availability against cur.
  cur = addr;
  avce_picture_encoder* p = pe_.get();
  p->mbaff = mbaff;
  p->chroma_format_idc = cf;
  p->mb_width_c = wc;
  p->mb_height_c = hc;
  p->mb.field = uint8_t(field_of(addr));
  p->picture_structure = structure;
  p->field_pic = structure != 0;
  p->bottom_field = structure == 2;
  // True in field pictures as well as for MBAFF field macroblocks, unlike mb.field, which covers
  // the latter alone.
  p->mb_field = p->field_pic || field_of(addr);
  p->field_coded = p->mb_field;
  auto ptr = [&](int a) { return a >= 0 && mb_available(a) ? &mbs[a] : nullptr; };
  avce_mb_context& c = p->mb_ctx;
  if (!mbaff) {
    c.left = ptr(addr % w ? addr - 1 : -1);
    c.top = ptr(addr - w);
    c.top_right = ptr((addr + 1) % w ? addr - w + 1 : -1);
    c.top_left = ptr(addr % w ? addr - w - 1 : -1);
  } else {
    const int pair = addr / 2;
    // These name the top macroblock of each neighbouring pair; which of the two holds a given
    // sample is left to the engine's loading.
    c.left = ptr(pair % w ? 2 * (pair - 1) : -1);
    c.top = ptr(2 * (pair - w));
    c.top_right = ptr((pair + 1) % w ? 2 * (pair - w + 1) : -1);
    c.top_left = ptr(pair % w ? 2 * (pair - w - 1) : -1);
  }
  c.cur = &mbs[addr];
  c.blk_x = 4 * mb_col(addr);
  c.blk_y = 4 * mb_row(addr);
  for (int l = 0; l < 2; ++l) {
    c.maps.ref_idx[l] = ref[l];
    c.maps.mv[l] = mv[l];
    c.maps.mvd[l] = mvd[l];
  }
  for (int q = 0; q < 3; ++q) c.maps.nnz[q] = nnz[q];
  c.maps.stride = stride;
}

}  // namespace avce_test
