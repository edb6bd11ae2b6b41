// Random table and draws.
#include "support/random.h"

#include <mutex>

namespace {

// Serves repeatable draws from one shared table, which avce_random_fill must fill before the first
// draw; until then it holds zeros and a draw returns low. avce_random_seed sets a picture
// encoder's counters from its coding number, and each draw then advances one counter, so the
// shared table is only read.
uint16_t g_table[avce_random_table_size];
std::once_flag g_filled;

constexpr uint32_t kCounterBase[avce_random_slots] = {
    0,    10,   100, 1000, 3000, 2000, 40,  205, 506,  4540, 4540, 201,  305, 793,  82,   295,
    3059, 4392, 676, 578,  3557, 6586, 787, 97,  9565, 6968, 5787, 5689, 973, 7789, 8956, 757};

}  // namespace

void avce_random_fill() {
  std::call_once(g_filled, [] {
    // A fixed linear congruential generator from state 1, so that every run
    // (and every thread) sees the same table.
    uint32_t state = 1;
    for (uint16_t& v : g_table) {
      state = state * 214013u + 2531011u;
      v = uint16_t((state >> 16) & 0x7FFF);
    }
  });
}

const uint16_t* avce_random_table() { return g_table; }

void avce_random_seed(avce_picture_encoder* pe, int32_t coding_number) {
  // The bases rotate with the number: coding number 1 puts base 0 in counter 1 and the last base,
  // 757, in counter 0.
  uint32_t shift = uint32_t(coding_number) % avce_random_slots;
  for (uint32_t i = 0; i < avce_random_slots; ++i)
    pe->random_counter[(i + shift) % avce_random_slots] = kCounterBase[i];
}

int32_t avce_random(avce_picture_encoder* pe, int32_t slot, int32_t low, int32_t high) {
  uint32_t& counter = pe->random_counter[uint32_t(slot) % avce_random_slots];
  // The value is cut to 0..8191 and scaled: for 0 to 9, 4096 gives 40960 >> 13 = 5 and 8191 gives
  // 9, so high is reached but not passed.
  int64_t v = g_table[counter % avce_random_table_size] % avce_random_table_size;
  ++counter;
  return int32_t(low + (((int64_t(high) - low + 1) * v) >> 13));
}
