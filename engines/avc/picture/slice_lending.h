#pragma once
// Slices lent to waiting workers. The slice loops of successive pictures
// run one after another (each picture's rate control starts from the bits
// of the one before), so with several workers most of them wait for their
// predecessor. A picture whose slices have fixed sizes lends its later
// slices to those waiting bodies: each is coded in a copy of the picture
// encoder from a guess of the bits the slices above it will write. When the
// slices above are done, the checkpoints the lent slice met are worked out
// again from the true bits; the slice is kept only when every one gives the
// QP it was coded with. Otherwise the copy goes back to the state it kept at
// the first checkpoint that gave another QP and the lender codes the rest
// of the slice in it from the true bits (everything before that checkpoint
// is what coding in place would have done), or, with no such state, the
// slice is coded again in place; so the bytes never depend on the guess or
// on timing. While the lender codes a slice
// itself or waits for one, later lent slices whose runs disagree with a
// better guess (from the true bits above them, or from a missed run of the
// slice above) are coded again from it by the waiting bodies, and the slice
// it waits for is checked at each checkpoint as the helper passes it. Found
// right so far, the helper is told the true bits before its slice and
// counts with them from its next checkpoint on: the rest of its run is the
// slice as the lender would code it, so a run the lender meets is lost only
// when a checkpoint it passed before that gave another QP.
// Bodies still in their pre-search take slices too, between their own
// searches, from pictures at least two before them: those bodies have time
// to spare before their own slices, and a slice they code is one its lender
// need not.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "picture/picture_encoder.h"

struct avce_encoder;

// One rate-control checkpoint a lent slice met: where, with how many of its
// own bits, and the QP and carry it left.
struct avce_slice_checkpoint {
  int32_t address;
  int32_t slice_start;
  int64_t slice_bits;
  int64_t before;  // the bits before the slice the copy counted with there
  int32_t qp;
  double carry;
};

struct avce_slice_log {
  int32_t count;
  int32_t overflow;  // more checkpoints than the log holds: not checkable
  int32_t abandon;   // set by the lender: the slice is already wrong, stop it
  int32_t watched;   // set by the lender: it waits for the slice, checking it
  int32_t told;      // set by the lender: `truth` holds the true bits before the slice
  int32_t took;      // the copy counts with `truth` from a checkpoint on
  int64_t truth;
  avce_slice_checkpoint entries[avce_rc_checkpoints];
  // The copy's whole state as it reached each checkpoint after the first,
  // before the checkpoint acted: a run found wrong at one of them goes on
  // from there with the true bits instead of being coded again from its
  // start. Made when first needed, kept for the job's later runs.
  avce_picture_encoder* states[avce_rc_checkpoints];
  // Which run kept each state: counted up by every run started afresh.
  int32_t run;
  int32_t state_run[avce_rc_checkpoints];
};

// A lent slice: the copy it is coded in and its state on the board.
enum avce_slice_job_state : int32_t {
  avce_job_idle = 0,
  avce_job_posted = 1,  // waiting for a helper
  avce_job_taken = 2,   // a helper codes it
  avce_job_done = 3,
};

// A posted slice's copy is made by the helper that takes it, from the
// picture's start state; a slice whose run is found to disagree with a
// better guess of the bits above it (made when a slice above has finished
// and the one after it is not yet done) is stopped and coded again from
// that guess: its second try.
struct avce_slice_job {
  avce_picture_encoder* ctx;
  avce_slice_log* log;
  int32_t index;  // of the slice in the picture
  int32_t first_mb;
  int32_t state;
  int32_t result;      // what the slice coder returned
  int32_t ran;         // the copy holds a run's output
  int32_t retry;       // the run in progress is stopped and coded again
  int64_t guess;       // bits written before the slice, as the copy assumed
  int64_t next_guess;  // the guess the next run starts from
  // The first checkpoint of the last run that gives another QP from the
  // next guess: the next run goes on from the state kept there (0: from
  // the slice start).
  int32_t resume_at;
};

// The encoder's board: the pictures lending slices, and what bodies that
// finished have set. Guarded by `lock`; `changed` wakes helpers and lenders.
struct avce_slice_board {
  std::mutex lock;
  std::condition_variable changed;
  avce_picture_encoder* lenders[32];  // at most one per picture encoder
  int32_t lender_count;
  // Bits written before each slice start of the last picture of each
  // slice type (I, P, B by model index) that lent, for the next one's
  // guesses.
  int32_t last_count[3];
  int32_t last_address[3][avce_max_lent_slices + 1];
  int64_t last_written[3][avce_max_lent_slices + 1];
  // The pre-analysis cost of the macroblocks before each slice start (and
  // of the whole picture last) in that picture; zeros without one.
  double last_cost[3][avce_max_lent_slices + 2];
  // The pictures whose pre-search searches are posted
  // (picture/search_lending.h), and the last body whose successor went past
  // its wait for it (successors do so in order), or which has none.
  struct avce_search_post* searches[32];
  int32_t search_count;
  int64_t acked_order;
};

// The guess of the bits written before a slice start: the bits known at an
// earlier start plus the last picture's bits between the two starts, scaled
// by the square root of the ratio of this picture's pre-analysis cost over
// that stretch to the last picture's (unscaled where either cost is none).
int64_t avce_scaled_slice_guess(int64_t known_bits, int64_t between, double now_cost,
                                double last_cost);

// Made with the first picture encoder that has events; 1 when memory ran out.
int32_t avce_slice_board_init(avce_encoder* e);
void avce_slice_board_release(avce_encoder* e);
// The copies a picture encoder lends its slices in.
void avce_slice_lending_free(avce_picture_encoder* pe);

// In the body: waits until the predecessor's body has finished, coding the
// slices other bodies lend meanwhile (then the predecessor's event is
// waited for as before).
void avce_slices_help_until_done(avce_picture_encoder* pe, avce_picture_encoder* pred);
// In a body's own pre-work, under the board's lock: codes (once, from its
// next guess) the last slice posted by a picture at least two before this
// one, whose slice loop does not wait for this body; false when there is
// none. The lock is let go while the slice is coded.
bool avce_slices_help_once(avce_picture_encoder* pe, std::unique_lock<std::mutex>& hold);
// The body is done with its picture: its successor may go on.
void avce_slices_body_done(avce_picture_encoder* pe);

// One coding pass's slice loop with the later slices lent out: 0 done, 1
// memory ran out, -1 the picture does not lend (the caller codes the slices
// one after another).
int32_t avce_code_slices_lent(avce_picture_encoder* pe);

// Before a checkpoint of a lent copy: once the lender has told it the true
// bits before its slice, the copy counts with them from here on.
void avce_slice_log_take_truth(avce_picture_encoder* pe);
// Before a checkpoint after the first of a lent copy: its state is kept, to
// go on from should the run be found wrong there.
void avce_slice_log_save_state(avce_picture_encoder* pe);
// The checkpoint stage's record of a checkpoint in a lent copy.
void avce_slice_log_checkpoint(avce_picture_encoder* pe, int32_t address, int64_t slice_bits,
                               int32_t slice_start);
// Before each macroblock of a lent copy: once the lender has given the run
// up it ends after this macroblock instead of at its next checkpoint, up to
// 64 macroblocks on, which its helper (or the lender waiting to code the
// slice again) would spend on a run that is thrown away.
inline void avce_slice_log_stop_if_abandoned(avce_picture_encoder* pe) {
  if (std::atomic_ref<int32_t>(pe->slice_log->abandon).load(std::memory_order_acquire))
    pe->slice.slice_max_mbs = 1;
}
