// The decoder's input buffer, its refill in callback and suspend mode, and
// the bit reader's alignment and search primitives.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpeg4/v4d_state.h"
#include "support/dbg.h"

namespace {

constexpr uint8_t kEndCode[4] = {0, 0, 1, 0xB1};

// Doubles the buffer up to the cap; false at the cap or when memory is short.
bool grow(v4d_state* st) {
  if (st->buf_size >= v4d_buffer_cap) return false;
  int32_t size = st->buf_size * 2 > v4d_buffer_cap ? v4d_buffer_cap : st->buf_size * 2;
  // Four bytes beyond the room always hold the appended end code.
  auto* p = static_cast<uint8_t*>(std::realloc(st->buf, size_t(size) + 4));
  if (!p) return false;
  st->buf = p;
  st->buf_size = size;
  return true;
}

}  // namespace

void v4d_fatal_error(v4d_state* st, const char* message) {
  dbg_console_printf("%s", message);
  st->pub.flags |= io_end;
  throw v4d_fatal{};
}

void v4d_refill(v4d_state* st) {
  if (st->input_ended) {
    // Every later read sees sequence end codes, so every search ends.
    if (st->end > st->buf_size) {
      st->pos = st->end = 0;
      st->vop_data_byte = 0;
      st->cache = 0;
      st->bits = 0;
    }
    std::memcpy(st->buf + st->end, kEndCode, 4);
    st->end += 4;
    return;
  }
  int32_t room = st->buf_size - st->end;
  if (room == 0 && !grow(st)) {
    // Beyond the cap: restart the buffer; what was unread is lost.
    st->pos = st->end = 0;
    st->vop_data_byte = 0;
    st->cache = 0;
    st->bits = 0;
  }
  room = st->buf_size - st->end;
  st->pub.input_at = st->buf + st->end;
  st->pub.input_count = room;
  int32_t got;
  if (st->params.input) {
    st->params.input(&st->pub);
    got = st->pub.input_count;
  } else {
    resume_suspend(&st->rs);
    got = st->supplied;
  }
  if (got < 0) got = 0;
  if (got > room) got = room;
  st->end += got;
  if (got == 0) {
    st->input_ended = true;
    std::memcpy(st->buf + st->end, kEndCode, 4);
    st->end += 4;
  }
}

void v4d_compact_input(v4d_state* st) {
  int32_t from = st->pos - st->bits / 8;
  if (from < 0) from = 0;
  st->cache = 0;
  st->bits = 0;
  if (from > 0) {
    std::memmove(st->buf, st->buf + from, size_t(st->end - from));
    st->end -= from;
  }
  st->pos = 0;
}

void v4d_fill_more(v4d_state* st, int n) {
  // The one-load refill brings the same bits the byte loop below would.
  if (v4d_fill_fast(st, st->cache, st->bits)) return;
  while (st->bits < n) {
    if (st->pos >= st->end) {
      v4d_refill(st);
      continue;
    }
    st->cache |= uint64_t(st->buf[st->pos++]) << (56 - st->bits);
    st->bits += 8;
  }
}

void v4d_skip_stuffing(v4d_state* st) { v4d_skip(st, v4d_stuffing_bits(st)); }

void v4d_byte_align(v4d_state* st) { v4d_skip(st, v4d_bits_to_boundary(st)); }

void v4d_skip_to_prefix(v4d_state* st) {
  v4d_byte_align(st);
  while (v4d_peek(st, 24) != 1) v4d_skip(st, 8);
}

bool v4d_back_to_start_code(v4d_state* st) {
  const int64_t at = int64_t(st->pos) * 8 - st->bits;
  // No start code lies inside a VOP's data: the first one after its start
  // is the next one.
  int64_t k = st->vop_data_byte;
  if (k < 0 || k * 8 > at) return false;  // the buffer restarted since
  const int64_t stop = std::min<int64_t>((at + 7) / 8, int64_t(st->end) - 2);
  for (; k < stop; ++k) {
    // Compressed data has few zero bytes: jump between them.
    const void* zero = std::memchr(st->buf + k, 0, size_t(stop - k));
    if (!zero) break;
    k = static_cast<const uint8_t*>(zero) - st->buf;
    const uint8_t third = st->buf[k + 2];
    // Start codes, and in short-header streams picture start codes too.
    if (st->buf[k] == 0 && st->buf[k + 1] == 0 &&
        (third == 1 || (st->vol.short_header && (third & 0xFC) == 0x80))) {
      st->pos = int32_t(k);
      st->cache = 0;
      st->bits = 0;
      return true;
    }
  }
  return false;
}
