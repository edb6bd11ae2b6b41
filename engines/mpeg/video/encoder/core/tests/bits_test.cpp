// The bit writer against a plain bit-at-a-time model: random code lengths
// across buffer growth, runs of packed codes, marks, inserted bytes and a patch of bits
// still in the accumulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mve_bits.h"

namespace {

struct Model {
  std::vector<int> bits;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(int((v >> i) & 1u));
  }
  void align() {
    while (bits.size() % 8) bits.push_back(0);
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(bits.size() / 8, 0);
    for (size_t i = 0; i < out.size() * 8; ++i)
      out[i / 8] = uint8_t(out[i / 8] | (bits[i] << (7 - int(i % 8))));
    return out;
  }
};

std::vector<uint8_t> written(const mve::BitWriter& w) {
  return std::vector<uint8_t>(w.data(), w.data() + w.byte_size());
}

TEST(MveBitWriter, MatchesBitModelAcrossGrowthAndPackedCodes) {
  std::mt19937 rng(7);
  for (size_t reserve : {size_t(0), size_t(1), size_t(100)}) {
    mve::BitWriter w;
    w.reserve(reserve);
    Model m;
    for (int round = 0; round < 400; ++round) {
      const int kind = int(rng() % 4);
      if (kind == 3) {
        // A macroblock's worth of codes, up to 24 bits each, gathered as a
        // bit string and appended.
        const size_t count = rng() % 800;
        std::vector<uint32_t> string(count + 1);
        mve::BitPacker packer(string.data());
        int64_t bits = 0;
        for (size_t k = 0; k < count; ++k) {
          const int n = int(rng() % 25);
          const uint32_t v = uint32_t(rng()) & ((1u << n) - 1);
          packer.put(v << 8 | uint32_t(n));
          m.put(v, n);
          bits += n;
        }
        ASSERT_EQ(packer.finish(), bits);
        w.append(string.data(), bits);
      } else {
        const int n = int(rng() % 33);
        const uint32_t v = uint32_t(rng());
        w.put(v, n);
        m.put(n ? v & uint32_t((uint64_t(1) << n) - 1) : 0, n);
      }
      ASSERT_EQ(w.bit_count(), int64_t(m.bits.size()));
    }
    w.align();
    m.align();
    EXPECT_EQ(written(w), m.bytes());
  }
}

TEST(MveBitWriter, RestoreInsertAndPatch) {
  mve::BitWriter w;
  Model m;
  w.start_code(0xB3);
  m.put(0x1B3, 32);
  const mve::BitWriter::Mark mark = w.mark();
  const Model at_mark = m;
  for (int i = 0; i < 5000; ++i) w.put(0x5A5A5, 19);  // grows past the first buffer
  w.restore(mark);
  m = at_mark;
  w.put(0x3, 5);
  m.put(0x3, 5);
  // 16 bits of which the last ones are still in the accumulator.
  const int64_t at = w.bit_count();
  w.put(0, 16);
  w.patch16(at, 0xBEEF);
  m.put(0xBEEF, 16);
  w.align();
  m.align();
  const uint8_t extra[3] = {0xFF, 0x00, 0x77};
  w.insert(4, extra, 3);
  std::vector<uint8_t> want = m.bytes();
  want.insert(want.begin() + 4, extra, extra + 3);
  w.zero_bytes(2);
  want.push_back(0);
  want.push_back(0);
  EXPECT_EQ(written(w), want);
}

}  // namespace
