#include "picture/slice_lending.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "avce_encoder.h"
#include "input/planes.h"
#include "picture/deblock_ahead.h"
#include "picture/slice.h"
#include "picture/slice_output.h"
#include "picture/stages.h"
#include "ratecontrol/rate_control.h"
#include "support/aligned_alloc.h"
#include "support/sys.h"

namespace {

// The slice starts of a picture that can lend: fixed macroblock counts in
// whole rows, no pairs, at least two slices and no more than it can lend.
// Returns the number of slices, 0 when the picture does not lend.
int32_t slice_starts(const avce_picture_encoder* pe, int32_t starts[avce_max_lent_slices + 1]) {
  // A re-coding pass is coded because the last one missed its target: the
  // bits of that pass guess its slices too rarely to be worth lending.
  if (pe->mbaff || pe->slice_bit_limits || pe->preset.level != 3 || pe->rc.rc_pass > 0) return 0;
  const int32_t w = pe->width_mbs;
  int32_t n = 0, a = 0;
  while (a < pe->mb_count) {
    if (n > avce_max_lent_slices || a % w != 0) return 0;
    int32_t max_mbs = 0, max_bits = 0;
    slice_limits(pe, n, n, &max_mbs, &max_bits);
    if (max_bits) return 0;
    starts[n++] = a;
    if (max_mbs <= 0) break;  // the rest of the picture is one slice
    a += max_mbs;
  }
  return n >= 2 ? n : 0;
}

void free_job(avce_slice_job& j) {
  if (j.log)
    for (avce_picture_encoder*& state : j.log->states) {
      sys_free_aligned(state);
      state = nullptr;
    }
  sys_free_aligned(j.ctx);
  avce_block_free(j.log);
  j.ctx = nullptr;
  j.log = nullptr;
}

// Frees what a copy's last run left in its output slot.
void drop_output(avce_slice_job& j) {
  if (!j.ran) return;
  j.ran = 0;
  avce_slice_output*& out = j.ctx->slice_outputs[j.index];
  if (!out) return;
  for (auto& part : out->part) avce_block_free(part.bw.buffer);
  avce_block_free(out);
  out = nullptr;
}

// A lent slice's copy made afresh: it shares the picture's records and
// planes and has its own macroblock, slice and rate-control state, from the
// picture's state before its first slice.
void make_copy(const avce_picture_encoder* start, avce_slice_job& j, int64_t guess) {
  std::memcpy(static_cast<void*>(j.ctx), start, sizeof(avce_picture_encoder));
  avce_picture_encoder* c = j.ctx;
  c->slice_index = c->slice_count = j.index;
  c->rc.rc_written_bits = guess;
  c->slice_log = j.log;
}

// The log ready for a run that logs from checkpoint `at` on, the entries
// before it kept.
void restart_log_at(avce_slice_log& log, int32_t at) {
  log.overflow = log.abandon = log.watched = log.took = 0;
  log.truth = 0;
  std::atomic_ref<int32_t>(log.told).store(0, std::memory_order_relaxed);
  std::atomic_ref<int32_t>(log.count).store(at, std::memory_order_release);
}

void clear_log(avce_slice_log& log) {
  ++log.run;
  restart_log_at(log, 0);
}

void add_lender(avce_slice_board* b, avce_picture_encoder* pe) {
  b->lenders[b->lender_count++] = pe;
  b->changed.notify_all();
}

void remove_lender(avce_slice_board* b, avce_picture_encoder* pe) {
  for (int32_t i = 0; i < b->lender_count; ++i)
    if (b->lenders[i] == pe) {
      b->lenders[i] = b->lenders[--b->lender_count];
      return;
    }
}

// The last slice still posted, and its lender, of a lender coded before
// `before` (in body order): the lender codes its slices from the first on,
// so helpers taking them from the last meet it rather than queue ahead of
// it.
avce_slice_job* posted_job(avce_slice_board* b, avce_picture_encoder** lender,
                           int64_t before = INT64_MAX) {
  for (int32_t i = 0; i < b->lender_count; ++i) {
    if (b->lenders[i]->body_order >= before) continue;
    avce_slice_job* jobs = b->lenders[i]->lent_jobs;
    for (int32_t k = avce_max_lent_slices; k-- > 0;)
      if (jobs[k].state == avce_job_posted) {
        *lender = b->lenders[i];
        return &jobs[k];
      }
  }
  return nullptr;
}

// The first `count` checkpoints of a lent slice worked out again on the
// picture's rate control, which holds the true bits before the slice, or
// (with `from`) on a copy's start state from another guess `bits`; false at
// the first that gives another QP. On a match with the true bits and `keep`
// set the state is the one coding the slice in place would have left;
// otherwise it is put back.
bool replay(avce_picture_encoder* pe, const avce_slice_log& log, int32_t count, bool keep,
            const avce_picture_rc* from = nullptr, int64_t bits = 0, int32_t* wrong = nullptr) {
  avce_picture_rc& r = pe->rc;
  // The checkpoints rewrite the pass's history: kept aside.
  static thread_local avce_picture_rc saved;
  saved = r;
  if (from) {
    r = *from;
    r.rc_written_bits = bits;
    keep = false;
  }
  for (int32_t i = 0; i < count; ++i) {
    const avce_slice_checkpoint& e = log.entries[i];
    const auto disagrees = [&] {
      r = saved;
      if (wrong) *wrong = i;
      return false;
    };
    // A negative QP hands every macroblock's QP to the bits written.
    if (e.qp < 0 && e.before != r.rc_written_bits) return disagrees();
    rc_checkpoint(pe, e.address, e.slice_bits, e.slice_start != 0);
    if (r.rc_checkpoint_qp != e.qp || r.rc_carry != e.carry) return disagrees();
  }
  if (!keep) r = saved;
  return true;
}

// The checkpoints a helper has logged so far; the entries below it are
// complete.
int32_t logged(const avce_slice_log& log) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(log.count)).load(std::memory_order_acquire);
}

bool check_and_take(avce_picture_encoder* pe, avce_slice_job& j, int32_t index) {
  const avce_slice_log& log = *j.log;
  avce_picture_encoder* c = j.ctx;
  // A run given up for a second try ended short of its slice.
  if (j.result == -2 || log.overflow || log.abandon || log.count == 0 ||
      c->slice_count != index + 1 || !c->slice_outputs[index])
    return false;
  avce_picture_rc& r = pe->rc;
  const int64_t before = r.rc_written_bits;
  if (!replay(pe, log, log.count, true)) return false;
  // The copy started from the pass's sums as they stood before the first
  // slice: zero, as the pass start left them.
  r.rc_qp_sum += c->rc.rc_qp_sum;
  r.rc_est_bits += c->rc.rc_est_bits;
  r.rc_underflow |= c->rc.rc_underflow;
  r.rc_written_bits = before + (c->rc.rc_written_bits - j.guess);
  pe->slice_outputs[pe->slice_count++] = c->slice_outputs[index];
  c->slice_outputs[index] = nullptr;
  pe->mbs_coded += c->mbs_coded;
  return true;
}

// Whether the copy's last run ended with its slice's output and kept its
// state at checkpoint `at`, so that a run can go on from there.
bool can_resume(const avce_slice_job& j, int32_t at) {
  const avce_slice_log& log = *j.log;
  const avce_picture_encoder* c = j.ctx;
  if (!j.ran || j.result == -2 || log.overflow || c->slice_count != j.index + 1) return false;
  // With data partitions a partition without data is freed at the end.
  if (!c->slice_outputs[j.index] || c->slice.partition_count != 1) return false;
  return at >= 1 && at < log.count && log.states[at] && log.state_run[at] == log.run;
}

// A run going on from checkpoint `at` keeps the log's checkpoints before
// it; under the board's lock when a helper's run does, since the lender
// reads the log while a run goes on.
void keep_log_to(avce_slice_log& log, int32_t at) {
  // The states kept after `at` are of the run given up: kept again, or
  // never used, by the run that goes on.
  for (int32_t i = at + 1; i < log.count; ++i) log.state_run[i] = log.run - 1;
  restart_log_at(log, at);
}

// The copy back at the state it kept at checkpoint `at`, its last run's
// output dropped; the slice's bytes stay in the buffer the run ended with
// (those below the kept position are final, the rest is written again).
void restore_state(avce_slice_job& j, int32_t at) {
  const avce_slice_log& log = *j.log;
  avce_picture_encoder* c = j.ctx;
  avce_slice_output*& out = c->slice_outputs[j.index];
  const avce_bit_writer live = out->part[0].bw;
  avce_block_free(out);
  out = nullptr;
  std::memcpy(static_cast<void*>(c), log.states[at], sizeof(avce_picture_encoder));
  avce_slice& s = c->slice;
  s.partition_writers[0].bw.buffer = s.saved[0].buffer = live.buffer;
  s.partition_writers[0].bw.buffer_bytes = s.saved[0].buffer_bytes = live.buffer_bytes;
  s.capacity[0] = live.buffer_bytes - bs_spare_bytes;
  if (c->pps.entropy_coding_mode_flag) {
    c->slice_writer.bw.buffer = live.buffer;
    c->slice_writer.bw.buffer_bytes = live.buffer_bytes;
    c->slice_writer.capacity = s.capacity[0];
  }
}

// The rest of the slice from checkpoint `at`, the copy back at the state it
// kept there and counting with `bits` before the slice; the run's result.
int32_t code_rest_from(avce_slice_job& j, int32_t at, int64_t bits) {
  restore_state(j, at);
  j.ctx->rc.rc_written_bits = bits;
  return slice_encode_from(j.ctx, j.first_mb, j.log->entries[at].address);
}

// A run of the slice at `index` that ended (whole, or stopped short) and
// disagrees with the true bits before the slice, which the picture's rate
// control holds: the copy goes back to the state it kept at the first
// checkpoint that gave another QP, takes the true bits and codes the rest
// of the slice on this thread. Everything the copy did before that
// checkpoint is what coding the slice in place would have done, so the
// rest gives the same bytes; false (the copy untouched) when the run has
// nothing to keep.
bool resume_with_truth(avce_picture_encoder* pe, avce_slice_job& j, int32_t index) {
  avce_slice_log& log = *j.log;
  if (!can_resume(j, 1) || j.index != index) return false;
  int32_t wrong = -1;
  if (replay(pe, log, log.count, false, nullptr, 0, &wrong) || !can_resume(j, wrong)) return false;
  keep_log_to(log, wrong);
  // The checkpoints from here on are logged again, counted with the truth.
  log.truth = pe->rc.rc_written_bits;
  log.told = log.took = 1;
  j.guess = log.truth;
  j.result = code_rest_from(j, wrong, log.truth);
  return true;
}

// The guess a job's next run starts from, and where that run can go on
// from in its last one: the first checkpoint the last run logged that gives
// another QP from the guess (or its last checkpoint when all agree). Under
// the board's lock; a run in progress logs on meanwhile.
void set_next_guess(avce_picture_encoder* pe, avce_slice_job& j, int64_t g) {
  j.next_guess = g;
  j.resume_at = 0;
  const avce_slice_log& log = *j.log;
  // A run in progress has not yet said whether it ran; its log is read.
  if (j.state != avce_job_taken && !j.ran) return;
  const int32_t count = logged(log);
  if (count < 2) return;
  int32_t wrong = count - 1;
  replay(pe, log, count, false, &pe->lent_start->rc, g, &wrong);
  j.resume_at = wrong;
}

// The pre-analysis cost of the macroblocks before each slice start, the
// whole picture's last: what each slice's bits scale with from one picture
// to the next. Zeros when the picture has no pre-analysis.
void slice_costs(const avce_picture_encoder* pe, const int32_t* starts, int32_t n,
                 double cost[avce_max_lent_slices + 2]) {
  for (int32_t k = 0; k <= n; ++k) cost[k] = 0;
  if (!pe->pa_records || pe->pa_failed) return;
  double sum = 0;
  int32_t k = 0;
  for (int32_t a = 0; a < pe->mb_count; ++a) {
    while (k < n && starts[k] == a) cost[k++] = sum;
    const avce_mb_info& m = pe->mb_info[a];
    const int32_t c = std::min(m.pa_inter_cost, m.pa_intra_cost);
    if (c != INT_MAX) sum += c;
  }
  cost[n] = sum;
}

// The guess for the slice at `index`: the bits between the latest finished
// slice start `known` (whose true bits before it are `known_bits`) and this
// slice's start in the last picture of its type that lent, scaled by the
// square root of the two pictures' pre-analysis costs there (which tracks
// the bits better than the plain ratio); without such a picture, rate
// control's own expectation.
int64_t guess_for(const avce_picture_encoder* pe, const avce_slice_board* b, int32_t index,
                  const int32_t* starts, const double* cost, int32_t n, int32_t known,
                  int64_t known_bits) {
  const int32_t type = rc_type_index(pe->slice_type);
  const int32_t* addr = b->last_address[type];
  const int64_t* bits = b->last_written[type];
  bool same = b->last_count[type] == n;
  for (int32_t k = 0; same && k < n; ++k) same = addr[k] == starts[k];
  if (!same) return int64_t(double(starts[index]) * pe->rc.rc_bits_per_mb);
  const double* last = b->last_cost[type];
  const double now_cost = cost[index] - cost[known];
  const double last_cost = last[index] - last[known];
  const int64_t between = bits[index] - bits[known];
  return avce_scaled_slice_guess(known_bits, between, now_cost, last_cost);
}

// Whether the copy's last run coded the whole slice at `k`, and the bits it
// wrote.
bool full_run(const avce_slice_job& j, int32_t k, int32_t n, const int32_t* starts) {
  return j.ran && !j.log->abandon && j.result != -2 && j.result == (k + 1 < n ? starts[k + 1] : -1);
}

int64_t run_bits(const avce_slice_job& j) { return j.ctx->rc.rc_written_bits - j.guess; }

// The lender is about to code the slice at `first` or wait for it, and
// knows or has a close guess of the bits before the slice at `k` (at or
// after `first`): each later lent slice whose run disagrees with the guess
// from those bits is coded again from that guess (its second try), by the
// helper that has it (which stops its run at the next macroblock) or by
// the next one free; slices still posted or waiting for a second try start
// from it. Under the board's lock.
void lend_again(avce_picture_encoder* pe, avce_slice_board* b, int32_t first, int32_t k,
                int64_t known_bits, const int32_t* starts, const double* cost, int32_t n) {
  const avce_picture_rc& from = pe->lent_start->rc;
  for (int32_t m = first + 1; m < n; ++m) {
    avce_slice_job& j = pe->lent_jobs[m - 1];
    if (j.state == avce_job_idle) continue;
    const int64_t g = m == k ? known_bits : guess_for(pe, b, m, starts, cost, n, k, known_bits);
    if (j.state == avce_job_posted || (j.state == avce_job_taken && j.retry)) {
      set_next_guess(pe, j, g);
      continue;
    }
    const avce_slice_log& log = *j.log;
    // A log that overflowed is not checkable from any guess (and its flag is
    // read only once the run has ended).
    if (j.state == avce_job_done && log.overflow) continue;
    if (replay(pe, log, logged(log), false, &from, g)) continue;
    set_next_guess(pe, j, g);
    if (j.state == avce_job_done) {
      j.state = avce_job_posted;
      b->changed.notify_all();
    } else {
      j.retry = 1;
      std::atomic_ref<int32_t>(j.log->abandon).store(1, std::memory_order_release);
    }
  }
}

// One run of a slice the caller has taken, from its next guess, with the
// board's lock let go meanwhile.
void run_taken(avce_picture_encoder* lender, avce_slice_job& j,
               std::unique_lock<std::mutex>& hold) {
  // The log is read by the lender while a run goes on: started afresh only
  // under the lock, before the run it logs.
  j.guess = j.next_guess;
  // The last run of this copy has stopped: it goes on from the first
  // checkpoint that disagrees with the guess, or its output and state go.
  const int32_t at = j.resume_at;
  j.resume_at = 0;
  const bool resume = can_resume(j, at);
  if (resume)
    keep_log_to(*j.log, at);
  else
    clear_log(*j.log);
  const int64_t guess = j.guess;
  hold.unlock();
  if (resume) {
    j.result = code_rest_from(j, at, guess);
  } else {
    drop_output(j);
    make_copy(lender->lent_start, j, guess);
    j.result = avce_stages.code_slice(j.ctx, j.first_mb);
  }
  j.ran = 1;
  hold.lock();
}

}  // namespace

int64_t avce_scaled_slice_guess(int64_t known_bits, int64_t between, double now_cost,
                                double last_cost) {
  if (now_cost <= 0 || last_cost <= 0) return known_bits + between;
  return known_bits + int64_t(double(between) * std::sqrt(now_cost / last_cost));
}

int32_t avce_slice_board_init(avce_encoder* e) {
  if (e->slice_board) return 0;
  e->slice_board = new (std::nothrow) avce_slice_board();
  return e->slice_board ? 0 : 1;
}

void avce_slice_board_release(avce_encoder* e) {
  delete e->slice_board;
  e->slice_board = nullptr;
}

void avce_slice_lending_free(avce_picture_encoder* pe) {
  if (!pe->lent_jobs) return;
  for (int32_t k = 0; k < avce_max_lent_slices; ++k) free_job(pe->lent_jobs[k]);
  avce_block_free(pe->lent_jobs);
  pe->lent_jobs = nullptr;
  sys_free_aligned(pe->lent_start);
  pe->lent_start = nullptr;
}

void avce_slice_log_save_state(avce_picture_encoder* pe) {
  avce_slice_log& log = *pe->slice_log;
  const int32_t i = log.count;
  // A run counting with the true bits gives the checkpoints from there on
  // as the lender would: one that gave another QP lies before them.
  if (log.took || i < 1 || i >= avce_rc_checkpoints) return;
  if (!log.states[i])
    log.states[i] =
        static_cast<avce_picture_encoder*>(avce_alloc_aligned16(sizeof(avce_picture_encoder)));
  if (!log.states[i]) return;
  std::memcpy(static_cast<void*>(log.states[i]), pe, sizeof(avce_picture_encoder));
  log.state_run[i] = log.run;
}

void avce_slice_log_checkpoint(avce_picture_encoder* pe, int32_t address, int64_t slice_bits,
                               int32_t slice_start) {
  avce_slice_log& log = *pe->slice_log;
  if (log.count >= avce_rc_checkpoints) {
    log.overflow = 1;
    return;
  }
  log.entries[log.count] = {address,          slice_start, slice_bits, pe->rc.rc_written_bits,
                            pe->rc.rc_checkpoint_qp, pe->rc.rc_carry};
  // The lender may read the entries while the slice goes on, and may give
  // the slice up: it then ends after this macroblock.
  std::atomic_ref<int32_t>(log.count).store(log.count + 1, std::memory_order_release);
  if (std::atomic_ref<int32_t>(log.abandon).load(std::memory_order_acquire))
    pe->slice.slice_max_mbs = 1;
  // The lender waits for this slice and checks each checkpoint it passes.
  else if (std::atomic_ref<int32_t>(log.watched).load(std::memory_order_acquire))
    pe->encoder->slice_board->changed.notify_all();
}

void avce_slice_log_take_truth(avce_picture_encoder* pe) {
  avce_slice_log& log = *pe->slice_log;
  if (log.took || !std::atomic_ref<int32_t>(log.told).load(std::memory_order_acquire)) return;
  pe->rc.rc_written_bits = log.truth;
  log.took = 1;
}

void avce_slices_help_until_done(avce_picture_encoder* pe, avce_picture_encoder* pred) {
  avce_slice_board* b = pe->encoder->slice_board;
  if (!b) return;
  std::unique_lock<std::mutex> hold(b->lock);
  while (pred->done_order < pe->pred_order) {
    avce_picture_encoder* lender = nullptr;
    avce_slice_job* j = posted_job(b, &lender);
    if (!j) {
      b->changed.wait(hold);
      continue;
    }
    j->state = avce_job_taken;
    for (;;) {
      run_taken(lender, *j, hold);
      if (!j->retry) {
        j->state = avce_job_done;
        break;
      }
      j->retry = 0;
      if (pred->done_order >= pe->pred_order) {
        // This body may go on: the second try is left to another.
        j->state = avce_job_posted;
        break;
      }
    }
    b->changed.notify_all();
  }
}

bool avce_slices_help_once(avce_picture_encoder* pe, std::unique_lock<std::mutex>& hold) {
  avce_slice_board* b = pe->encoder->slice_board;
  avce_picture_encoder* lender = nullptr;
  avce_slice_job* j = posted_job(b, &lender, pe->pred_order);
  if (!j) return false;
  j->state = avce_job_taken;
  run_taken(lender, *j, hold);
  // A second try is left to whoever is free next: this body goes back to
  // its own work.
  j->state = j->retry ? avce_job_posted : avce_job_done;
  j->retry = 0;
  b->changed.notify_all();
  return true;
}

void avce_slices_body_done(avce_picture_encoder* pe) {
  avce_slice_board* b = pe->encoder->slice_board;
  if (!b) return;
  std::lock_guard<std::mutex> hold(b->lock);
  pe->done_order = pe->body_order;
  b->changed.notify_all();
}

int32_t avce_code_slices_lent(avce_picture_encoder* pe) {
  avce_slice_board* b = pe->encoder->slice_board;
  int32_t starts[avce_max_lent_slices + 1];
  const int32_t n = b && pe->threaded ? slice_starts(pe, starts) : 0;
  if (!n) return -1;
  double cost[avce_max_lent_slices + 2];
  slice_costs(pe, starts, n, cost);
  if (!pe->lent_jobs) {
    pe->lent_jobs = static_cast<avce_slice_job*>(
        avce_block_alloc(avce_max_lent_slices * sizeof(avce_slice_job)));
    if (!pe->lent_jobs) return -1;
    std::memset(pe->lent_jobs, 0, avce_max_lent_slices * sizeof(avce_slice_job));
  }
  if (!pe->lent_start)
    pe->lent_start =
        static_cast<avce_picture_encoder*>(avce_alloc_aligned16(sizeof(avce_picture_encoder)));
  if (!pe->lent_start) return -1;
  for (int32_t k = 1; k < n; ++k) {
    avce_slice_job& j = pe->lent_jobs[k - 1];
    if (!j.ctx)
      j.ctx =
          static_cast<avce_picture_encoder*>(avce_alloc_aligned16(sizeof(avce_picture_encoder)));
    if (!j.log) {
      j.log = static_cast<avce_slice_log*>(avce_block_alloc(sizeof(avce_slice_log)));
      if (j.log) std::memset(j.log->states, 0, sizeof(j.log->states));
    }
    if (!j.ctx || !j.log) return -1;  // the copies stay for the next picture
  }
  pe->mbs_coded = 0;
  pe->slice_count = 0;
  pe->slice_index = 0;
  // Every copy starts from the picture's state before its first slice; it
  // lends nothing.
  std::memcpy(static_cast<void*>(pe->lent_start), pe, sizeof(avce_picture_encoder));
  pe->lent_start->setup_walk.next_x = 0;
  pe->lent_start->lent_jobs = nullptr;
  pe->lent_start->lent_start = nullptr;
  const int32_t type = rc_type_index(pe->slice_type);
  {
    std::unique_lock<std::mutex> hold(b->lock);
    for (int32_t k = 1; k < n; ++k) {
      avce_slice_job& j = pe->lent_jobs[k - 1];
      j.next_guess = guess_for(pe, b, k, starts, cost, n, 0, 0);
      j.resume_at = 0;
      j.index = k;
      j.first_mb = starts[k];
      j.result = 0;
      j.retry = 0;
      j.ran = 0;
      j.state = avce_job_posted;
    }
    add_lender(b, pe);
  }
  // The true bits written before each slice start.
  int64_t before[avce_max_lent_slices + 1] = {};
  int32_t failed = 0;
  int32_t next = avce_stages.code_slice(pe, 0);
  if (next == -2) failed = 1;
  for (int32_t k = 1; k < n; ++k) {
    avce_slice_job& j = pe->lent_jobs[k - 1];
    const bool known = !failed && next == starts[k];
    bool lent, abandoned = false, kept = false, checked = false;
    pe->slice_index = k;
    before[k] = pe->rc.rc_written_bits;
    {
      std::unique_lock<std::mutex> hold(b->lock);
      // Before it waits for a helper the lender filters the slices above,
      // which are final; true when it did (the lock was let go meanwhile).
      auto filter_above = [&] {
        if (!known || !avce_deblock_ahead_left(pe, starts[k])) return false;
        hold.unlock();
        const bool did = avce_deblock_ahead(pe, starts[k]);
        hold.lock();
        return did;
      };
      // A slice still posted is coded here; one a helper has is not tried
      // again, since it is wanted now.
      lent = j.state != avce_job_posted;
      // A run stopped for a second try ends short of its slice.
      if (j.state == avce_job_taken && j.retry) abandoned = true;
      j.retry = 0;
      if (known) {
        // The true bits before this slice are known: the slices not yet
        // taken start from a better guess.
        for (int32_t m = k + 1; m < n; ++m) {
          avce_slice_job& later = pe->lent_jobs[m - 1];
          if (later.state == avce_job_posted)
            set_next_guess(pe, later,
                           guess_for(pe, b, m, starts, cost, n, k, pe->rc.rc_written_bits));
        }
      }
      if (lent && j.state == avce_job_done && known) {
        // Kept, the next slice's true bits are known at once; otherwise this
        // one is coded here and the later ones have that long.
        j.state = avce_job_idle;
        hold.unlock();
        kept = check_and_take(pe, j, k);
        checked = true;
        hold.lock();
      }
      if (known && !kept) {
        // A whole run that missed wrote about the bits the slice will.
        if (checked && full_run(j, k, n, starts))
          lend_again(pe, b, k, k + 1, before[k] + run_bits(j), starts, cost, n);
        else
          lend_again(pe, b, k, k, before[k], starts, cost, n);
      }
      if (lent && j.state == avce_job_taken && known && !abandoned) {
        // The checkpoints the helper passes are checked as it logs them: a
        // slice found wrong is stopped at its next macroblock rather than
        // waited for to its end. It writes the picture's planes and records
        // of its macroblocks, so it must have stopped before they are coded
        // again here.
        std::atomic_ref<int32_t>(j.log->watched).store(1, std::memory_order_release);
        int32_t seen = -1;
        bool told = false;
        while (j.state == avce_job_taken) {
          const int32_t count = logged(*j.log);
          if (count == seen) {
            if (filter_above()) continue;
            b->changed.wait(hold,
                            [&] { return j.state != avce_job_taken || logged(*j.log) != seen; });
            continue;
          }
          seen = count;
          hold.unlock();
          const bool right = replay(pe, *j.log, count, false);
          hold.lock();
          if (right && !told) {
            // Right so far: the helper takes the true bits at its next
            // checkpoint, and from there on codes the slice as it is coded
            // here (the checkpoints it logs meanwhile are still checked).
            j.log->truth = before[k];
            std::atomic_ref<int32_t>(j.log->told).store(1, std::memory_order_release);
            told = true;
          }
          if (!right) {
            std::atomic_ref<int32_t>(j.log->abandon).store(1, std::memory_order_release);
            abandoned = true;
            break;
          }
        }
      }
      if (lent && j.state != avce_job_idle) {
        if (j.state != avce_job_done) filter_above();
        b->changed.wait(hold, [&] { return j.state == avce_job_done; });
        // A run that took the true bits wrote the slice from them.
        if (j.log->took) j.guess = j.log->truth;
      }
      j.state = avce_job_idle;
    }
    if (failed) {
      drop_output(j);
      continue;
    }
    if (!checked && lent && !abandoned && known) {
      kept = check_and_take(pe, j, k);
      if (!kept && full_run(j, k, n, starts)) {
        std::lock_guard<std::mutex> hold(b->lock);
        lend_again(pe, b, k, k + 1, before[k] + run_bits(j), starts, cost, n);
      }
    }
    // A run that went wrong part way is gone on with from there.
    if (!kept && known && resume_with_truth(pe, j, k)) kept = check_and_take(pe, j, k);
    drop_output(j);
    if (kept) {
      next = j.result;
      continue;
    }
    if (!known) {
      failed = 1;  // a slice stopped short of its size
      continue;
    }
    next = avce_stages.code_slice(pe, starts[k]);
    if (next == -2) failed = 1;
  }
  {
    std::lock_guard<std::mutex> hold(b->lock);
    remove_lender(b, pe);
    if (!failed) {
      // The bits before each slice start, for the next picture of its type.
      b->last_count[type] = n;
      for (int32_t k = 0; k < n; ++k) {
        b->last_address[type][k] = starts[k];
        b->last_written[type][k] = before[k];
      }
      for (int32_t k = 0; k <= n; ++k) b->last_cost[type][k] = cost[k];
    }
  }
  pe->slice_index = n;
  if (!failed && pe->mbs_coded < pe->mb_count) failed = 1;
  return failed;
}
