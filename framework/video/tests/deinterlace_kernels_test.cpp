// Every member of the deinterlacer's routine table that differs from the
// plain member runs on the same random input as the plain one; outputs and
// the guard bytes around them must agree byte for byte.
#include "video/deinterlace_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A stray write of up to 48 bytes before or after an output lands inside mem, where comparing the
// whole of mem can show it; that covers a full 32-byte vector store just past the end.
constexpr size_t kGuard = 48;
constexpr uint8_t kGuardByte = 0xA5;

// The array has room for five levels and the returned count says how many entries were filled, so
// a platform with more levels needs a larger array here.
std::vector<plat::CpuLevel> Levels() {
  plat::CpuLevel l[5];
  const int n = plat::availableCpuLevels(l);
  return std::vector<plat::CpuLevel>(l, l + n);
}

// Bytes near each other, so that differences fall on both sides of every
// threshold, or anything at all.
std::vector<uint8_t> Noise(std::mt19937& rng, size_t n, int32_t spread) {
  std::vector<uint8_t> v(n);
  // A spread of 12 gives 120 to 131, so two bytes differ by at most 11. Spreads up to 136 stay
  // within a byte; from 256 on the low byte of the random number is taken as it is. A spread of
  // zero would divide by zero.
  for (auto& b : v) b = uint8_t(spread >= 256 ? rng() : 120 + int32_t(rng() % spread));
  return v;
}

// An output with guard bytes on both sides.
struct Guarded {
  // Layout is guard, n output bytes, guard. With n = 0 the two guards touch, so a routine that
  // writes anything for an empty input is still seen.
  std::vector<uint8_t> mem;
  explicit Guarded(size_t n, uint8_t fill = kGuardByte) : mem(kGuard, kGuardByte) {
    mem.insert(mem.end(), n, fill);
    mem.insert(mem.end(), kGuard, kGuardByte);
  }
  uint8_t* data() { return mem.data() + kGuard; }
};

// Calls f once for each CPU level with the plain table and that level's table. f returns early
// when the members it tests are the same functions as the plain ones, and otherwise must raise
// compared; if no call does, the test is reported as skipped rather than passed. An ASSERT inside
// f leaves only that call, so the remaining levels still run.
template <class F>
void ForEachMember(F&& f) {
  DeinterlaceKernels plain;
  DeinterlaceKernelsPlain(&plain);
  int compared = 0;
  for (plat::CpuLevel level : Levels()) {
    DeinterlaceKernels t;
    DeinterlaceKernelsInit(level, &t);
    f(plain, t, level, compared);
  }
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

// Counts one below, at and one above 8 and 16, so that a vector loop meets an empty, a full and a
// just started tail; 0 must write nothing, and 961 is a long odd run.
const int32_t kCounts[] = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 360, 961};
const int32_t kSpreads[] = {12, 24, 48, 256};

TEST(DeinterlaceKernels, BlockClasses) {
  std::mt19937 rng(1);
  ForEachMember(
      [&](const DeinterlaceKernels& plain, const DeinterlaceKernels& t, auto level, int& compared) {
        if (t.blockClasses == plain.blockClasses) return;
        ++compared;
        for (int32_t width : {8, 16}) {
          for (int32_t lines : {1, 2, 3, 4, 8}) {
            for (int32_t blocks : {0, 1, 2, 5, 60}) {
              for (int32_t spread : kSpreads) {
                // Two bytes a sample plus 4 spare bytes, so lines are not contiguous: 5 blocks of
                // 16 samples give 164. A routine that steps by the block bytes instead of the
                // pitch reads other noise. With no blocks the pitch is still 4.
                const uint32_t pitch = uint32_t(blocks * width * 2 + 4);
                const auto a = Noise(rng, size_t(pitch) * lines, spread);
                const auto b = Noise(rng, size_t(pitch) * lines, spread);
                Guarded x{size_t(blocks)}, y{size_t(blocks)};
                plain.blockClasses(a.data(), b.data(), pitch, lines, blocks, width, x.data());
                t.blockClasses(a.data(), b.data(), pitch, lines, blocks, width, y.data());
                ASSERT_EQ(x.mem, y.mem) << plat::cpuLevelName(level) << " width " << width
                                        << " lines " << lines << " blocks " << blocks;
              }
            }
          }
        }
      });
}

TEST(DeinterlaceKernels, PairAndSampleClasses) {
  std::mt19937 rng(2);
  ForEachMember(
      [&](const DeinterlaceKernels& plain, const DeinterlaceKernels& t, auto level, int& compared) {
        // The test runs when either member differs; the one that is still plain then just agrees
        // with itself.
        if (t.pairClasses == plain.pairClasses && t.sampleClasses == plain.sampleClasses) return;
        ++compared;
        for (int32_t pairs : kCounts) {
          for (int32_t spread : kSpreads) {
            // Offset 1 puts both inputs on an odd address, where a load that requires alignment
            // would fault; offset 4 starts one pair further on.
            for (size_t offset : {0u, 1u, 4u}) {
              const auto a = Noise(rng, size_t(pairs) * 4 + offset, spread);
              const auto b = Noise(rng, size_t(pairs) * 4 + offset, spread);
              Guarded x{size_t(pairs)}, y{size_t(pairs)};
              plain.pairClasses(a.data() + offset, b.data() + offset, pairs, x.data());
              t.pairClasses(a.data() + offset, b.data() + offset, pairs, y.data());
              ASSERT_EQ(x.mem, y.mem) << plat::cpuLevelName(level) << " pairs " << pairs;
              // A pair is four bytes holding two samples, so sampleClasses gives two classes where
              // pairClasses gives one.
              Guarded u{size_t(pairs) * 2}, v{size_t(pairs) * 2};
              plain.sampleClasses(a.data() + offset, b.data() + offset, pairs, u.data());
              t.sampleClasses(a.data() + offset, b.data() + offset, pairs, v.data());
              ASSERT_EQ(u.mem, v.mem) << plat::cpuLevelName(level) << " samples of " << pairs;
            }
          }
        }
      });
}

TEST(DeinterlaceKernels, FlatSamplesAndPairs) {
  std::mt19937 rng(5);
  ForEachMember(
      [&](const DeinterlaceKernels& plain, const DeinterlaceKernels& t, auto level, int& compared) {
        if (t.flatSamples == plain.flatSamples && t.flatPairs == plain.flatPairs) return;
        ++compared;
        for (int32_t count : kCounts) {
          // Spreads around the flatness limit: sums of 35 and 36 both occur.
          for (int32_t spread : {2, 3, 4, 6, 9, 12, 256}) {
            // Each line has 8 bytes more than the samples need. With centre on the third of five
            // lines and 2 bytes in, there are two lines above and below, 2 bytes to the left and 6
            // to the right that a routine may read as neighbours.
            const uint32_t pitch = uint32_t(2 * count + 8);
            const auto lines = Noise(rng, size_t(pitch) * 5, spread);
            std::vector<uint8_t> classes(static_cast<size_t>(count));
            for (auto& c : classes) c = uint8_t(rng() % 3);
            // Both outputs start from the same random classes, so an entry that a routine leaves
            // alone has to match as well as one it changes.
            Guarded x{classes.size()}, y{classes.size()};
            std::copy(classes.begin(), classes.end(), x.data());
            std::copy(classes.begin(), classes.end(), y.data());
            const uint8_t* centre = lines.data() + 2 * pitch + 2;
            plain.flatSamples(centre, pitch, count, x.data());
            t.flatSamples(centre, pitch, count, y.data());
            ASSERT_EQ(x.mem, y.mem)
                << plat::cpuLevelName(level) << " count " << count << " spread " << spread;
            // Pairs: count / 2 of them over the same samples.
            Guarded u{classes.size()}, v{classes.size()};
            std::copy(classes.begin(), classes.end(), u.data());
            std::copy(classes.begin(), classes.end(), v.data());
            // An odd count rounds down: 33 samples make 16 pairs. The buffers keep all 33 entries,
            // so a write that differs beyond the pairs' share is also found.
            plain.flatPairs(centre, pitch, count / 2, u.data());
            t.flatPairs(centre, pitch, count / 2, v.data());
            ASSERT_EQ(u.mem, v.mem)
                << plat::cpuLevelName(level) << " pairs " << count / 2 << " spread " << spread;
          }
        }
      });
}

TEST(DeinterlaceKernels, SpreadColumns) {
  std::mt19937 rng(3);
  ForEachMember(
      [&](const DeinterlaceKernels& plain, const DeinterlaceKernels& t, auto level, int& compared) {
        if (t.spreadColumns == plain.spreadColumns) return;
        ++compared;
        for (int32_t columns : {1, 5, 16, 17, 40, 100}) {
          for (int32_t rows : {0, 1, 2, 3, 9, 70}) {
            for (int32_t reach : {1, 2}) {
              for (int32_t density : {2, 5, 20}) {
                // Three bytes follow the columns of each row and get random classes too, so a
                // routine that handles them as columns can leave marks the plain one does not.
                const int32_t stride = columns + 3;
                std::vector<uint8_t> cls(size_t(stride) * rows);
                // Two thirds of the drawn entries are non-zero, so density 2 fills about a third
                // of the map and density 20 about one entry in thirty.
                for (auto& c : cls) c = rng() % density == 0 ? uint8_t(rng() % 3) : 0;
                // Marks from an earlier pass, as the row spreading leaves them.
                Guarded x(cls.size(), 0);
                for (size_t i = 0; i < cls.size(); ++i) x.data()[i] = rng() % (4 * density) == 0;
                // The copy is taken after the marks are set, so both routines add to the same
                // earlier marks.
                Guarded y = x;
                plain.spreadColumns(cls.data(), x.data(), columns, rows, stride, reach);
                t.spreadColumns(cls.data(), y.data(), columns, rows, stride, reach);
                ASSERT_EQ(x.mem, y.mem) << plat::cpuLevelName(level) << " columns " << columns
                                        << " rows " << rows << " reach " << reach;
              }
            }
          }
        }
      });
}

TEST(DeinterlaceKernels, PersistenceAndBlend) {
  std::mt19937 rng(4);
  ForEachMember(
      [&](const DeinterlaceKernels& plain, const DeinterlaceKernels& t, auto level, int& compared) {
        if (t.persistence == plain.persistence && t.blend2 == plain.blend2 &&
            t.blend4 == plain.blend4) {
          return;
        }
        ++compared;
        for (int32_t width : kCounts) {
          for (int32_t steps : {2, 4}) {
            const size_t w = size_t(width);
            std::vector<uint8_t> flags(3 * w);
            for (auto& f : flags) f = rng() % 3 == 0;
            Guarded keptA(w), keptB(w);
            // The kept values are both input and output, so both sides start equal and are
            // compared again after the call. They run from 0 to 4 for two steps as well as for
            // four.
            for (size_t i = 0; i < w; ++i) keptA.data()[i] = keptB.data()[i] = uint8_t(rng() % 5);
            Guarded wa(2 * w), wb(2 * w);
            plain.persistence(keptA.data(), flags.data(), flags.data() + w, flags.data() + 2 * w,
                              width, steps, wa.data());
            t.persistence(keptB.data(), flags.data(), flags.data() + w, flags.data() + 2 * w, width,
                          steps, wb.data());
            ASSERT_EQ(keptA.mem, keptB.mem) << plat::cpuLevelName(level) << " width " << width;
            ASSERT_EQ(wa.mem, wb.mem) << plat::cpuLevelName(level) << " width " << width;
            // Seven lines of source around the missing one; every weight and
            // extreme bytes, so that the field interpolation goes negative and
            // past 255.
            const int32_t bytes = 2 * width + (width & 1) * 2;
            const int64_t pitch = bytes + 5;
            const auto source = Noise(rng, size_t(pitch) * 7, 256);
            std::vector<uint8_t> weights(static_cast<size_t>(bytes));
            // Weights run from 0 to steps, both ends included. They are drawn here and not taken
            // from wa, so the blend's input does not depend on what persistence gave.
            for (auto& p : weights) p = uint8_t(rng() % (steps + 1));
            const auto mean = Noise(rng, size_t(bytes), 256);
            Guarded oa{size_t(bytes)}, ob{size_t(bytes)};
            // The blend works in place: its output line holds the mean on entry.
            std::copy(mean.begin(), mean.end(), oa.data());
            std::copy(mean.begin(), mean.end(), ob.data());
            auto plainBlend = steps == 2 ? plain.blend2 : plain.blend4;
            auto blend = steps == 2 ? t.blend2 : t.blend4;
            plainBlend(source.data() + 3 * pitch, pitch, weights.data(), oa.data(), bytes);
            blend(source.data() + 3 * pitch, pitch, weights.data(), ob.data(), bytes);
            ASSERT_EQ(oa.mem, ob.mem)
                << plat::cpuLevelName(level) << " bytes " << bytes << " steps " << steps;
          }
        }
      });
}

}  // namespace
