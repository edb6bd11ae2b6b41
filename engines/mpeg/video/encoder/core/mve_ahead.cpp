// The prediction thread: while the coder codes one picture, it makes the
// prediction choice of the next one in coding order (when that picture
// reads no reference the coder is still writing). The choices are made one
// at a time in coding order, as the coder would make them, so the output
// is the same with the thread or without it. Its rows go to the threads
// lent to the pool like the coder's.
#include "mve_picture_types.h"
#include "mve_recon_rows.h"

namespace mve {
namespace {

enum : int { kAheadIdle = 0, kAheadAsked = 1, kAheadDone = 2, kAheadQuit = 3 };

void ahead_main(void* arg) {
  State* st = static_cast<State*>(arg);
  for (;;) {
    int state = st->ahead_state.load();
    while (state != kAheadAsked && state != kAheadQuit) {
      sys_event_wait(st->ahead_wake);
      state = st->ahead_state.load();
    }
    if (state == kAheadQuit) return;
    st->ahead_job(st->ahead_arg);
    st->ahead_state.store(kAheadDone);
    sys_event_set(st->ahead_done);
  }
}

}  // namespace

void ahead_start(State* st) {
  if (st->ahead) return;
  st->ahead_wake = sys_event_create();
  st->ahead_done = sys_event_create();
  st->share_lock = sys_lock_create();
  st->ahead_state.store(kAheadIdle);
  st->ahead = sys_thread_create(ahead_main, st);
  sys_thread_resume(st->ahead);
}

void ahead_stop(State* st) {
  if (st->ahead) {
    st->ahead_state.store(kAheadQuit);
    sys_event_set(st->ahead_wake);
    sys_thread_join(st->ahead);
    st->ahead = nullptr;
  }
  sys_handle_close(st->ahead_wake);
  sys_handle_close(st->ahead_done);
  st->ahead_wake = st->ahead_done = nullptr;
  sys_lock_destroy(st->share_lock);
  st->share_lock = nullptr;
}

bool ahead_ask(State* st, PicturePlan* plan) {
  return ahead_run(
      st, [](void* arg) { decide_plan(static_cast<PicturePlan*>(arg)); }, plan);
}

bool ahead_run(State* st, void (*job)(void*), void* arg) {
  if (!st->ahead) return false;
  st->ahead_job = job;
  st->ahead_arg = arg;
  st->ahead_state.store(kAheadAsked);
  sys_event_set(st->ahead_wake);
  return true;
}

namespace {

// The plan, then every row the coder hands over, also when the plan read
// none of them (the coder waits for the whole reconstruction).
void decide_after_rows(void* arg) {
  ReconRows* rows = static_cast<ReconRows*>(arg);
  decide_plan(rows->next_plan);
  rows->reconstructed(rows->rows);
}

}  // namespace

bool ahead_ask_after_rows(ReconRows* rows) {
  rows->clear();
  set_up_picture(rows->st, *rows->next, rows->next_plan);
  rows->next_plan->p.rows = rows;
  return ahead_run(rows->st, decide_after_rows, rows);
}

void ahead_restart_rows(ReconRows* rows) {
  rows->dropped.store(true, std::memory_order_release);
  sys_event_set(rows->coded_event);
  ahead_wait(rows->st);
  ahead_ask_after_rows(rows);
}

void ahead_wait(State* st) {
  // The coder has nothing else to do until the plan is made: it takes its
  // part in the choice under way, if any.
  if (st->ahead_state.load() != kAheadDone) {
    sys_lock_enter(st->share_lock);
    if (st->share_run) st->share_run(st->share_arg);
    sys_lock_leave(st->share_lock);
  }
  while (st->ahead_state.load() != kAheadDone) sys_event_wait(st->ahead_done);
  st->ahead_state.store(kAheadIdle);
}

}  // namespace mve
