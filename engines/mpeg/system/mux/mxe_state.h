#pragma once
// The multiplexer's instance: the public head, the copies of the record and
// its nodes, the per-stream states of the program and transport forms, the
// output buffer and the resume state of the step.
#include <cstdint>
#include <cstdlib>

#include "support/resume_stack.h"
#include "system/mux/mxe.h"

constexpr int64_t kMxeSecond = 27000000;
constexpr int mxe_output_bytes = 54144;
constexpr int mxe_ps_max_streams = 4;
constexpr int mxe_ts_max_streams = 16;

enum mxe_kind : int {
  mxe_kind_none = 0,
  mxe_kind_video,
  mxe_kind_audio,
  mxe_kind_lpcm,
  mxe_kind_ac3,
  mxe_kind_data,
  mxe_kind_system,   // PES without optional header (mode 7 auxiliaries)
  mxe_kind_private,  // units carried as transport private data (mode 6 auxiliary)
};

mxe_kind mxe_classify(uint16_t stream_id);

// Tests lower this to see what happens when a model queue cannot grow.
extern int mxe_ring_limit_for_test;

// A growable ring of model entries. Growth failure keeps the old room and
// reports it; the caller then drops the oldest entry (see mxe_model_lost).
template <typename T>
struct mxe_ring {
  T* e = nullptr;
  int cap = 0, head = 0, count = 0;
  int step = 0;  // growth: 0 doubles, otherwise adds this many

  bool init(int n, int growth) {
    e = static_cast<T*>(std::calloc(static_cast<size_t>(n), sizeof(T)));
    cap = e ? n : 0;
    step = growth;
    return e != nullptr;
  }
  void release() {
    std::free(e);
    e = nullptr;
    cap = head = count = 0;
  }
  T& front() { return e[head]; }
  T& back() { return e[(head + count - 1) % cap]; }
  T& at(int i) { return e[(head + i) % cap]; }
  void pop() {
    head = (head + 1) % cap;
    --count;
  }
  // False when the ring was full and could not grow: the oldest entry is
  // overwritten so that the newest one is kept.
  bool push(const T& v) {
    bool kept = true;
    if (count == cap) {
      const int ncap = step ? cap + step : cap * 2;
      T* n = ncap > cap && ncap <= mxe_ring_limit_for_test
                 ? static_cast<T*>(std::malloc(static_cast<size_t>(ncap) * sizeof(T)))
                 : nullptr;
      if (n) {
        for (int i = 0; i < count; ++i) n[i] = at(i);
        std::free(e);
        e = n;
        cap = ncap;
        head = 0;
      } else {
        if (cap == 0) return false;
        pop();
        kept = false;
      }
    }
    e[(head + count) % cap] = v;
    ++count;
    return kept;
  }
};

struct mxe_bytes_entry {
  int32_t bytes;
  int64_t dts;
};

struct mxe_mb_entry {
  int32_t pes;  // PES header bytes (vanish when they leave)
  int32_t es;
  int64_t dts;
};

struct mxe_tb_entry {
  int32_t hdr, pes, es;
  int64_t dts;
};

// Bytes of the current unit not yet written.
struct mxe_cursor {
  mxe_access_unit au;
  const uint8_t* pos;
  int32_t left;
};

// Pulls the next unit into the cursor (a unit without data counts as empty);
// its times get time_offset when `offset`. Returns the unit's length.
inline int32_t mxe_pull_unit(mxe_cursor& cur, mxe_pull_fn pull, void* encoder, int64_t time_offset,
                             bool offset) {
  mxe_access_unit& au = cur.au;
  pull(encoder, &au);
  if (au.length < 0 || (!au.data && au.length > 0)) au.length = 0;
  cur.pos = au.data;
  cur.left = au.length;
  if (offset) {
    au.pts += time_offset;
    au.dts += time_offset;
    au.end_time += time_offset;
  }
  return au.length;
}

struct mxe_ps_stream {
  uint32_t start_code;
  uint8_t substream;
  mxe_kind kind;
  int buffer_scale;
  int32_t buffer_size;
  int32_t packet_reserve;
  int32_t header_size;
  int64_t time_offset;
  mxe_cursor cur;
  int32_t free_space;
  mxe_ring<mxe_bytes_entry> queue;
  void* encoder;
  mxe_pull_fn pull;
  int32_t pstd_countdown;
  int32_t fixed_payload;
  int32_t bit_rate;
  int64_t dvd_audio_wait;  // DVD: index of the VOBU whose sync address is awaited
};

struct mxe_ts_stream {
  uint32_t start_code;
  uint16_t pid;
  uint16_t stream_id;
  mxe_kind kind;
  bool carries_pcr;
  bool start_pending;
  int cc;
  int64_t time_offset;
  int64_t last_pcr;
  int partner;  // -1 none
  mxe_cursor cur;
  void* encoder;
  mxe_pull_fn pull;
  int32_t bit_rate;
  int start_reserve;  // stuffing kept in each PES start packet
  // T-STD.
  mxe_tb_entry tb[4];
  int tb_count;
  int32_t tb_full;
  int64_t rx;  // transport leak, bit/s
  mxe_ring<mxe_mb_entry> mb;
  int32_t mb_full, mb_size;
  int64_t rbx;
  mxe_ring<mxe_bytes_entry> eb;  // elementary (video) or main (audio, system) buffer
  int32_t eb_full, eb_size;
  int64_t fill_time, start_time;
};

struct mxe_dvd_state;
struct mxe_builtin_state;
struct mxe_ts6_state;
struct mxe_ts7_state;

struct mxe_instance {
  mxe_instance_head pub;
  mxe_params params;
  mxe_mpeg2_node mpeg2;  // tag 100 when present
  bool mpeg2_present;
  int32_t requested_rate;  // node 101 or 103 or the mode's preset; 0 none
  bool ts_rate_node;       // the rate slot was last filled by node 103
  int32_t slot_bytes;
  mxe_dvd_node dvd_node;
  bool dvd_node_present;
  int mode;
  bool ts;
  // Program streams.
  int ps_count;
  mxe_ps_stream ps[mxe_ps_max_streams];
  int64_t initial_delay;
  int pack_header_size;
  int system_header_size;
  int64_t pending;
  int video_bound, audio_bound;
  // Transport streams.
  int ts_count;
  mxe_ts_stream tss[mxe_ts_max_streams];
  mxe_tb_entry sys_tb[4];
  int sys_tb_count;
  int32_t sys_tb_full;
  int32_t sys_buf_full;
  int64_t rsys;
  int64_t psi_fill_time;
  int64_t packet_count;
  int32_t packets_waiting;
  mxe_dvd_state* dvd;
  mxe_builtin_state* builtin;
  mxe_ts6_state* ts6;
  mxe_ts7_state* ts7;
  // Output.
  int32_t wpos;
  const uint8_t* piece;  // a block handed out by a suspended step, else null
  int32_t piece_length;
  resume_stack rs;
  bool started;
  uint8_t buffer[mxe_output_bytes];
  uint8_t scratch[mxe_output_bytes];  // a packet's payload before its header is known
};

// Hand-over of one finished piece: through the output callback, or by
// suspending the step so that mxe_encode returns it.
void mxe_emit(mxe_instance* m);
// The same for a block outside the output buffer (a whole DVD VOBU).
void mxe_emit_block(mxe_instance* m, const uint8_t* data, int32_t length);
// Ends the multiplexing with an error code (mxe_done set).
void mxe_fail(mxe_instance* m, int32_t error);

// Program streams (and the DVD form).
bool mxe_ps_setup(mxe_instance* m);
void mxe_ps_run(mxe_instance* m);
void mxe_ps_release(mxe_instance* m);
// Transport streams.
bool mxe_ts_setup(mxe_instance* m);
void mxe_ts_run(mxe_instance* m);
void mxe_ts_release(mxe_instance* m);
bool mxe_ts_builtin(mxe_instance* m);
void mxe_ts_builtin_release(mxe_instance* m);

// Sequence header (and extension) fields of a video unit.
struct mxe_video_seq {
  int frame_rate_code;
  int64_t bit_rate;  // bit/s
  int32_t vbv_bytes;
  int profile_level;  // 0 without a sequence extension (MPEG-1)
  bool mpeg2;
};
// Finds the first sequence header in data; false when there is none.
bool mxe_parse_sequence(const uint8_t* data, int length, mxe_video_seq* seq);

// Byte writers at the write position.
inline void mxe_put8(mxe_instance* m, uint32_t v) {
  m->buffer[m->wpos++] = static_cast<uint8_t>(v);
}
inline void mxe_put16(mxe_instance* m, uint32_t v) {
  mxe_put8(m, v >> 8);
  mxe_put8(m, v);
}
inline void mxe_put32(mxe_instance* m, uint32_t v) {
  mxe_put16(m, v >> 16);
  mxe_put16(m, v);
}
// The 5-byte time stamp of a 27 MHz time, with its 4-bit prefix.
void mxe_write_time_stamp(uint8_t* p, int prefix, int64_t time27);
inline int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }
