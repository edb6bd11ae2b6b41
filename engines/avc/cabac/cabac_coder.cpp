#include <cstring>

#include "cabac/cabac.h"

using avce_cabac_detail::put_byte;
using avce_cabac_detail::put_word;

void cabac_attach(avce_cabac* c, uint8_t* buffer, int32_t capacity) {
  bs_init(&c->bw, buffer, int32_t(bs_buffer_bytes(capacity)));
  c->capacity = capacity;
  c->overflow = 0;
}

void cabac_init_engine(avce_cabac* c) {
  c->range = 510;
  c->bits_left = 17;
  c->low = 0;
  c->outstanding = 0;
  c->bw.bit_acc = 0;
  c->bw.bit_count = 0;
}

namespace avce_cabac_detail {

// The low end passed 2^26: the held word grows by one and can no longer
// change, and every counted 0xFFFF word behind it became 0x0000.
void carry(avce_cabac* c) {
  c->bw.bit_acc += 1;
  c->low -= 1u << 26;
  if (c->bw.bit_count) {
    put_word(c, c->bw.bit_acc);
    c->bw.bit_count = 0;
  }
  for (; c->outstanding; c->outstanding--) put_word(c, 0);
}

// Sixteen more bits are final up to a carry: a 0xFFFF word is only counted;
// any other word releases the held one and the counted run unchanged.
void take_word(avce_cabac* c) {
  const uint32_t w = (c->low >> 10) & 0xFFFF;
  c->low = (c->low & 0x3FF) << 16;
  c->bits_left += 16;
  if (w == 0xFFFF) {
    c->outstanding++;
    return;
  }
  if (c->bw.bit_count) put_word(c, c->bw.bit_acc);
  for (; c->outstanding; c->outstanding--) put_word(c, 0xFFFF);
  c->bw.bit_acc = w;
  c->bw.bit_count = 16;
}

low_bits settle_run(avce_cabac* c, uint32_t low, int32_t bits_left) {
  // Called with bits_left <= 0 only (a word is finished). Most word steps:
  // a word other than 0xFFFF, no counted run and room for the held word,
  // which goes out, high byte first, as the new one is held. A pending
  // carry (bit 26, at most one) only adds to the held word on its way out:
  // a held word is never 0xFFFF, so the sum stays a word.
  const uint32_t w = (low >> 10) & 0xFFFF;
  const int32_t pos = c->bw.byte_pos;
  if (w != 0xFFFF && !c->outstanding && c->bw.bit_count && pos + 2 <= c->capacity) [[likely]] {
    const uint16_t held = __builtin_bswap16(uint16_t(c->bw.bit_acc + (low >> 26)));
    std::memcpy(c->bw.buffer + pos, &held, 2);
    c->bw.byte_pos = pos + 2;
    c->bw.bit_acc = w;
    return {(low & 0x3FF) << 16, bits_left + 16};
  }
  c->low = low;
  c->bits_left = bits_left;
  if (c->low >= (1u << 26)) carry(c);
  if (c->bits_left <= 0) take_word(c);
  return {c->low, c->bits_left};
}

namespace {
[[gnu::always_inline]] inline wide_low_bits take_words(avce_cabac* c, uint64_t low,
                                                       int32_t bits_left, int32_t words) {
  // The held word with the three words below it, the pending carry (bit
  // 58 of the low end, the first above the words) added into the held one.
  // Most steps: no 0xFFFF among the four (the words not taken counted too,
  // which only sends a few more steps the long way), no counted run, a
  // held word and room for eight bytes, which are stored whole: the held
  // word and the words taken before the last are final, the last taken is
  // held, and the bytes past them are written again later. A carry reaches
  // a word once at most, so a held word that took one (with no word taken,
  // or while it was still in the low end) stays held where bin-by-bin
  // coding would have sent it: the same bytes, one word later.
  const uint64_t seq = (uint64_t(c->bw.bit_acc) << 48) + (low >> 10);
  const int32_t pos = c->bw.byte_pos;
  // A 0xFFFF word is a zero word of the complement.
  const bool all_ones_word = ((~seq - 0x0001000100010001) & seq & 0x8000800080008000) != 0;
  const int32_t taken = 16 * words;
  if (!all_ones_word && !c->outstanding && c->bw.bit_count && pos + 8 <= c->capacity) [[likely]] {
    const uint64_t bytes = __builtin_bswap64(seq);
    std::memcpy(c->bw.buffer + pos, &bytes, 8);
    c->bw.byte_pos = pos + 2 * words;
    c->bw.bit_acc = uint32_t(seq >> (48 - taken)) & 0xFFFF;
    return {(low & ((uint64_t(1) << (58 - taken)) - 1)) << taken, int64_t(bits_left) + taken};
  }
  // One word at a time through the record's own steps.
  for (int32_t i = 0; i < words; i++) {
    if (low >> 58) {
      c->low = 1u << 26;
      carry(c);
      low -= uint64_t(1) << 58;
    }
    c->low = uint32_t(low >> 32);
    take_word(c);
    low = (low & ((uint64_t(1) << 42) - 1)) << 16;
  }
  if (low >> 58) {
    c->low = 1u << 26;
    carry(c);
    low -= uint64_t(1) << 58;
  }
  return {low, int64_t(bits_left) + taken};
}

}  // namespace

wide_low_bits take_wide_words(avce_cabac* c, uint64_t low, int32_t bits_left, int32_t words) {
  return take_words(c, low, bits_left, words);
}

// The word step inside a wide run, whose three words make the masks and
// shifts constants.
wide_low_bits settle_wide_run(avce_cabac* c, uint64_t low, int32_t bits_left) {
  return take_words(c, low, bits_left, 3);
}

}  // namespace avce_cabac_detail

void cabac_encode_terminate(avce_cabac* c, int32_t bin) {
  c->range -= 2;
  if (bin) {
    c->low += c->range << c->bits_left;
    if (c->low >= (1u << 26)) avce_cabac_detail::carry(c);
    c->bits_left -= 7;
    c->range = 256;
  } else if (c->range < 256) {
    c->bits_left -= 1;
    c->range <<= 1;
  }
  if (c->bits_left <= 0) avce_cabac_detail::take_word(c);
}

void cabac_flush(avce_cabac* c) {
  const int32_t k = 16 - c->bits_left;
  if (c->bw.bit_count) {
    put_word(c, c->bw.bit_acc);
    c->bw.bit_count = 0;
  }
  for (; c->outstanding; c->outstanding--) put_word(c, 0xFFFF);
  // Keep the two bits the final renormalisation leaves, then the stop bit.
  uint32_t low = c->low & ~((1u << (c->bits_left + 8)) - 1);
  low |= 1u << (c->bits_left + 7);
  put_byte(c, (low >> 18) & 0xFF);
  if (k > 5) {
    for (int32_t i = ((k - 6) >> 3) + 1; i > 0; i--) {
      low <<= 8;
      put_byte(c, (low >> 18) & 0xFF);
    }
  }
  c->low = 0;
  c->bw.bit_acc = 0;
}

void cabac_align_one_bits(avce_bit_writer* w) {
  if (w->bit_count) bs_put(w, (1u << (8 - w->bit_count)) - 1, 8 - w->bit_count);
}

void cabac_save(avce_cabac_snapshot* s, const avce_cabac* c, const uint8_t* ctx) {
  s->coder = *c;
  std::memcpy(s->ctx, ctx, sizeof(s->ctx));
}

void cabac_restore(const avce_cabac_snapshot* s, avce_cabac* c, uint8_t* ctx) {
  // Bytes below the saved position are final when the snapshot is taken (a
  // carry only reaches the held word, which lives in the record), so the
  // record and the states are all there is to undo. The buffer itself may
  // have grown since, its bytes copied: the coder stays on the new one.
  uint8_t* buffer = c->bw.buffer;
  const int32_t capacity = c->capacity, bytes = c->bw.buffer_bytes;
  *c = s->coder;
  c->bw.buffer = buffer;
  c->bw.buffer_bytes = bytes;
  c->capacity = capacity;
  std::memcpy(ctx, s->ctx, sizeof(s->ctx));
}
