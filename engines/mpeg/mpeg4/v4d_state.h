#pragma once
// The private state of an MPEG-4 visual decoder instance and the operations
// its parts share.
#include <cstddef>
#include <cstdint>

#include "mpeg4/v4d.h"
#include "mpeg4/v4d_ref_view.h"
#include "support/resume_stack.h"

constexpr int32_t v4d_buffer_first = 655356;  // first input buffer size
constexpr int32_t v4d_buffer_cap = 16 << 20;  // the buffer grows up to this size
constexpr int32_t v4d_list_first = 8;         // first room of the default list
constexpr int32_t v4d_b_queue_cap = 512;      // B-VOPs waiting beyond this are dropped
constexpr int32_t v4d_modulo_cap = 3600;      // longest modulo_time_base run taken
constexpr int v4d_max_packets = 256;          // packets recorded per picture

enum : uint8_t {
  v4d_err_vlc = 0x01,
  v4d_err_coefs = 0x02,
};

// Thrown to end the step on a fatal condition; caught at the step body.
struct v4d_fatal {};

// Sequence state read from the headers.
struct v4d_vol {
  bool seen;     // a VOL (or the short header) has been set up
  bool refused;  // its VOPs are skipped, not output
  bool short_header;
  int version;
  int vo_id, vol_id;
  int shape;
  int width, height;
  int interlaced, obmc_disable, quarter_sample, quant_type;
  int chroma_format;
  int sprite_enable, sprite_width, sprite_height, sprite_left, sprite_top;
  int warping_points, warping_accuracy, brightness_change, low_latency_sprite;
  int quant_precision, bits;
  int data_partitioned, reversible_vlc, combined;
  int reduced_resolution_enable, newpred_enable, newpred_segment_type;
  int scalability, hierarchy_type, enhancement_type;
  int complexity_disable, complexity_method;
  uint8_t complexity_flags[32];
  int resolution, increment_bits;
  int sample_max, dc_reset;
  int par_width, par_height;
  uint8_t intra_matrix[64];  // raster order
  uint8_t inter_matrix[64];
};

// A warp as linear forms: the position of sample (i, j) in 1/2^accuracy
// units is (o + dx * i + dy * j) >> shift, per axis, for luminance and for
// chrominance. o includes the rounding.
struct v4d_warp_form {
  int64_t o[2], dx[2], dy[2];
  int shift;
};
struct v4d_warp {
  int accuracy;  // log2 of the sample fraction s
  const v4c_picture* ref;
  v4d_warp_form luma, chroma;
};

struct v4d_state {
  v4d_instance pub;
  void* raw_block;
  v4d_params params;
  bool in_step;
  // Input buffer (indexes into buf).
  uint8_t* buf;
  int32_t buf_size;
  int32_t pos, end;
  bool input_ended;
  int32_t supplied;  // count the caller stored before this step (suspend mode)
  // Bit reader: `bits` valid bits at the top of `cache`.
  uint64_t cache;
  int bits;
  // Flow.
  bool first_search, restart, sequence_end;
  v4c_picture* past;
  v4c_picture* newest;
  v4c_picture* parsed;
  v4c_picture* stand_in;  // zeroed reference of a P-VOP without one; never output
  v4c_picture* sprite;    // the static sprite of the VOL; never output
  int sprite_transmit;    // 0 stop, 1 piece, 2 update, 3 pause
  v4c_picture** b_queue;
  int32_t b_count, b_room;
  int32_t list_room;
  bool vol_ever;  // a VOL header or short header was read
  v4d_vol vol;
  int64_t base_prev, base_cur;  // seconds
  int tr_last, tr_wraps;
  // Macroblock layer.
  uint8_t packet_err;
  int32_t vop_data_byte;  // buffer index of the current VOP's data
  int quant;
  v4c_block_pred reset_pred;
  int16_t block[6][64];
  v4d_warp warp;  // of the S-VOP being decoded
  // The references of the VOP being decoded, as its blocks read them.
  v4d_ref_view ref_views[2];
  int ref_view_next;
  resume_stack rs;
};

inline v4d_state* v4d_st(v4d_instance* inst) { return reinterpret_cast<v4d_state*>(inst); }

// Input and reader.
void v4d_refill(v4d_state* st);
void v4d_compact_input(v4d_state* st);
// Brings the cache to at least n bits (n at most 57).
void v4d_fill_more(v4d_state* st, int n);
// The common refill, on a cache and count the caller may hold in locals:
// whole bytes up to a full cache in one load. False (nothing changed) when
// fewer than eight bytes are left in the buffer.
inline bool v4d_fill_fast(v4d_state* st, uint64_t& cache, int& bits) {
  if (st->pos + 8 > st->end) return false;
  uint64_t w;
  __builtin_memcpy(&w, st->buf + st->pos, 8);
  w = __builtin_bswap64(w);
  const int take = (64 - bits) >> 3, now = bits + 8 * take;
  const uint64_t keep = now >= 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> now);
  cache = (cache | (w >> bits)) & keep;
  st->pos += take;
  bits = now;
  return true;
}
inline void v4d_fill(v4d_state* st, int n) {
  if (st->bits < n) v4d_fill_more(st, n);
}
inline uint32_t v4d_peek(v4d_state* st, int n) {
  if (n == 0) return 0;
  v4d_fill(st, n);
  return uint32_t(st->cache >> (64 - n));
}
inline void v4d_skip(v4d_state* st, int n) {
  v4d_fill(st, n);
  st->cache <<= n;
  st->bits -= n;
}
inline uint32_t v4d_read(v4d_state* st, int n) {
  uint32_t v = v4d_peek(st, n);
  if (n) {
    st->cache <<= n;
    st->bits -= n;
  }
  return v;
}
// Bits up to the next byte boundary (0..7).
inline int v4d_bits_to_boundary(const v4d_state* st) { return st->bits & 7; }
// The stuffing before the boundary: 1..8 bits ('0' then '1's).
inline int v4d_stuffing_bits(const v4d_state* st) {
  const int n = st->bits & 7;
  return n ? n : 8;
}
inline uint32_t v4d_peek_after_stuffing(v4d_state* st, int n) {
  const int s = v4d_stuffing_bits(st);
  v4d_fill(st, s + n);
  return uint32_t((st->cache << s) >> (64 - n));
}
inline bool v4d_valid_stuffing(v4d_state* st) {
  const int s = v4d_stuffing_bits(st);
  return v4d_peek(st, s) == (1u << (s - 1)) - 1;
}
void v4d_skip_stuffing(v4d_state* st);
void v4d_byte_align(v4d_state* st);
// Skips whole bytes until the next 24 bits are 00 00 01 (after aligning).
void v4d_skip_to_prefix(v4d_state* st);
void v4d_fatal_error(v4d_state* st, const char* message);
// Damaged data may run into the next start code: when one began after the
// current VOP's data start and before the read position, the reader goes
// back to it. True when it did.
bool v4d_back_to_start_code(v4d_state* st);

// Headers: 1 at the end of the sequence, else 0.
int v4d_next_header(v4d_state* st);
void v4d_read_vos(v4d_state* st);
void v4d_skip_user_data(v4d_state* st);
int v4d_read_packet_header(v4d_state* st, v4c_picture* pic);
void v4d_read_vop(v4d_state* st, v4c_picture* pic);

// Pictures.
v4c_picture* v4c_new(v4d_state* st);
// cleared: the planes start zeroed; without it they start undefined, for
// pictures whose decoding writes every sample.
void v4c_alloc_planes(v4d_state* st, v4c_picture* pic, bool cleared = true);
void v4c_copy_content(v4c_picture* dst, const v4c_picture* src);
void v4d_init_grid(v4d_state* st, v4c_picture* pic);
// The zeroed 10x10 picture a P-VOP without a reference is predicted from.
v4c_picture* v4d_stand_in(v4d_state* st);

// Macroblock layer and texture.
void v4d_decode_vop(v4d_state* st, v4c_picture* pic);
int v4d_dc_scaler(int quant, int block);
void v4d_predict_intra_dc_ac(v4d_state* st, v4c_picture* pic, int mb, int block, int quant,
                             bool ac_pred, int* direction);
void v4d_decode_block_coefs(v4d_state* st, int16_t* block, bool intra, bool reversible, int first,
                            const uint8_t* scan);
void v4d_dequant_mpeg(const v4d_state* st, int16_t* block, bool intra, int quant, int block_index);
void v4d_dequant_h263(const v4d_state* st, int16_t* block, bool intra, int quant, int block_index);
// The residual of one coded inter block, transformed, for the caller to add
// to a prediction.
void v4d_decode_inter_block(v4d_state* st, int16_t* block, int quant, bool alt_scan,
                            bool reversible);
void v4d_add_block(uint8_t* dst, int stride, const int16_t* residual);
void v4d_put_block(uint8_t* dst, int stride, const int16_t* samples);
