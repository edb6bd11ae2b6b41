#pragma once
// The six polyphase filter banks: per width index w (16 = the kernel at its
// own size, 32 = stretched to twice its width) a row set of 16 phases of 16
// Q14 taps. Tap t weights the source sample at offset t - 7 from the sample
// just at or before the position; the taps of a row add up to 16384.
#include <cstdint>

namespace warp {

using map_row_set = const int16_t (*)[16];

struct map_filter_bank {
  char name;
  int32_t last_width;             // first width is always 16
  const int16_t (*sets)[16][16];  // sets[w - 16][phase][tap]
  map_row_set rows(int32_t w) const { return sets[w - 16]; }
};

extern const int16_t kBankARows[113][16][16];
extern const int16_t kBankBRows[113][16][16];
extern const int16_t kBankCRows[49][16][16];
extern const int16_t kBankDRows[49][16][16];
extern const int16_t kBankERows[28][16][16];
extern const int16_t kBankFRows[1][16][16];

enum map_bank_id : int8_t {
  kBankNone = -1,
  kBankA = 0,  // tent
  kBankB,      // Lanczos-1
  kBankC,      // Lanczos-2
  kBankD,      // Keys cubic, a = -1
  kBankE,      // Lanczos-3
  kBankF,      // Lanczos-4
  kBankCount
};

const map_filter_bank& map_bank(map_bank_id id);

}  // namespace warp
