/*
 * Looks a bank up by id in a table listed in enum order; kBankNone would index before it.
 */
#include "filter_bank.h"

namespace warp {

const map_filter_bank& map_bank(map_bank_id id) {
  static const map_filter_bank banks[kBankCount] = {
      {'A', 128, kBankARows}, {'B', 128, kBankBRows}, {'C', 64, kBankCRows},
      {'D', 64, kBankDRows},  {'E', 43, kBankERows},  {'F', 16, kBankFRows},
  };
  return banks[id];
}

}  // namespace warp
