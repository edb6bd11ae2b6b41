// Video encoder primitives, plain member against SSE2 member, on 1440x1080
// pictures: every benchmark walks the macroblocks (or 8x8 blocks) of the
// picture and reports the time per block (counter ns_per_block; the
// library prints it with a seconds suffix, the figure is nanoseconds).
// The inverse quantisers run on lists like the coder's: sparse intra
// lists and dense non-intra ones; the two-block inverse transforms on
// coefficients of the coded range.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "mve_block_pairs.h"
#include "mve_filter.h"
#include "mve_routines.h"

namespace {

// Times encoder primitives at each CPU level the machine supports, on synthetic inputs that are
// the same on every run. A static object registers the benchmarks before main starts; each row
// wraps a small callback, and a shared driver calls it at block positions across the picture with
// the routine table of the chosen level. The pictures, residual blocks and coefficient lists are
// built on first use and then shared read-only, so callbacks copy whatever a routine changes in
// place. The inverse transforms and the plane filter have loops of their own, because they do not
// fit the callback's shape.
constexpr int kW = 1440, kH = 1080, kStride = 1472, kRows = 1120;  // margins for searches

// cur and ref point into the object's own vectors, so a copied object would still point at the
// original's storage; pics() therefore hands out one instance by reference.
struct Pictures {
  std::vector<uint8_t> storage_cur, storage_ref;
  uint8_t *cur, *ref;
  // The 64 spare bytes leave room for align(), which moves a pointer up by 15 at most. storage_ref
  // takes its size from storage_cur, so storage_cur must stay declared first.
  Pictures() : storage_cur(size_t(kStride) * kRows + 64), storage_ref(storage_cur.size()) {
    cur = align(storage_cur.data());
    ref = align(storage_ref.data());
    // The fixed seed gives the same picture on every run, which keeps timings of data-dependent
    // searches comparable.
    std::mt19937 rng(1);
    std::vector<int> noise(size_t(kStride) * kRows);
    for (auto& n : noise) n = int(rng() % 256);
    // Smooth texture; the reference is the current picture moved by (3, 2).
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kStride; ++x) {
        // Mean of the sample, the one below and the one to the right, with the last row and column
        // clamped to themselves. The sum is at most 765, so a third of it fits a byte.
        int s = noise[size_t(y) * kStride + x] +
                noise[size_t(std::min(y + 1, kRows - 1)) * kStride + x] +
                noise[size_t(y) * kStride + std::min(x + 1, kStride - 1)];
        cur[size_t(y) * kStride + x] = uint8_t(s / 3);
      }
    // Needs cur complete, as it reads ahead in it. Since ref(x, y) is cur(x + 3, y + 2), a block
    // finds its match three left and two up: the block at (32, 32) lies in ref at (29, 30).
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kStride; ++x)
        ref[size_t(y) * kStride + x] =
            cur[size_t(std::min(y + 2, kRows - 1)) * kStride + std::min(x + 3, kStride - 1)];
  }
  // The outer remainder keeps an aligned address where it is: an address ending in 8 moves by 8,
  // one ending in 0 moves by 0 and not by 16.
  static uint8_t* align(uint8_t* p) { return p + (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16; }
};

const Pictures& pics() {
  static const Pictures p;
  return p;
}

// A level other than Plain or SSE2 gets the AVX2 table. The tables are filled for all three levels
// whatever the processor; it is register_row that keeps rows above the detected level from being
// run.
const mve_routines& table(plat::CpuLevel level) {
  static mve_routines plain{}, sse2{}, avx2{};
  // A static's initialiser runs once, so the tables are filled on the first call and later calls
  // only pick one.
  static bool init = [] {
    mve_select_routines(plat::CpuLevel::Plain, &plain);
    mve_select_routines(plat::CpuLevel::SSE2, &sse2);
    mve_select_routines(plat::CpuLevel::AVX2, &avx2);
    return true;
  }();
  (void)init;
  return level == plat::CpuLevel::Plain ? plain : level == plat::CpuLevel::SSE2 ? sse2 : avx2;
}

// fn(table, x, y) is called for each block position; `step` is the block
// size the picture is walked with (16 for macroblocks, 8 for blocks).
using BlockFn = std::function<void(const mve_routines&, int, int)>;

// One benchmark iteration is a walk over the whole picture, not one block, so blocks are counted
// separately. With step 16 a walk visits 87 by 64 = 5568 positions, with step 8 it visits 173 by
// 128 = 22144.
void run(benchmark::State& state, plat::CpuLevel level, int step, const BlockFn& fn) {
  const mve_routines& t = table(level);
  int64_t blocks = 0;
  for (auto _ : state) {
    // Starting at 32 and stopping 32 short of the far edges keeps search windows inside the
    // buffer. A callback that reaches further than the present ones needs these bounds and kStride
    // and kRows checked again.
    for (int y = 32; y + 32 <= kH; y += step)
      for (int x = 32; x + 32 <= kW; x += step) {
        fn(t, x, y);
        ++blocks;
      }
  }
  // kIsRate divides the value by the elapsed seconds and kInvert turns the quotient over, leaving
  // seconds / (blocks * 1e-9). For 5568 blocks in 1 ms that is about 179.6 ns.
  state.counters["ns_per_block"] = benchmark::Counter(
      double(blocks) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Callbacks add a value from their output here; the totals are not reported and mean nothing.
int16_t g_sink16;
int g_sink;

void register_row(const std::string& name, int step, BlockFn fn) {
  for (auto level : {plat::CpuLevel::Plain, plat::CpuLevel::SSE2, plat::CpuLevel::AVX2}) {
    // Relies on the CpuLevel values rising with capability; without this test a row could execute
    // instructions the processor lacks.
    if (level > plat::detectedCpuLevel()) continue;
    // Captures by value, because the benchmark runs long after register_row has returned.
    benchmark::RegisterBenchmark((name + "/" + plat::cpuLevelName(level)).c_str(),
                                 [=](benchmark::State& s) { run(s, level, step, fn); });
  }
}

// cur is 16-byte aligned and kStride is 92 * 16, so the address is aligned whenever x is a
// multiple of 16; rows walked with step 8 get only 8-byte alignment at every other block.
const uint8_t* C(int x, int y) { return pics().cur + size_t(y) * kStride + x; }

// Residual blocks and their coefficients, made once, so that the DCT and
// the quantisers are timed on their own (a copy in, the routine, a read).
struct Blocks {
  static constexpr int kCount = 256;
  alignas(16) int16_t residual[kCount][64];
  alignas(16) int16_t coefs[kCount][64];
  Blocks() {
    std::mt19937 rng(3);
    mve_routines t;
    // The coefficients come from the plain transform whatever level is being timed, so every
    // level's quantisers get the same input.
    mve_select_routines(plat::CpuLevel::Plain, &t);
    for (int i = 0; i < kCount; ++i) {
      // Residuals from -30 to 30.
      for (auto& v : residual[i]) v = int16_t(int(rng() % 61) - 30);
      // fdct works in place, so it is given a copy and residual stays as the input for the
      // transform's own row.
      std::memcpy(coefs[i], residual[i], sizeof coefs[i]);
      t.fdct(coefs[i]);
    }
  }
};
const Blocks& blocks() {
  static const Blocks b;
  return b;
}
// Lists as the coder writes them (records of position and level, an end
// record): intra ones with the DC and a few low-frequency levels, non-intra
// ones dense (as at high rates), walked in turn.
struct CoderLists {
  static constexpr int kCount = 64;
  alignas(16) uint8_t matrix[64];
  // Index 1 holds the intra lists and index 0 the non-intra ones, end to end. start keeps offsets
  // and not pointers, because the bytes may move while the vector grows.
  std::vector<uint8_t> bytes[2];
  std::vector<size_t> start[2];
  CoderLists() {
    std::mt19937 rng(5);
    for (uint8_t& m : matrix) m = uint8_t(9 + rng() % 60);
    for (int intra = 0; intra < 2; ++intra)
      for (int i = 0; i < kCount; ++i) {
        std::vector<uint8_t>& b = bytes[intra];
        start[intra].push_back(b.size());
        // A record is four bytes: position, zero, then the level as 16 bits, low byte first. Level
        // -4 at position 5 becomes 05 00 FC FF.
        auto rec = [&](int pos, int level) {
          b.insert(b.end(), {uint8_t(pos), 0, uint8_t(level & 0xFF), uint8_t(level >> 8 & 0xFF)});
        };
        if (intra) rec(0, int(rng() % 256));
        // Two to seven records after the DC for intra lists, 30 to 59 for the others.
        const int n = intra ? 2 + int(rng() % 6) : 30 + int(rng() % 30);
        for (int k = 0; k < n; ++k) {
          const int level = int(rng() % 9) - 4;
          // Levels run from -4 to 4 with 0 replaced by 1, so no record written here has a zero
          // level. Positions are drawn independently: they are in no order and can repeat within a
          // list.
          rec(intra ? 1 + int(rng() % 20) : int(rng() % 64), level ? level : 1);
        }
        // Position 64, one past the last coefficient, marks the end of the list.
        rec(64, 0);
      }
  }
  // i wraps round the lists but must not be negative, as the remainder would then turn into a huge
  // index.
  const uint8_t* at(bool intra, int i) const {
    return bytes[intra].data() + start[intra][size_t(i % kCount)];
  }
};
const CoderLists& coder_lists() {
  static const CoderLists l;
  return l;
}

// The two-block inverse transforms: the plain and SSE2 members are the
// pixel primitives' transform and store or add on each block, so their
// rows time the one-block path.
void register_idct_pairs() {
  for (auto level : {plat::CpuLevel::Plain, plat::CpuLevel::SSE2, plat::CpuLevel::AVX2}) {
    if (level > plat::detectedCpuLevel()) continue;
    for (int add = 0; add < 2; ++add)
      benchmark::RegisterBenchmark(
          (std::string(add ? "idct_add_pair/" : "idct_put_pair/") + plat::cpuLevelName(level))
              .c_str(),
          [level, add](benchmark::State& s) {
            mve_block_pairs pairs{};
            mve_select_block_pairs(level, &pairs);
            std::vector<uint8_t> plane(size_t(16) * kStride, 128);
            alignas(32) int16_t w[2][64];
            int64_t n = 0;
            for (auto _ : s)
              for (int i = 0; i < Blocks::kCount; i += 2, ++n) {
                // sizeof w spans two blocks, so this copies coefs[i] and coefs[i + 1]; hence the
                // step of 2 and the need for an even kCount.
                std::memcpy(w, blocks().coefs[i], sizeof w);
                // i is even, so the pairs land at columns 0, 32 and so on up to 992, well within
                // one stride. The two blocks of a pair sit side by side, 8 samples apart.
                uint8_t* d = plane.data() + (i % 64) * 16;
                (add ? pairs.idct_add : pairs.idct_put)(w[0], w[1], d, kStride, d + 8, kStride);
              }
            g_sink += plane[17];
            // n counts pairs, so it is doubled to give a time per block, comparable with the other
            // rows.
            s.counters["ns_per_block"] = benchmark::Counter(
                double(2 * n) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
          });
  }
}

// R(x - 3, y - 2) holds the same samples as C(x, y) at the positions walked.
const uint8_t* R(int x, int y) { return pics().ref + size_t(y) * kStride + x; }

// The constructor only registers; the callbacks build the shared inputs when they first run.
struct Registrar {
  Registrar() {
    register_idct_pairs();
    register_row("fdct", 8, [](const mve_routines& t, int x, int y) {
      alignas(16) int16_t b[64];
      // Neighbouring positions take successive blocks: (32, 32) uses block 36 and (40, 32) block
      // 37. The copy is needed because fdct overwrites its input.
      std::memcpy(b, blocks().residual[(x / 8 + y) % Blocks::kCount], sizeof b);
      t.fdct(b);
      g_sink16 += b[0];
    });
    register_row("fetch_intra_block", 8, [](const mve_routines& t, int x, int y) {
      alignas(16) int16_t b[64];
      t.fetch_intra_block(b, C(x, y), kStride);
      g_sink16 += b[9];
    });
    register_row("fetch_diff_block", 8, [](const mve_routines& t, int x, int y) {
      alignas(16) int16_t b[64];
      t.fetch_diff_block(b, C(x, y), kStride, R(x, y));
      g_sink16 += b[9];
    });
    register_row("block_exceeds", 8, [](const mve_routines& t, int x, int y) {
      alignas(16) int16_t b[64] = {};
      // The only value that can differ from zero is the last, so a scan in index order has to go
      // through the whole block. It ranges from 0 to 7, on both sides of the 4 passed below.
      b[63] = int16_t(C(x, y)[0] & 7);
      g_sink += t.block_exceeds(b, 4) != 0;
    });
    register_row("block_parity_moments", 8, [](const mve_routines& t, int x, int y) {
      mve_parity_moments m[2];
      t.block_parity_moments(m, C(x, y), kStride);
      g_sink += m[1].sum;
    });
    register_row("field_dct_test", 16, [](const mve_routines& t, int x, int y) {
      g_sink += t.field_dct_test(C(x, y), kStride);
    });
    register_row("field_dct_test_diff", 16, [](const mve_routines& t, int x, int y) {
      g_sink += t.field_dct_test_diff(C(x, y), R(x, y), kStride);
    });
    register_row("sad_16x16", 16, [](const mve_routines& t, int x, int y) {
      // x is a multiple of 16, so the reference starts one byte past an alignment boundary while
      // the current block is aligned. It is also off the true match, so the sum is not trivially
      // zero.
      g_sink += t.sad_16x16(R(x + 1, y), C(x, y), kStride);
    });
    register_row("sad_16x8", 16, [](const mve_routines& t, int x, int y) {
      g_sink += t.sad_16x8(R(x + 1, y), C(x, y), kStride);
    });
    register_row("sad_halfpel_hv", 16, [](const mve_routines& t, int x, int y) {
      // Half-sample routines take the start of the plane and absolute coordinates in half samples:
      // for x = 32, 2 * x + 1 = 65 means 32.5. Both are odd here, so the prediction interpolates
      // in both directions.
      g_sink += t.sad_halfpel(pics().ref, 2 * x + 1, 2 * y + 1, C(x, y), kStride, 16);
    });
    register_row("sad_bidir_halfpel", 16, [](const mve_routines& t, int x, int y) {
      // The first prediction is halfway horizontally only, the second vertically only.
      g_sink += t.sad_bidir_halfpel(pics().ref, 2 * x + 1, 2 * y, pics().ref, 2 * x, 2 * y + 1,
                                    C(x, y), kStride, 16);
    });
    register_row("ssd_halfpel", 16, [](const mve_routines& t, int x, int y) {
      g_sink += t.ssd_halfpel(pics().ref, 2 * x + 1, 2 * y + 1, C(x, y), kStride, 16);
    });
    register_row("ssd_bidir_halfpel", 16, [](const mve_routines& t, int x, int y) {
      g_sink += t.ssd_bidir_halfpel(pics().ref, 2 * x + 1, 2 * y + 1, pics().ref, 2 * x, 2 * y + 1,
                                    C(x, y), kStride, 16);
    });
    register_row("fetch_halfpel_pred", 16, [](const mve_routines& t, int x, int y) {
      alignas(16) uint8_t d[256];
      t.fetch_halfpel_pred(d, pics().ref, 2 * x + 1, 2 * y + 1, kStride, 16);
      g_sink += d[17];
    });
    register_row("search_halfpel_5x5", 16, [](const mve_routines& t, int x, int y) {
      // The window is two half samples either way of v, hence 5x5. The 65536 passed as the sum to
      // beat exceeds the largest 16x16 sum, 256 * 255 = 65280.
      int32_t v[2] = {2 * x, 2 * y};
      g_sink += t.search_halfpel(pics().ref, C(x, y), 2 * x - 2, 2 * y - 2, 2 * x + 2, 2 * y + 2,
                                 kStride, 16, v, 65536);
    });
    register_row("search_halfpel_3x3", 16, [](const mve_routines& t, int x, int y) {
      int32_t v[2] = {2 * x, 2 * y};
      // This search starts from the real sum at the centre, so the row's time includes one
      // sad_16x16 as well.
      int best = t.sad_16x16(R(x, y), C(x, y), kStride);
      g_sink += t.search_halfpel_3x3(pics().ref, C(x, y), 2 * x - 1, 2 * y - 1, 2 * x + 1,
                                     2 * y + 1, kStride, 16, v, best);
    });
    register_row("refine_halfpel", 16, [](const mve_routines& t, int x, int y) {
      int32_t v[2] = {2 * x + 1, 2 * y};
      g_sink += t.refine_halfpel(pics().ref, C(x, y), 2 * x, 2 * y - 1, 2 * x + 2, 2 * y + 1,
                                 kStride, 16, v);
    });
    register_row("search_fullpel_3x3", 16, [](const mve_routines& t, int x, int y) {
      int32_t v[2];
      // The height comes before the stride here, the reverse of the half-sample calls; both are
      // integers, so a swap would still compile.
      g_sink += t.search_fullpel_3x3(R(x - 1, y - 1), C(x, y), x - 1, y - 1, 16, kStride, v);
    });
    register_row("search_16x16_range8", 16, [](const mve_routines& t, int x, int y) {
      int32_t v[2];
      // Full-sample searches get a pointer to the window's top left corner together with that
      // corner's coordinates, and the two must agree. The block at (32, 32) searches 24 to 40 each
      // way, which includes its match at (29, 30).
      g_sink += t.search_16x16(R(x - 8, y - 8), C(x, y), x - 8, y - 8, x + 8, y + 8, kStride, v);
    });
    register_row("search_16x8_range8", 16, [](const mve_routines& t, int x, int y) {
      int32_t v[2];
      g_sink += t.search_16x8(R(x - 8, y - 4), C(x, y), x - 8, y - 4, x + 8, y + 4, kStride, v);
    });
    register_row("sad_bidir_3x3", 16, [](const mve_routines& t, int x, int y) {
      alignas(16) uint8_t f[256];
      // Only the first 16 bytes come from the picture; the remaining 240 are flat.
      std::memcpy(f, C(x + 1, y), 16);
      std::memset(f + 16, 90, 240);
      uint16_t out[12];
      t.sad_bidir_3x3(f, pics().ref, 2 * x - 1, 2 * y - 1, C(x, y), kStride, 16, out);
      g_sink += out[4];
    });
    struct Coarse {
      const char* name;
      // A pointer to member names the routine without a table, so one entry serves every CPU
      // level.
      mve_search_coarse_fn mve_routines::*fn;
      int range;
    };
    for (const Coarse& c :
         {Coarse{"search_8x8_range8", &mve_routines::search_8x8, 8},
          Coarse{"search_8x8_step2_range8", &mve_routines::search_8x8_step2, 8},
          Coarse{"search_8x8_3x3", &mve_routines::search_8x8_3x3, 1},
          Coarse{"search_8x4_range8", &mve_routines::search_8x4, 8},
          Coarse{"search_4x4_range8", &mve_routines::search_4x4, 8},
          Coarse{"search_4x4_step2_range8", &mve_routines::search_4x4_step2, 8},
          Coarse{"search_4x4_step4_range16", &mve_routines::search_4x4_step4, 16},
          Coarse{"search_4x2_range8", &mve_routines::search_4x2, 8},
          Coarse{"search_4x2_step2x1_range8", &mve_routines::search_4x2_step2x1, 8},
          Coarse{"search_4x2_step4x2_range16", &mve_routines::search_4x2_step4x2, 16}}) {
      // Copied out of c, which refers to a temporary list that is gone by the time the benchmark
      // runs.
      auto fn = c.fn;
      int r = c.range;
      register_row(c.name, 16, [fn, r](const mve_routines& t, int x, int y) {
        g_sink += int((t.*fn)(R(x - r, y - r), C(x, y), x - r, y - r, x + r, y + r, kStride));
      });
    }
    // The windows the encoder's searches use most: the full-sample
    // refinement's 5x5 and the coarse refinements' 3x3 and 5x5 around the
    // match (the reference is the picture moved by (3, 2)), and the range
    // estimate's step-2 window of +-28 by +-10 around the block.
    register_row("search_16x16_refine5x5", 16, [](const mve_routines& t, int x, int y) {
      int32_t v[2];
      // Columns x - 5 to x - 1 and rows y - 4 to y put the true match (x - 3, y - 2) in the
      // centre.
      g_sink += t.search_16x16(R(x - 5, y - 4), C(x, y), x - 5, y - 4, x - 1, y, kStride, v);
    });
    register_row("search_8x8_refine3x3", 16, [](const mve_routines& t, int x, int y) {
      g_sink += int(t.search_8x8(R(x - 4, y - 3), C(x, y), x - 4, y - 3, x - 2, y - 1, kStride));
    });
    register_row("search_8x8_refine5x5", 16, [](const mve_routines& t, int x, int y) {
      g_sink += int(t.search_8x8(R(x - 5, y - 4), C(x, y), x - 5, y - 4, x - 1, y, kStride));
    });
    register_row("search_8x8_step2_estimate", 16, [](const mve_routines& t, int x, int y) {
      g_sink += int(
          t.search_8x8_step2(R(x - 28, y - 10), C(x, y), x - 28, y - 10, x + 28, y + 10, kStride));
    });
    register_row("search_4x2_cost_range8", 16, [](const mve_routines& t, int x, int y) {
      int32_t v[2];
      g_sink +=
          t.search_4x2_cost(R(x - 8, y - 8), C(x, y), x - 8, y - 8, x + 8, y + 8, x, y, kStride, v);
    });
    struct Quant {
      const char* name;
      mve_quant_fn mve_routines::*fn;
    };
    for (const Quant& q : {Quant{"quant_intra_mpeg1", &mve_routines::quant_intra_mpeg1},
                           Quant{"quant_inter_mpeg1", &mve_routines::quant_inter_mpeg1},
                           Quant{"quant_intra", &mve_routines::quant_intra},
                           Quant{"quant_inter", &mve_routines::quant_inter},
                           Quant{"quant_inter_m16", &mve_routines::quant_inter_m16},
                           Quant{"quant_inter_flat", &mve_routines::quant_inter_flat}}) {
      auto fn = q.fn;
      register_row(q.name, 8, [fn](const mve_routines& t, int x, int y) {
        // The six quantiser rows share this one lambda and so one pair of statics, set up on the
        // first call. recip[0] is the flag for both recip and order, which must therefore be
        // filled together.
        alignas(16) static uint16_t recip[64];
        static mve_scan_order order;  // the block's own
        if (!recip[0]) {
          // Rounded 2^18 / (16 + i): 16384 for i = 0 and 3318 for i = 63. They fit 16 bits, and
          // the first is not zero, as the flag requires.
          for (int i = 0; i < 64; ++i) recip[i] = uint16_t(((1 << 18) + (16 + i) / 2) / (16 + i));
          uint8_t id[64];
          for (int i = 0; i < 64; ++i) id[i] = uint8_t(i);
          mve_make_scan_order(id, &order);
        }
        alignas(16) int16_t b[64];
        std::memcpy(b, blocks().coefs[(x / 8 + y) % Blocks::kCount], sizeof b);
        (t.*fn)(recip, b, 2048, &order);
        g_sink16 += b[1];
      });
    }
    register_row("dequant_intra_sparse", 8, [](const mve_routines& t, int x, int y) {
      alignas(16) int16_t b[64];
      const CoderLists& l = coder_lists();
      // x is a multiple of 8, so x & 31 is 0, 8, 16 or 24 and the argument takes the values 2, 10,
      // 18 and 26.
      t.dequant_intra(l.matrix, b, l.at(true, x + y), 2 + (x & 31), 0);
      g_sink16 += b[9];
    });
    register_row("dequant_inter_flat_dense", 8, [](const mve_routines& t, int x, int y) {
      alignas(16) int16_t b[64];
      const CoderLists& l = coder_lists();
      // The flat routine is passed null where dequant_intra is passed the matrix.
      t.dequant_inter_flat(nullptr, b, l.at(false, x + y), 2 + (x & 31));
      g_sink16 += b[9];
    });
    register_row("decimate_half_band", 16, [](const mve_routines& t, int x, int y) {
      alignas(16) static uint8_t dst[4 * 736];
      // The call is made at the first of the 87 positions in a row; the others only read dst,
      // which is static to outlive the call. The figure is thus the band's time spread over a
      // macroblock row. The 736 is half of kStride.
      if (x == 32) t.decimate_half(C(0, y), kStride, dst, 736, 1);  // one band per macroblock row
      g_sink += dst[5];
    });
    register_row("decimate_quarter_band", 16, [](const mve_routines& t, int x, int y) {
      alignas(16) static uint8_t dst[4 * 736];
      if (x == 32) t.decimate_quarter(C(0, y), kStride, dst, 736, 1);
      g_sink += dst[5];
    });
    register_row("mean_removal_16", 16, [](const mve_routines& t, int x, int y) {
      static std::vector<uint8_t> dst(size_t(kStride) * 32);
      // The output starts 8 rows down and 16 samples in, leaving a margin round the block in the
      // 32-row buffer. The third argument starts 8 samples up and left, which the walk's 32-sample
      // margin allows.
      t.mean_removal_16(dst.data() + 8 * kStride + 16, C(x, y), C(x - 8, y - 8), kStride, 15);
      g_sink += dst[9];
    });
    register_row("mean_removal_8", 16, [](const mve_routines& t, int x, int y) {
      static std::vector<uint8_t> dst(size_t(kStride) * 32);
      t.mean_removal_8(dst.data() + 8 * kStride + 16, C(x, y), C(x - 8, y - 8), kStride, 15);
      g_sink += dst[9];
    });
    // Pre-filter: one macroblock row's worth of the plane filter per block step.
    for (auto level : {plat::CpuLevel::Plain, plat::CpuLevel::SSE2}) {
      if (level > plat::detectedCpuLevel()) continue;
      benchmark::RegisterBenchmark(
          (std::string("filter_plane_1440x1080/") + plat::cpuLevelName(level)).c_str(),
          [level](benchmark::State& s) {
            // The filter is given a writable plane, so it gets a private copy and the shared
            // picture stays as built.
            std::vector<uint8_t> plane(pics().storage_cur);
            alignas(16) int16_t w[16];
            // Each weight fills four adjoining entries: 4 in w[0] to w[3], then 6, 6 and 216.
            for (int i = 0; i < 4; ++i) w[i] = 4, w[4 + i] = 6, w[8 + i] = 6, w[12 + i] = 216;
            auto row = mve_select_filter_routines(level);
            for (auto _ : s) mve_filter_plane(kW, kH, plane.data(), kStride, w, row);
            // An iteration counts as 90 * 67 = 6030 macroblocks, since 1080 / 16 is cut to 67.
            s.counters["ns_per_block"] =
                benchmark::Counter(double(s.iterations()) * (kW / 16) * (kH / 16) * 1e-9,
                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
          });
    }
  }
} registrar;

}  // namespace

BENCHMARK_MAIN();
