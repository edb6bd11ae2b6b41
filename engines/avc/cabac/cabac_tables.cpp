/*
 * Supplies the constant tables that arithmetic coding looks up: LPS ranges, state transitions and
 * renormalisation shifts. The range rows and transition bytes are written out, and constexpr
 * builders expand them at compile time into tables that need less work per bin. A state byte s
 * packs pStateIdx in its upper bits and valMPS in bit 0, which is why the builders run over 128
 * states. The literals must stay above the builders' results, since those are constant expressions
 * that read them.
 */
#include "cabac/cabac.h"

// The standard's LPS ranges: one row per range quarter (range >> 6) & 3,
// indexed by pStateIdx.
alignas(64) constexpr uint8_t cabac_range_lps[4][64] = {
    {
        128, 128, 128, 123, 116, 111, 105, 100, 95, 90, 85, 81, 77, 73, 69, 66,
        62,  59,  56,  53,  51,  48,  46,  43,  41, 39, 37, 35, 33, 32, 30, 29,
        27,  26,  24,  23,  22,  21,  20,  19,  18, 17, 16, 15, 14, 14, 13, 12,
        12,  11,  11,  10,  10,  9,   9,   8,   8,  7,  7,  7,  6,  6,  6,  2,
    },
    {
        176, 167, 158, 150, 142, 135, 128, 122, 116, 110, 104, 99, 94, 89, 85, 80,
        76,  72,  69,  65,  62,  59,  56,  53,  50,  48,  45,  43, 41, 39, 37, 35,
        33,  31,  30,  28,  27,  26,  24,  23,  22,  21,  20,  19, 18, 17, 16, 15,
        14,  14,  13,  12,  12,  11,  11,  10,  9,   9,   9,   8,  8,  7,  7,  2,
    },
    {
        208, 197, 187, 178, 169, 160, 152, 144, 137, 130, 123, 117, 111, 105, 100, 95,
        90,  86,  81,  77,  73,  69,  66,  63,  59,  56,  54,  51,  48,  46,  43,  41,
        39,  37,  35,  33,  32,  30,  29,  27,  26,  25,  23,  22,  21,  20,  19,  18,
        17,  16,  15,  15,  14,  13,  12,  12,  11,  11,  10,  10,  9,   9,   8,   2,
    },
    {
        240, 227, 216, 205, 195, 185, 175, 166, 158, 150, 142, 135, 128, 122, 116, 110,
        104, 99,  94,  89,  85,  80,  76,  72,  69,  65,  62,  59,  56,  53,  50,  48,
        45,  43,  41,  39,  37,  35,  33,  31,  30,  28,  27,  25,  24,  23,  22,  21,
        20,  19,  18,  17,  16,  15,  14,  14,  13,  12,  12,  11,  11,  10,  9,   2,
    },
};

namespace {

// Gives the LPS range for state byte s and range quarter q, the shift that renormalises it, and
// the range after that shift. For s = 124, q = 0 the range is 6, the shift 6 and the result 384.
constexpr avce_cabac_lps_entry lps_entry(int32_t s, int32_t q) {
  // Dropping bit 0 leaves pStateIdx: the LPS range doesn't depend on which bin value is the MPS.
  const uint32_t lps = cabac_range_lps[q][s >> 1];
  // The loop below ends only because no table entry is 0; the smallest, 2, takes 7 shifts to reach
  // 256.
  uint8_t shift = 0;
  while ((lps << shift) < 256) ++shift;
  return {uint8_t(lps), shift, uint16_t(lps << shift)};
}

constexpr avce_cabac_lps_table lps_by_state() {
  avce_cabac_lps_table t{};
  for (int32_t s = 0; s < 128; ++s)
    for (int32_t q = 0; q < 4; ++q) t.e[s][q] = lps_entry(s, q);
  return t;
}

// The same entries as lps_by_state with the indices swapped, so one quarter's 128 states lie
// together instead of one state's four quarters.
constexpr avce_cabac_lps_rows lps_by_quarter() {
  avce_cabac_lps_rows t{};
  for (int32_t q = 0; q < 4; ++q)
    for (int32_t s = 0; s < 128; ++s) t.e[q][s] = lps_entry(s, q);
  return t;
}

}  // namespace

alignas(64) constexpr avce_cabac_lps_table cabac_lps_by_state = lps_by_state();
alignas(64) constexpr avce_cabac_lps_rows cabac_lps_by_quarter = lps_by_quarter();

// Next state bytes: entry 128 + s after an MPS in state byte s, entry
// 127 - s after an LPS. The MPS side stops at pStateIdx 62 (63 keeps
// itself); the LPS side flips valMPS at pStateIdx 0.
alignas(64) constexpr uint8_t cabac_transition[256] = {
    127, 126, 77,  76,  77,  76,  75,  74,  75,  74,  75,  74,  73,  72,  73,  72,  73,  72,  71,
    70,  71,  70,  71,  70,  69,  68,  69,  68,  67,  66,  67,  66,  67,  66,  65,  64,  65,  64,
    63,  62,  61,  60,  61,  60,  61,  60,  59,  58,  59,  58,  57,  56,  55,  54,  55,  54,  53,
    52,  53,  52,  51,  50,  49,  48,  49,  48,  47,  46,  45,  44,  45,  44,  43,  42,  43,  42,
    39,  38,  39,  38,  37,  36,  37,  36,  33,  32,  33,  32,  31,  30,  31,  30,  27,  26,  27,
    26,  25,  24,  23,  22,  23,  22,  19,  18,  19,  18,  17,  16,  15,  14,  13,  12,  11,  10,
    9,   8,   9,   8,   5,   4,   5,   4,   3,   2,   1,   0,   0,   1,   2,   3,   4,   5,   6,
    7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,
    26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,  41,  42,  43,  44,
    45,  46,  47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,
    64,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  82,
    83,  84,  85,  86,  87,  88,  89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101,
    102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120,
    121, 122, 123, 124, 125, 124, 125, 126, 127,
};

namespace {

// Flattens cabac_transition to one lookup at 2 * s + bin, so a coder needn't first work out
// whether the bin is the MPS.
constexpr avce_cabac_next_table next_by_bin() {
  avce_cabac_next_table t{};
  for (uint32_t s = 0; s < 128; ++s)
    for (uint32_t bin = 0; bin < 2; ++bin) {
      // Zero when bin equals valMPS, all ones when it doesn't.
      const uint32_t mask = 0u - ((bin ^ s) & 1);
      // With all ones, s ^ mask is -1 - s as a signed value, which turns 128 + s into 127 - s.
      // State 10 goes to entry 138 (state 12) on bin 0 and to entry 117 (state 8) on bin 1.
      t.next[2 * s + bin] = cabac_transition[128 + int32_t(s ^ mask)];
    }
  return t;
}

}  // namespace

alignas(64) constexpr avce_cabac_next_table cabac_next_state = next_by_bin();

// Shifts by range >> 3 (index 0 only meets the ranges 6 and 7).
alignas(64) const uint8_t cabac_renorm_shift[64] = {
    6, 5, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
