#pragma once
// The coder's interval held in locals across a run of bins (a residual
// block). Through the record, every context state store (a byte store that
// may alias anything) makes the compiler reload range, low and bits_left;
// held in a local that never escapes they stay in registers. The record
// sees them again only for a carry or a finished word and at release().
// The same bins in the same order: the code is identical to coding through
// the record. The dry run has its counterpart, so one body serves both.
#include <cstdint>

#include "cabac/cabac.h"
#include "estimate/cabac_dry_run.h"

struct avce_cabac_held {
  avce_cabac* c;
  uint32_t range;
  uint32_t low;
  int32_t bits_left;
  explicit avce_cabac_held(avce_cabac* coder)
      : c(coder), range(coder->range), low(coder->low), bits_left(coder->bits_left) {}
  void release() {
    c->range = range;
    c->low = low;
    c->bits_left = bits_left;
  }
  // The carry and the word step, through the record.
  [[gnu::noinline]] void settle() {
    release();
    avce_cabac_detail::settle(c);
    low = c->low;
    bits_left = c->bits_left;
  }
};

inline void cabac_encode_decision(avce_cabac_held* h, int32_t bin, uint8_t* state) {
  const uint32_t s = *state;
  const uint32_t range0 = h->range;
  const uint32_t lps = cabac_range_lps[(range0 >> 6) & 3][s >> 1];
  const uint32_t mps_range = range0 - lps;
  const uint32_t mask = 0u - ((uint32_t(bin) ^ s) & 1);
  const uint32_t low = h->low + ((mps_range << h->bits_left) & mask);
  const uint32_t range = (mps_range & ~mask) | (lps & mask);
  const uint32_t shift = cabac_renorm_shift[range >> 3];
  *state = cabac_transition[128 + int32_t(s ^ mask)];
  h->low = low;
  h->bits_left -= int32_t(shift);
  h->range = range << shift;
  if (low >= (1u << 26) || h->bits_left <= 0) [[unlikely]]
    h->settle();
}

inline void cabac_encode_bypass(avce_cabac_held* h, int32_t bin) {
  h->bits_left--;
  h->low += (h->range << h->bits_left) & (0u - uint32_t(bin != 0));
  if (h->low >= (1u << 26) || h->bits_left <= 0) [[unlikely]]
    h->settle();
}

struct avce_cabac_dry_held {
  avce_cabac* c;
  uint32_t range;
  int32_t bits_left;
  explicit avce_cabac_dry_held(avce_cabac_dry* d)
      : c(d->c), range(d->c->range), bits_left(d->c->bits_left) {}
  void release() {
    c->range = range;
    c->bits_left = bits_left;
  }
};

inline void cabac_encode_decision(avce_cabac_dry_held* h, int32_t bin, uint8_t* state) {
  const uint32_t s = *state;
  const uint32_t range0 = h->range;
  const uint32_t lps = cabac_range_lps[(range0 >> 6) & 3][s >> 1];
  const uint32_t mps_range = range0 - lps;
  const uint32_t mask = 0u - ((uint32_t(bin) ^ s) & 1);
  const uint32_t range = mps_range + ((lps - mps_range) & mask);
  const uint32_t shift = uint32_t(__builtin_clz(range)) - 23;
  *state = cabac_transition[128 + int32_t(s ^ mask)];
  h->range = range << shift;
  h->bits_left -= int32_t(shift);
}
inline void cabac_encode_bypass(avce_cabac_dry_held* h, int32_t) { h->bits_left--; }

// The held form of a coder record type.
template <class C>
struct avce_cabac_held_of;
template <>
struct avce_cabac_held_of<avce_cabac> {
  using type = avce_cabac_held;
};
template <>
struct avce_cabac_held_of<avce_cabac_dry> {
  using type = avce_cabac_dry_held;
};
