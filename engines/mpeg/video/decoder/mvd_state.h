#pragma once
// Private state of a video decoder instance and the bit reader over it.
#include <cstddef>
#include <cstdint>

#include "support/resume_stack.h"
#include "video/common/pixel.h"
#include "video/decoder/mvd.h"

struct mvd_motion {
  int f_code[2];        // horizontal, vertical
  int field_select[2];  // per vector r
  int pmv[2][2];        // [r][x/y]
};

struct mvd_band_work;

struct mvd_state {
  mvd_instance pub;  // must stay first: callers see this part
  mvd_params params;
  mvd_user_data_hooks hooks;
  void* raw_block;
  resume_stack rs;
  bool loop_ended;
  bool in_step;

  // Byte reader and 32-bit window (most significant bit first).
  const uint8_t* pos;
  const uint8_t* end;
  const uint8_t* chunk_start;
  const uint8_t* caller_begin;  // the caller's current chunk (not the built-in end codes)
  const uint8_t* caller_end;
  uint32_t window;
  int bits;
  int64_t total_taken;

  bool seq_found;
  bool resync_pending;
  bool have_stores;

  // Header results.
  int frame_rate_code, frame_rate_ext_n, frame_rate_ext_d;
  int64_t vbv_buffer_size;  // bits
  int vbv_delay;
  bool mpeg2;
  bool scalable;
  int seq_chroma_format;  // of the latest sequence header
  int full_pel[2];
  int intra_dc_precision, frame_pred_frame_dct, concealment_mv, q_scale_type, intra_vlc_format,
      alternate_scan, repeat_first_field, top_field_first, progressive_frame;
  const uint8_t* scan;  // transposed scan of the picture
  alignas(16) int32_t intra_q[64];
  alignas(16) int32_t inter_q[64];
  alignas(16) int32_t chroma_intra_q[64];
  alignas(16) int32_t chroma_inter_q[64];
  uint8_t user_data[4096];

  // Geometry fixed by the first sequence header.
  int mb_cols, mb_rows, blocks;
  uint8_t* stores_raw;
  mvd_picture rec[3];
  mvd_picture* fwd;
  mvd_picture* bwd;
  mvd_picture* cur;
  mpv_predict_fn predict;
  mpv_predict_bi_fn predict_bi;

  int field_count;
  int64_t out_n, out_r;

  // Slice state.
  bool damaged;
  bool second_field;  // current field picture is the second of its frame
  int quantiser_scale;
  int dc_pred[3];
  mvd_motion mv[2];  // forward, backward
  int dmv[2];
  int prev_mb_type;
  alignas(16) int16_t dct_block[64];

  mvd_band_work* bands;  // band states and saved rows, made at the first split
};

static_assert(offsetof(mvd_state, pub) == 0, "public part first");

extern const uint8_t mvd_seq_end_chunk[8];
void mvd_refill(mvd_state* st);  // next chunk: suspends or calls the input callback

inline void mvd_fill(mvd_state* st, int n) {  // n <= 24, or 32 when byte-aligned
  if (st->bits >= n) return;
  if (st->end - st->pos >= 4) {
    // Whole bytes at once while the chunk has them (k >= 1 since bits <= 24).
    uint32_t v = static_cast<uint32_t>(st->pos[0]) << 24 | static_cast<uint32_t>(st->pos[1]) << 16 |
                 static_cast<uint32_t>(st->pos[2]) << 8 | st->pos[3];
    int k = (32 - st->bits) >> 3;
    v &= ~0u << (32 - 8 * k);
    st->window |= v >> st->bits;
    st->pos += k;
    st->bits += 8 * k;
    return;
  }
  while (st->bits < n) {
    if (st->pos == st->end) mvd_refill(st);
    st->window |= static_cast<uint32_t>(*st->pos++) << (24 - st->bits);
    st->bits += 8;
  }
}
inline uint32_t mvd_peek(mvd_state* st, int n) {
  mvd_fill(st, n);
  return st->window >> (32 - n);
}
// Only after a peek of at least n bits.
inline void mvd_skip(mvd_state* st, int n) {
  st->window = static_cast<uint32_t>(static_cast<uint64_t>(st->window) << n);
  st->bits -= n;
}
inline uint32_t mvd_get_bits(mvd_state* st, int n) {
  uint32_t v = mvd_peek(st, n);
  mvd_skip(st, n);
  return v;
}
inline uint32_t mvd_get_bits32(mvd_state* st) {
  uint32_t hi = mvd_get_bits(st, 16);
  return (hi << 16) | mvd_get_bits(st, 16);
}
// Drops to the next byte boundary, then whole bytes until 00 00 01 is next.
void mvd_next_start_code(mvd_state* st);

// Header parsers (the window stands after the start code).
void mvd_sequence_header(mvd_state* st);
void mvd_group_header(mvd_state* st);
void mvd_picture_header(mvd_state* st);
void mvd_read_extensions(mvd_state* st, mvd_user_data_fn hook, bool picture_level);

void mvd_decode_picture(mvd_state* st);
void mvd_default_matrices(mvd_state* st);
void mvd_load_transposed_scans();
extern uint8_t mvd_tscan[2][64];  // zigzag, alternate, transposed
