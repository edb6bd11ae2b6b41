#pragma once
// The neighbour edges of the 4x4 and 8x8 intra builders and the sample
// tables of their directional modes. An edge lists the left column bottom
// up, the corner, then the top row and its top-right extension, with one
// repeated sample at each end:
//   4x4 (16 bytes): [0] = L3, [1..4] = L3..L0, [5] corner, [6..13] T0..T7,
//   [14..15] = T7;
//   8x8 (32 bytes): [0] = L7, [1..8] = L7..L0, [9] corner, [10..25]
//   T0..T15, [26..31] = T15.
// Every predicted sample is an edge sample, a rounded average of two
// neighbouring edge samples (A) or the three-tap value centred on one (F);
// the tables name the source as an offset into a buffer holding E, then
// A, then F, each n bytes long.
#include <cstdint>
#include <cstring>

namespace avce_intra {

constexpr int kModes = 9;

// Offsets into the E|A|F buffer of n-byte arrays, for mode m (not DC),
// sample (x, y) of a size x size block.
struct DirTable {
  uint8_t at[kModes][64];
};

constexpr DirTable make_table(int size) {
  DirTable t{};
  const int n = size == 4 ? 16 : 32;
  const int q = size == 4 ? 5 : 9;               // the corner
  auto left = [=](int k) { return q - 1 - k; };  // p[-1, k]; k = -1 is the corner
  auto top = [=](int k) { return q + 1 + k; };   // p[k, -1]
  const int E = 0, A = n, F = 2 * n;
  const int last = 2 * size - 1;  // 7 or 15: the last top / zHU limit
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const int i = size * y + x;
      t.at[0][i] = uint8_t(E + top(x));
      t.at[1][i] = uint8_t(E + left(y));
      t.at[2][i] = 0;
      t.at[3][i] = uint8_t(F + (x == size - 1 && y == size - 1 ? top(last) : top(x + y + 1)));
      t.at[4][i] = uint8_t(x > y ? F + top(x - y - 1) : x < y ? F + left(y - x - 1) : F + q);
      {
        const int z = 2 * x - y, k = x - (y >> 1);
        t.at[5][i] = uint8_t(z >= 0    ? (z % 2 == 0 ? A + top(k - 1) : F + top(k - 1))
                             : z == -1 ? F + q
                                       : F + left(y - 2 * x - 2));
      }
      {
        const int z = 2 * y - x, k = y - (x >> 1);
        t.at[6][i] = uint8_t(z >= 0    ? (z % 2 == 0 ? A + left(k) : F + left(k - 1))
                             : z == -1 ? F + q
                                       : F + top(x - 2 * y - 2));
      }
      {
        const int k = x + (y >> 1);
        t.at[7][i] = uint8_t(y % 2 == 0 ? A + top(k) : F + top(k + 1));
      }
      {
        const int z = x + 2 * y, k = y + (x >> 1), lim = 2 * size - 3;  // 5 or 13
        t.at[8][i] = uint8_t(z > lim      ? E + left(size - 1)
                             : z == lim   ? F + left(size - 1)
                             : z % 2 == 0 ? A + left(k + 1)
                                          : F + left(k + 1));
      }
    }
  return t;
}

inline constexpr DirTable kTable4 = make_table(4);
inline constexpr DirTable kTable8 = make_table(8);

// How each row of each mode is gathered: 1 a run of consecutive sources
// (one word copied), 2 a single repeated source, 0 sample by sample.
struct RowKinds {
  uint8_t kind[kModes][8];
};

template <int Size>
constexpr RowKinds make_rows(const DirTable& t) {
  RowKinds r{};
  for (int m = 0; m < kModes; ++m)
    for (int y = 0; y < Size; ++y) {
      bool run = true, same = true;
      for (int x = 1; x < Size; ++x) {
        run = run && t.at[m][Size * y + x] == t.at[m][Size * y] + x;
        same = same && t.at[m][Size * y + x] == t.at[m][Size * y];
      }
      r.kind[m][y] = uint8_t(run ? 1 : same ? 2 : 0);
    }
  return r;
}

inline constexpr RowKinds kRows4 = make_rows<4>(kTable4);
inline constexpr RowKinds kRows8 = make_rows<8>(kTable8);

// The entries of E|A|F that the edge arrays leave undefined (A's last, F's
// first and last) are read by no mode: wide members may fill them freely.
constexpr bool reads_only_inner(const DirTable& t, int size) {
  const int n = size == 4 ? 16 : 32;
  for (int m = 0; m < kModes; ++m)
    for (int i = 0; i < size * size; ++i)
      if (m != 2 && (t.at[m][i] == 2 * n - 1 || t.at[m][i] == 2 * n || t.at[m][i] == 3 * n - 1))
        return false;
  return true;
}
static_assert(reads_only_inner(kTable4, 4) && reads_only_inner(kTable8, 8));

// The sums of absolute differences of a Size block of src against the
// directional modes at preds (as predict_dir writes them) and a DC fill.
template <int Size>
inline void sad_of_modes(const uint8_t* src, const uint8_t* preds, int32_t dc, int32_t sad[9]) {
  for (int m = 0; m < kModes; ++m) {
    int32_t s = 0;
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) {
        const int32_t p = m == 2 ? dc : preds[m * Size * 16 + 16 * y + x];
        const int32_t d = src[16 * y + x] - p;
        s += d < 0 ? -d : d;
      }
    sad[m] = s;
  }
}

// Writes directional mode m (not DC) from the E|A|F buffer.
template <int Size>
inline void assemble_one(uint8_t* d, const uint8_t* eaf, int m) {
  const DirTable& t = Size == 4 ? kTable4 : kTable8;
  const RowKinds& rows = Size == 4 ? kRows4 : kRows8;
  for (int y = 0; y < Size; ++y) {
    const uint8_t* at = t.at[m] + Size * y;
    switch (rows.kind[m][y]) {
      case 1:
        std::memcpy(d + 16 * y, eaf + at[0], Size);
        break;
      case 2:
        std::memset(d + 16 * y, eaf[at[0]], Size);
        break;
      default:
        for (int x = 0; x < Size; ++x) d[16 * y + x] = eaf[at[x]];
    }
  }
}

// Writes the directional modes from the E|A|F buffer.
template <int Size>
inline void assemble(uint8_t* dst, const uint8_t* eaf) {
  for (int m = 0; m < kModes; ++m)
    if (m != 2) assemble_one<Size>(dst + m * Size * 16, eaf, m);
}

// One mode of a Size block from its edge (DC filled with dc): Edges fills
// the E|A|F buffer.
template <int Size, void (*Edges)(uint8_t*, const uint8_t*)>
inline void predict_one(uint8_t* dst, const uint8_t* edge, int32_t dc, int32_t mode) {
  if (mode == 2) {
    for (int y = 0; y < Size; ++y) std::memset(dst + 16 * y, dc, Size);
    return;
  }
  uint8_t eaf[12 * Size];
  Edges(eaf, edge);
  assemble_one<Size>(dst, eaf, mode);
}

// The directional modes of a Size block from its edge: Edges fills the
// E|A|F buffer, three runs of 4 * Size bytes.
template <int Size, void (*Edges)(uint8_t*, const uint8_t*)>
inline void predict_dir(uint8_t* dst, const uint8_t* edge) {
  uint8_t eaf[12 * Size];
  Edges(eaf, edge);
  assemble<Size>(dst, eaf);
}

}  // namespace avce_intra
