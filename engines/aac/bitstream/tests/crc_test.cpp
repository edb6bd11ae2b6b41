// The CRC routines against bit-serial references: MpaCrc16 of the probes
// for whole bytes, and for element lists a reference built here from the
// protected-bit rule of the AAC error check.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "aac/aaccodec.h"
#include "bitstream/tests/crc_reference.h"
#include "probecommon/bit_reader.h"

namespace {

using crc_reference::BitCrc;
using crc_reference::List;
using crc_reference::reference;

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(CrcBytes, KnownValueAndTheBitSerialForm) {
  const uint8_t one = 0x01;
  EXPECT_EQ(aac_calc_crc_bytes(0, 1, &one), 0x8005u);
  EXPECT_EQ(aac_calc_crc_bytes(0x1234, 0, &one), 0x1234u);
  EXPECT_EQ(aac_calc_crc_bytes(0x1234, -5, &one), 0x1234u);
  std::mt19937 rng(31);
  for (size_t n : {1u, 2u, 7u, 9u, 100u, 1000u}) {
    const std::vector<uint8_t> b = randomBytes(rng, n);
    EXPECT_EQ(aac_calc_crc_bytes(0xFFFF, int32_t(n), b.data()), MpaCrc16(b.data(), int32_t(8 * n)))
        << n;
    // The running value carries over between calls.
    const uint32_t half = aac_calc_crc_bytes(0xFFFF, int32_t(n / 2), b.data());
    EXPECT_EQ(aac_calc_crc_bytes(half, int32_t(n - n / 2), b.data() + n / 2),
              MpaCrc16(b.data(), int32_t(8 * n)));
  }
}

TEST(CrcSynElems, HandMadeListsAgainstTheBitSerialRule) {
  std::mt19937 rng(32);
  const std::vector<uint8_t> d = randomBytes(rng, 512);
  struct Case {
    const char* what;
    List list;
  };
  std::vector<Case> cases;
  auto make = [&](const char* what, auto build) {
    Case c{what, {}};
    build(c.list);
    cases.push_back(c);
  };
  make("END only", [](List& l) { l.add(7, 0); });
  make("short SCE, zero fill", [](List& l) {
    l.add(0, 0);
    l.add(7, 103);  // 100 bits after the identifier, then 92 zeros
  });
  make("long SCE", [](List& l) {
    l.add(0, 0);
    l.add(7, 900);
  });
  make("LFE unaligned", [](List& l) {
    l.add(3, 13);
    l.add(7, 150);
  });
  make("CPE with a short first part", [](List& l) {
    l.cpe(5, 90);  // the first range runs on into the second stream
    l.add(7, 700);
  });
  make("CPE short overall", [](List& l) {
    l.cpe(0, 60);
    l.add(7, 120);
  });
  make("DSE, PCE and FIL", [](List& l) {
    l.add(4, 0);
    l.add(5, 77);
    l.add(6, 301);
    l.add(0, 333);
    l.add(7, 1001);
  });
  make("FIL only", [](List& l) {
    l.add(6, 0);
    l.add(7, 2000);
  });
  make("everything at odd positions", [](List& l) {
    l.add(0, 1);
    l.cpe(251, 400);
    l.add(4, 777);
    l.add(6, 801);
    l.add(3, 1223);
    l.add(7, 1403);
  });
  for (const Case& c : cases) {
    for (uint32_t start : {0u, 0xFFFFu, 0x1D0Fu})
      EXPECT_EQ(aac_calc_crc_syn_elems(start, &c.list.l, d.data()), reference(start, c.list, d))
          << c.what << " from " << start;
  }
  List endOnly;
  endOnly.add(7, 0);
  EXPECT_EQ(aac_calc_crc_syn_elems(0xBEEF, &endOnly.l, d.data()), 0xBEEFu);

  // A short SCE is its 100 bits followed by 92 zero bits.
  List sce;
  sce.add(0, 0);
  sce.add(7, 103);
  BitCrc manual{0xFFFF};
  manual.range(d, 3, 103, 100);
  for (int k = 0; k < 92; ++k) manual.bit(0);
  EXPECT_EQ(aac_calc_crc_syn_elems(0xFFFF, &sce.l, d.data()), manual.crc);
}

// A list that never reaches END stops where its words run out.
TEST(CrcSynElems, UnterminatedListStopsAtItsCapacity) {
  std::vector<uint8_t> d(8 * AAC_ELEMENT_LIST_WORDS, 0x5A);
  AacElementList l{};
  for (int i = 0; i + 1 < AAC_ELEMENT_LIST_WORDS; i += 2) {
    l.words[i] = 6;  // FIL
    l.words[i + 1] = i;
  }
  EXPECT_EQ(aac_calc_crc_syn_elems(0x1111, &l, d.data()), 0x1111u);
  EXPECT_EQ(aac_calc_crc_syn_elems(0x1111, nullptr, d.data()), 0x1111u);
}

}  // namespace
