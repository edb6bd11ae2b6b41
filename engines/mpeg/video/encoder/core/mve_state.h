#pragma once
// The private state of a video encoder instance: everything after the head
// that callers read. One mve_state per instance; the head comes first so
// that an mve_instance* and an mve_state* are the same address.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "mve.h"
#include "mve_bits.h"
#include "mve_motion_types.h"
#include "mve_no_init_alloc.h"
#include "mve_routines.h"
#include "support/resume_stack.h"
#include "support/sys.h"
#include "video/common/pixel.h"

namespace mve {

// Picture types.
enum : int { kI = 1, kP = 2, kB = 3 };

// Slot analysis bits.
enum : uint8_t {
  kNoForward = 0x01,
  kFwdTaken = 0x04,
  kFwdDone = 0x08,
  kBwdTaken = 0x10,
  kBwdDone = 0x20,
  kPreTaken = 0x40,
  kPreDone = 0x80,
};

// Worker control bits.
enum : uint8_t {
  kCtlPassEnded = 0x01,
  kCtlQuit = 0x02,
  kCtlPlanned = 0x04,
  kCtlFilled = 0x08,
  kCtlCoded = 0x10,
};

struct PicturePlan;

struct Planes {
  NoInitVector<uint8_t> mem;  // written before it is read
  // With a lent source: the lender's word for the picture the planes point
  // at (mem stays empty), handed back when another takes the slot.
  void* held = nullptr;
  uint8_t* y = nullptr;
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
  mpv_planes mpv() const { return {y, cb, cr}; }
};

// A frame macroblock's luma moments by parity (see Slot::mb_moments).
struct MbMoments {
  uint32_t sum[2], sumsq[2];
};

struct Slot {
  int number = 0;
  int64_t display_field = 0;
  int fields = 2;
  int type = 0, type2 = 0;
  bool field_pic = false, tff = false, rff = false, progressive_frame = false;
  bool alternate_scan = false;
  int fpfd = 1;  // frame_pred_frame_dct of the picture itself
  uint8_t control = 0;
  std::atomic<uint8_t> analysis{0};
  int interlace = 0;
  int cut_measure = 0;
  int field_measure = 0;     // second field against the first (field-coded frames)
  Range field_range;         // likely vectors of the second field toward the first
  std::vector<Vector> step;  // vectors against the previous picture (frame pictures)
  // Search pictures: the luma at half and quarter size, frame and field
  // lines interleaved (mean-removed with the option).
  NoInitVector<uint8_t> search_mem;
  uint8_t* half = nullptr;
  uint8_t* quarter = nullptr;
  // Mean-removed luma and search pictures for the brightness-tolerant
  // search, made the first time a brightness change needs them.
  std::vector<uint8_t> mr_mem;
  uint8_t* mr_y = nullptr;
  uint8_t* mr_fy = nullptr;  // each field mean-removed on its own (field pictures)
  uint8_t* mr_half = nullptr;
  uint8_t* mr_quarter = nullptr;
  // The motion fields of the group's analysis: per direction the picture
  // number of the reference (-1 none) and a 16x16 vector per macroblock
  // against that reference's source (frame pictures).
  int ana_ref[2] = {-1, -1};
  std::vector<Vector> motion[2];
  // Per direction the field-block vectors toward each field of the
  // reference, four per macroblock at [4 i + 2 field + reference field]:
  // 16x8 (field lines) of frame pictures, 16x16 of each field of a
  // field-coded picture (macroblocks of one field). Empty when not searched.
  std::vector<Vector> field_motion[2];
  // Per direction the frame_pred_frame_dct vote of a frame picture's
  // analysis: 1 when field prediction gains little, -1 when its field
  // blocks were not searched.
  int fpfd_vote[2] = {-1, -1};
  // Likely vectors (where this picture's blocks lie) in the picture before
  // it, and in the one after it when a backward search crosses that pair.
  Range range, next_range;
  bool have_range = false, have_next_range = false;
  // Mean over macroblocks of the sum of its samples (frame), and of each
  // field's half of it.
  int luma = 0, luma_field[2] = {};
  bool no_forward = false;
  Planes src;
  uint8_t ext_area[64] = {};
  // Luma block variances for adaptive quantisation, per frame macroblock:
  // the smallest over its four frame blocks, and each of its four field
  // blocks at [4 * macroblock + 2 * parity + column].
  // Both written for every macroblock when the picture is taken, before
  // anything reads them: not cleared when allocated.
  NoInitVector<double> mb_var;
  NoInitVector<double> mb_field_var;
  // Per frame macroblock and parity (even, odd lines): the sum of its
  // luma samples and of their squares, whole. The prediction choice's
  // intra checks read a macroblock's spread from them at every pass of a
  // group instead of measuring the samples again; a field macroblock
  // takes its parity of the two frame macroblocks it covers. Written with
  // the variances above.
  NoInitVector<MbMoments> mb_moments;
  int64_t coded_field = 0;  // coded field position at the picture
};

// One coded picture (or field) ready for delivery.
struct OutRecord {
  Slot* slot = nullptr;
  int field = 0;  // 0 first (or frame), 1 second field
  uint32_t flags = 0;
  size_t start = 0;  // byte position in the output buffer
  size_t bytes = 0;
  int32_t picture_offset = 0;  // start code position inside the record
  int32_t seq_offset = -1, seq_ext_offset = -1, gop_offset = -1;
  int64_t dts_field = 0;
};

// Rate-control state.
struct Rate {
  int mode = 0;  // 0 constant rate, 1 one-pass variable rate, 2 constant quality
  double vbv_size = 0, vbv_initial = 0, vbv_start = 0, vbv_fullness = 0;
  int64_t pic_start_bit = 0;
  double arrival_per_field = 0;  // bits arriving during one field
  double gop_target = 0, gop_floor = 0, gop_remaining = 0, floor_remaining = 0;
  double reaction[4] = {};
  double mean_quant[4] = {};
  double complexity_sum[4] = {};
  int mb_count[4] = {};
  int64_t quant_sum[4] = {};
  double last_ratio_p = 0, last_ratio_b = 0;
  double last_complexity[4] = {};  // mean weights of the last group per type
  bool have_last = false;
  // per picture
  int pic_fields = 2;  // fields by which the picture being coded moves the coded position
  double pic_target = 0, pic_max_bits = 0, pic_min_bits = 0;
  double virtual_fullness = 0, reaction_param = 0, fixed_quant = 0, min_quant = 0;
  double mb_target = 0, pace_limit = 0, floor_per_mb = 0;
  int q_scale_type = 0;
  double aq_strength = 0;
  bool aq = false;
  double wanted_sum = 0;
  int64_t used_sum = 0;
  int coeff_limit = 64;
  bool all_max_quant = true;
  bool ratio_alarm = false;
  double weight_remaining = 0, weight_total = 0;
  int64_t stuffing = 0;
  bool end_fill = false;  // the last group is coded to an exact size
  double window_lo = 0, window_hi = 0;
  int64_t group_start_bit = 0;
};

// Planned picture of a group, in coding order.
struct GroupPic {
  Slot* slot = nullptr;
  double weight[2] = {};  // per field (frame pictures use [0])
  int64_t bits[2] = {};
};

// One group of the analysis pass of a multi-pass run.
struct GroupRecord {
  double complexity = 0;
  double bits = 0;
  int64_t fields = 0;
};

struct State {
  mve_instance pub;  // must stay first
  mve_params params{};
  mve_preset preset{};
  mve_preset preset_saved{};
  bool mpeg2 = false;
  mve_mpeg2_ext m2{};
  bool have_vbr = false;
  mve_vbr_ext vbr{};
  bool have_display = false;
  mve_display_ext display{};
  bool have_pulldown = false;
  mve_pulldown_ext pulldown{};
  mve_splice_ext splice{};
  bool have_user_data = false;
  mve_user_data_ext user_data{};
  mve_coding_ext coding{};
  bool have_recon = false;
  mve_recon_ext recon{};
  bool have_lent = false;
  mve_lent_source_ext lent{};

  // Stream facts.
  int width = 0, height = 0;
  int mb_w = 0, mb_h = 0, mb_count = 0;
  int chroma_format = 1;
  int blocks = 6;
  int dc_precision = 0;            // 0..3
  int f_code_h = 7, f_code_v = 7;  // level limits
  int profile_level = 0;
  bool constrained = false;
  int vbv_units = 0;
  uint32_t bit_rate = 0;  // rounded
  uint32_t avg_rate = 0;
  int frame_period = 0;
  int period120 = 0;
  int dts_delay = 2;
  int field_order = 1;
  int N = 15, M = 3;
  int frame_pred_frame_dct = -1, q_scale_type = -1, intra_vlc_format = -1, alt_scan = -1;
  uint8_t intra_matrix[64] = {};  // natural order, raised
  uint8_t inter_matrix[64] = {};
  bool load_intra = false, load_inter = false;
  alignas(16) uint8_t intra_quant[64] = {};  // transposed
  alignas(16) uint8_t inter_quant[64] = {};
  alignas(16) uint16_t intra_inv_quant[64] = {};
  alignas(16) uint16_t inter_inv_quant[64] = {};
  mve_quant_fn quant_intra = nullptr, quant_inter = nullptr;
  mve_dequant_intra_fn dequant_intra = nullptr;
  mve_dequant_inter_fn dequant_inter = nullptr;
  mpv_predict_fn predict = nullptr;
  mpv_predict_bi_fn predict_bi = nullptr;
  mpv_predict_bi_fn predict_bi_chroma = nullptr;  // the chroma planes of predict_bi

  // Pictures.
  std::vector<Slot> slots;
  std::atomic<int> first_queued{0};  // ring index of the oldest queued slot
  std::atomic<int> queued{0};
  bool input_ended = false;
  int pictures_taken = 0;
  int64_t display_fields = 0;
  int64_t coded_field = 0;
  int group_first_number = 0;
  int seq_countdown = 0;
  int last_intra_vlc = 0;

  Planes ref[3];  // reconstructed references
  // Prediction planes: of the picture being coded, and of the next one
  // while it is decided ahead.
  Planes pred[2];
  int ref_number[3] = {-1, -1, -1};  // picture number held by each reference
  // Forward vectors of the last frame picture coded with a forward
  // reference, per macroblock, and its picture distance: starting points
  // for later searches.
  std::vector<Vector> temporal;
  int temporal_dist = 0;
  int prev_ref = -1;  // index of the reference before the current one
  int last_ref = -1;  // index of the latest reference

  // Output.
  BitWriter bw;
  std::vector<OutRecord> out;
  // The coefficient lists of the picture being coded, for its
  // reconstruction: kept from picture to picture, so that each picture
  // writes into memory that is mapped and was written before.
  std::vector<uint8_t> recon_lists;
  Rate rc;
  int pass = 0, passes = 1;
  bool output_pass = true;
  bool forced_pass = false;

  // Group.
  std::vector<GroupPic> group;  // coding order
  bool group_has_cut = false;
  bool closed_gop = false;
  int group_fields = 0;
  int group_count = 0;
  int group_pass = 0;
  bool group_i_only = false;
  int prev_ref_fields = 2;
  int pic_mbs = 0;         // macroblocks of the picture (or field) being coded
  double fixed_quant = 1;  // quantiser floor / constant-quality quantiser
  // Multi-pass runs: per group of the analysis pass, and per picture its
  // control byte (so that every pass sees the same cuts and groups).
  std::vector<GroupRecord> mp_groups;
  std::vector<uint8_t> mp_controls;
  std::vector<double> mp_shares;
  double mp_budget = 0, mp_remaining_share = 0;
  int group_index = 0;
  // An allocation during the run failed (the statistics above, or a
  // mean-removed copy on either thread): the run ends with the
  // out-of-memory code after the group being coded.
  std::atomic<bool> mp_failed{false};
  std::vector<double> aq_weight;

  // Step and threads.
  resume_stack rs{};
  bool running = false;
  bool ended = false;
  int32_t result = 0;
  sys_lock output_lock = nullptr;
  bool output_lock_held = false;
  sys_lock analysis_lock = nullptr;
  sys_lock control_lock = nullptr;
  sys_handle worker = nullptr;
  sys_handle start_event = nullptr;
  sys_handle done_event = nullptr;
  sys_handle wake_event = nullptr;  // the worker sleeps on it: a picture queued, control bits set
  sys_handle ack_event = nullptr;   // the coder sleeps on it: an analysis done, a group seen coded
  std::atomic<uint8_t> control{0};
  bool worker_started = false;
  // The prediction thread and its hand-over.
  sys_handle ahead = nullptr;
  sys_handle ahead_wake = nullptr;  // the thread sleeps on it: a plan handed over, or quit
  sys_handle ahead_done = nullptr;  // the coder sleeps on it: the plan decided
  std::atomic<int> ahead_state{0};
  void (*ahead_job)(void*) = nullptr;
  void* ahead_arg = nullptr;
  // The part of the choice it is making that the coder takes while it
  // waits for it (mve_choice_rows.h), set and taken back under the lock,
  // which the coder holds while it takes part.
  sys_lock share_lock = nullptr;
  void (*share_run)(void*) = nullptr;
  void* share_arg = nullptr;
  int hs = 0, qs = 0;  // strides of the half- and quarter-size search pictures
};

inline State* state_of(mve_instance* inst) { return reinterpret_cast<State*>(inst); }

// Items 0 to n - 1 of one step (rows of a picture): shared with the threads
// lent to the pool when there are any, else one after the other here. The
// results must not depend on which thread runs an item.
// Many items go in contiguous bands, two for each thread: neighbouring
// rows read much the same reference samples, which then stay in one
// processor's cache, and a thread that starts late leaves its second band
// to the others.
template <class F>
void run_rows(State*, int n, const F& f) {
  const int threads = sys_pool_lenders() + 1;
  if (threads <= 1) {
    for (int k = 0; k < n; ++k) f(k);
    return;
  }
  const int bands = 2 * threads;
  if (n <= bands) {
    sys_pool_run(n, f);
    return;
  }
  sys_pool_run(bands, [&](int b) {
    const int from = int(int64_t(n) * b / bands), to = int(int64_t(n) * (b + 1) / bands);
    for (int k = from; k < to; ++k) f(k);
  });
}

// Set-up helpers (mve_setup.cpp).
bool alloc_planes(State* st, Planes* p);
// False, with an "ALIGN ERROR" line on the screen overlay, when p does not
// start on a multiple of bound (a power of two).
bool check_alignment(const char* name, const void* p, int bound);

// Headers (mve_headers.cpp).
void write_sequence_header(State* st, OutRecord* rec);
void write_gop_header(State* st, const Slot* first, OutRecord* rec);
void write_picture_header(State* st, const Slot* s, int type, int structure, const int fcode[2][2],
                          int fpfd, int q_scale_type, int intra_vlc, int alt_scan, OutRecord* rec);
struct TimeCode {
  int hours, minutes, seconds, pictures;
  bool drop;
};
TimeCode time_code(int64_t frames, int frame_period, bool drop_frame);

// Rate control (mve_rate.cpp).
void rate_start_pass(State* st);
void rate_plan_group(State* st, bool rest_of_input);
void rate_start_group_pass(State* st, int pass_index);
void rate_start_picture(State* st, GroupPic* gp, int field, int type, const Slot* s);
// rate_mb_quant: mve_rate_mb.h.
// Accepts the picture or asks for another try (true = accepted).
bool rate_end_picture(State* st, GroupPic* gp, int field, int type, int64_t bits, int tries,
                      int group_pass, bool i_only);
// Tests: the first try of every I picture coded again, as one that missed
// its size.
extern bool rate_recode_first_i;
void rate_end_group_pass(State* st, int group_pass);
void rate_keep_group_complexity(State* st);
void multipass_distribute(State* st);
int vbv_delay_for(State* st, int64_t bits_before, uint32_t* flags);
void vbv_after_picture(State* st, int64_t bits, int fields, uint32_t* flags);
double vbv_occupancy(const State* st, int64_t fields);
// parity: -1 for a frame picture, else the field coded; fpfd: the picture's
// frame_pred_frame_dct (0 in a frame picture: a DCT type per macroblock).
void aq_weights(State* st, const Slot* s, int parity, int fpfd, std::vector<double>* w);
int quant_code(int q_scale_type, int scale);

// A picture (or field) of a group pass in coding order: its type and the
// planes it predicts from and reconstructs into (recon null: none of its
// own, as B pictures).
struct PictureRefs {
  GroupPic* gp = nullptr;
  int field = 0;
  int type = 0;
  const Planes* fwd = nullptr;
  const Planes* bwd = nullptr;
  int fwd_number = -1, bwd_number = -1;
  Planes* recon = nullptr;
  Planes* pred = nullptr;
  bool reconstruct = false;
};

// The thread that decides a picture's predictions while the coder codes
// the picture before it (mve_ahead.cpp). Without it (no thread could be
// started) the coder decides each picture itself.
void ahead_start(State* st);
void ahead_stop(State* st);
// Hands plan over to be decided; false when there is no thread.
bool ahead_ask(State* st, PicturePlan* plan);
// Hands any job over (one at a time); false when there is no thread.
bool ahead_run(State* st, void (*job)(void*), void* arg);
void ahead_wait(State* st);

// Analysis (mve_motion.cpp).
void measure_interlace(State* st, Slot* s);
// The spread of a macroblock's luma about its mean (sum of squares less
// sum squared over 256) from the slot's moments: frame macroblock (mx, my)
// when parity is -1, else field macroblock (mx, my) of that parity. The
// sums are whole numbers far below 2^53, so this equals the spread of
// sums built up sample by sample in doubles.
inline double mb_energy(const State* st, const Slot* s, int parity, int mx, int my) {
  const int w = st->mb_w;
  uint32_t sum, sq;
  if (parity < 0) {
    const MbMoments& m = s->mb_moments[size_t(my * w + mx)];
    sum = m.sum[0] + m.sum[1];
    sq = m.sumsq[0] + m.sumsq[1];
  } else {
    const MbMoments& t = s->mb_moments[size_t(2 * my * w + mx)];
    const MbMoments& b = s->mb_moments[size_t((2 * my + 1) * w + mx)];
    sum = t.sum[parity] + b.sum[parity];
    sq = t.sumsq[parity] + b.sumsq[parity];
  }
  return double(sq) - double(sum) * double(sum) / 256.0;
}
void pre_analyse(State* st, Slot* s, const Slot* prev);
// The mean match error of a field-coded frame's second field against its
// first (part of the pre-analysis; again in every pass, as it is not kept).
void measure_second_field(State* st, Slot* s);
void analyse_range(State* st, Slot* s, const Slot* prev);  // once per picture and pass
void block_variances(State* st, Slot* s);
void prepare_search_pictures(State* st, Slot* s);
// Likely vectors of the blocks of cur found in ref (any two pictures).
void estimate_range(const State* st, const Slot* cur, const Slot* ref, Range* out);
// Likely vectors of the second field of s toward its first field.
void estimate_second_field_range(const State* st, const Slot* s, Range* out);
void make_mean_removed(State* st, Slot* s);  // once per picture
// The queued (or just delivered) picture with this number, or null.
Slot* slot_numbered(State* st, int number);
// The motion field of picture s toward its reference in direction d
// (0 forward, 1 backward), from the source pictures.
void motion_field(State* st, Slot* s, int d);
// Whether frame pictures of the stream may use field prediction, so that
// the analysis searches their field blocks; per picture also not for
// progressive frames.
bool frame_field_blocks(const State* st);
bool frame_field_blocks(const State* st, const Slot* s);

// The loop (mve_loop.cpp).
void run_body(void* arg);
void worker_main(void* arg);

}  // namespace mve
