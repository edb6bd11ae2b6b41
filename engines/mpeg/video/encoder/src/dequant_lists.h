#pragma once
// What the vector inverse quantisers share: a list's levels placed at their
// positions in a zeroed block, raw, so that the arithmetic then runs over
// the whole block a register at a time instead of once a record.
#include <cstdint>
#include <cstring>

namespace mve_dq {

// Stores each record's level at its position (a later record at the same
// position wins, as in the plain members); returns the end record.
inline const uint8_t* place_levels(int16_t* block, const uint8_t* list) {
  for (; list[0] != 64; list += 4) {
    int16_t level;
    std::memcpy(&level, list + 2, 2);
    block[list[0]] = level;
  }
  return list;
}

inline int16_t level_of(const uint8_t* rec) { return int16_t(rec[2] | (rec[3] << 8)); }

}  // namespace mve_dq
