// Every member of the matrix and chroma routine tables that differs from the
// plain member runs on the same random input as the plain one; outputs and
// the guard bytes around them must agree byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "chroma_kernels.h"
#include "matrix_kernels.h"

namespace {

// A multiple of 16, so the position of the data within a 16-byte block of the buffer depends on
// misalign alone.
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xA5;

// An output area with guard bytes on both sides, placed at a chosen
// misalignment.
struct Guarded {
  std::vector<uint8_t> mem;
  size_t offset, size;
  // In the initialisers, size is the parameter, so mem can be sized before the member of that name
  // is set. The tail guard is 48 - misalign bytes, 36 for a misalign of 12; a misalign above 16
  // would cut it below kGuard.
  Guarded(size_t size, size_t misalign)
      : mem(size + 2 * kGuard + 16, kGuardByte), offset(kGuard + misalign), size(size) {}
  // Worked out on each call instead of stored, so it stays right when a growing vector moves its
  // Guarded elements, as in ChromaSplit.
  uint8_t* data() { return mem.data() + offset; }
};

// Returns 16 bytes more than asked for. The callers seed rng with a constant, so a failing run can
// be repeated with the same data.
std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n + 16);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

std::vector<plat::CpuLevel> levels() {
  // The array must have room for every level that availableCpuLevels() can report; the returned
  // count selects the entries in use.
  plat::CpuLevel l[5];
  const int n = plat::availableCpuLevels(l);
  return std::vector<plat::CpuLevel>(l, l + n);
}

TEST(Checkasm, MatrixLines) {
  mtx::MatrixTable plain;
  mtx::matrixInitPlain(&plain);
  std::mt19937 rng(11);
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    mtx::MatrixTable t;
    mtx::matrixInit(level, &t);
    for (int slot = 0; slot < mtx::kMatrixSlots; ++slot) {
      // An equal pointer means this level kept the plain member, and comparing it with itself
      // would prove nothing.
      if (t.line[slot] == plain.line[slot]) continue;
      ++compared;
      // The SSE2 loop takes four pairs a step: 1 to 3 run its padded tail alone, 4, 8, 16 and 960
      // run whole blocks alone, and 5, 7, 9 and 33 run both.
      for (uint32_t pairs : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 33u, 960u}) {
        for (size_t misalign : {0u, 1u, 4u, 12u}) {
          for (bool inPlace : {false, true}) {
            const std::vector<uint8_t> src = randomBytes(rng, pairs * 4 + misalign);
            Guarded a(pairs * 4, misalign), b(pairs * 4, misalign);
            const uint8_t* in = src.data() + misalign;
            // Each routine overwrites its source here, so each gets its own copy of the input
            // inside its guarded area.
            if (inPlace) {
              std::memcpy(a.data(), in, pairs * 4);
              std::memcpy(b.data(), in, pairs * 4);
            }
            plain.line[slot](inPlace ? a.data() : in, a.data(), pairs);
            t.line[slot](inPlace ? b.data() : in, b.data(), pairs);
            // Compares the whole buffers, guards included, so a write outside the line by one
            // routine fails as well.
            ASSERT_EQ(a.mem, b.mem) << plat::cpuLevelName(level) << " slot " << slot << " pairs "
                                    << pairs << " misalign " << misalign;
          }
        }
      }
    }
  }
  // Reports a skip instead of a pass when the loops had nothing to compare.
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

TEST(Checkasm, ChromaInterleave) {
  chroma::ChromaTable plain;
  chroma::chromaInitPlain(&plain);
  std::mt19937 rng(12);
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    chroma::ChromaTable t;
    chroma::chromaInit(level, &t);
    for (bool tenBit : {false, true}) {
      // Only the member for the sample depth under test decides, so a level may be compared at one
      // depth and passed over at the other.
      if (tenBit ? t.interleave10 == plain.interleave10 : t.interleave8 == plain.interleave8)
        continue;
      ++compared;
      const int bytesPerSample = tenBit ? 2 : 1;
      for (int32_t groups : {1, 2, 3, 4, 5, 8, 9, 240}) {
        for (size_t misalign : {0u, 1u, 3u, 8u}) {
          // Bytes of luma, eight samples a group; each chroma plane has half as many. Three 10-bit
          // groups take 3 * 8 * 2 = 48 bytes of luma and 24 each of Cb and Cr.
          const size_t luma = size_t(groups) * 8 * bytesPerSample;
          std::vector<uint8_t> y = randomBytes(rng, luma + misalign);
          std::vector<uint8_t> cb = randomBytes(rng, luma / 2 + misalign);
          std::vector<uint8_t> cr = randomBytes(rng, luma / 2 + misalign);
          if (tenBit && groups == 1) {
            // Words at the corners of the reduction: the 16-bit wrap and the cap.
            const uint16_t words[] = {0xFFFF, 0xFFFE, 0xFFFD, 1024, 1023, 1018, 1017, 2};
            // The eight words are 16 bytes, exactly the luma of the single group; its chroma stays
            // random.
            std::memcpy(y.data() + misalign, words, sizeof words);
          }
          // The output is 8-bit at either depth, so a group gives 16 bytes: eight luma, four Cb
          // and four Cr.
          Guarded a(size_t(groups) * 16, misalign), b(size_t(groups) * 16, misalign);
          const auto fa = tenBit ? plain.interleave10 : plain.interleave8;
          const auto fb = tenBit ? t.interleave10 : t.interleave8;
          fa(a.data(), y.data() + misalign, cb.data() + misalign, cr.data() + misalign, groups);
          fb(b.data(), y.data() + misalign, cb.data() + misalign, cr.data() + misalign, groups);
          ASSERT_EQ(a.mem, b.mem) << plat::cpuLevelName(level) << " 10-bit " << tenBit << " groups "
                                  << groups << " misalign " << misalign;
        }
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

TEST(Checkasm, ChromaSplit) {
  chroma::ChromaTable plain;
  chroma::chromaInitPlain(&plain);
  std::mt19937 rng(13);
  int compared = 0;
  for (plat::CpuLevel level : levels()) {
    chroma::ChromaTable t;
    chroma::chromaInit(level, &t);
    if (t.split2 == plain.split2) continue;
    ++compared;
    for (int32_t groups : {1, 2, 3, 6, 7, 240}) {
      for (size_t misalign : {0u, 2u, 5u}) {
        // A group is 16 bytes from each of the two source lines. Three groups read 48 bytes a line
        // and give two outputs of 24 bytes and two of 12.
        const size_t n = size_t(groups) * 16;
        const std::vector<uint8_t> sa = randomBytes(rng, n + misalign);
        const std::vector<uint8_t> sb = randomBytes(rng, n + misalign);
        std::vector<Guarded> outA, outB;
        // Both sets are built in the same order with the same sizes and misalignment, so outputs
        // with equal index can be compared as whole buffers.
        for (auto* out : {&outA, &outB}) {
          out->emplace_back(n / 2, misalign);
          out->emplace_back(n / 2, misalign);
          out->emplace_back(n / 4, misalign);
          out->emplace_back(n / 4, misalign);
        }
        plain.split2(outA[0].data(), outA[1].data(), outA[2].data(), outA[3].data(),
                     sa.data() + misalign, sb.data() + misalign, groups);
        t.split2(outB[0].data(), outB[1].data(), outB[2].data(), outB[3].data(),
                 sa.data() + misalign, sb.data() + misalign, groups);
        for (int i = 0; i < 4; ++i)
          ASSERT_EQ(outA[i].mem, outB[i].mem)
              << plat::cpuLevelName(level) << " plane " << i << " groups " << groups;
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "no member differs from the plain one on this machine";
}

}  // namespace
