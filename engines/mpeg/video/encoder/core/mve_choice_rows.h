#pragma once
// A picture's prediction choice made row by row while its vector fields
// are still searched. Without smoothing rounds the choice of a macroblock
// row reads only that row's final vectors and the reference rows they
// reach, so a lent thread can choose the rows the searches have finished
// while the searches, each a chain over the rows in order, go on. The
// rows left when the searches end are shared out as before. Each row is
// chosen from the same vectors and samples whatever the threads' timing,
// so the choice is the one made after the whole search.
#include <algorithm>
#include <atomic>
#include <thread>

#include "mve_recon_rows.h"
#include "mve_state.h"
#include "support/sys.h"

namespace mve {

// The searches' progress, one count of finished rows for each direction.
class SearchedRows {
 public:
  SearchedRows();
  ~SearchedRows();
  SearchedRows(const SearchedRows&) = delete;
  SearchedRows& operator=(const SearchedRows&) = delete;

  // The search of direction d has finished rows 0 to count - 1 (their
  // vectors are final).
  void finished(int d, int count);
  int count(int d) const { return rows_[d].load(); }
  // The chooser is woken when a search has finished `count` rows (or
  // ends): it asks before looking again at what it waits for, and sleeps
  // when that is still not there (returning at once when it was woken
  // since the last sleep). Asking for a few rows at a time spares it a
  // wake-up for every row.
  void want(int count) { want_.store(count); }
  void wait() const { sys_event_wait(event_); }
  void wake() const { sys_event_set(event_); }
  bool usable() const { return event_ != nullptr; }

 private:
  std::atomic<int> rows_[2] = {0, 0};
  std::atomic<int> want_{0};
  sys_handle event_;
};

// Tests: the choice made after the whole search instead, and a delay
// called before a search reports row `row` (chooser false) and before the
// chooser chooses it (chooser true).
extern bool choice_rows_off;
extern void (*choice_rows_delay)(int row, bool chooser);

// Searches directions dirs[0..n) (search(d) reports its rows to `searched`
// and returns early when the coder drops the try that `recon` hands over)
// and chooses every row with choose(row) once reads_ready(row) says the
// reference rows it reads are reconstructed. The first direction is the
// one that waits for the coder's rows: this thread searches it when it
// takes an item, so that a lent thread is not held waiting; a lent thread
// takes the other direction or the chooser first. A row takes longer to
// choose than to search, so the chooser falls behind the searches: a
// thread whose search has ended chooses the rows that are ready too
// rather than wait for the chooser, and so does the coder while it waits
// for this choice (State::share_run). The rows are taken in order from one
// count, each once; only the chooser sleeps for rows. False when the try
// was dropped (some rows then stay unchosen).
template <class Search, class Choose, class Ready>
bool search_and_choose(State* st, SearchedRows& searched, const int* dirs, int n, int rows,
                       ReconRows* recon, const Search& search, const Choose& choose,
                       const Ready& reads_ready) {
  const std::thread::id here = std::this_thread::get_id();
  const int roles = n + 1;  // the searches, then the chooser
  std::atomic<int> claimed{0}, searching{n}, next{0};
  std::atomic<bool> dropped{false};
  auto row_ready = [&](int row) {
    for (int k = 0; k < n; ++k)
      if (searched.count(dirs[k]) <= row) return false;
    return reads_ready(row);
  };
  // Chooses `row` when it is still the next row nobody has taken; the
  // caller has seen it ready.
  auto take = [&](int row) {
    if (!next.compare_exchange_strong(row, row + 1, std::memory_order_relaxed)) return;
    if (choice_rows_delay) choice_rows_delay(row, true);
    choose(row);
  };
  // The rows that are ready, without sleeping.
  auto help = [&] {
    if (dropped.load(std::memory_order_acquire)) return;
    for (int row = next.load(); row < rows && row_ready(row); row = next.load()) take(row);
  };
  // The chooser takes the rows in order while any search goes on, then
  // those that are ready; the rest are left to be shared out.
  auto chooser = [&] {
    for (int row = next.load(); row < rows; row = next.load()) {
      if (searching.load() == 0) break;
      if (row_ready(row)) {
        take(row);
        continue;
      }
      // Asked first, then looked at again: a search that finishes the
      // rows in between sees the request, or the chooser sees the rows.
      searched.want(std::min(row + 4, rows));
      if (searching.load() != 0 && !row_ready(row)) searched.wait();
    }
    help();
  };
  // The coder's part: the chooser when nobody has taken it, else the rows
  // that are ready (none of a try it drops).
  auto coder_part = [&] {
    if (recon && recon->dropped.load(std::memory_order_acquire)) return;
    if (!(claimed.fetch_or(1 << n) & (1 << n)))
      chooser();
    else
      help();
  };
  auto share = [&](void (*run)(void*), void* arg) {
    sys_lock_enter(st->share_lock);
    st->share_run = run;
    st->share_arg = arg;
    sys_lock_leave(st->share_lock);
  };
  const bool shared = st->share_lock != nullptr;
  if (shared) share([](void* a) { (*static_cast<decltype(coder_part)*>(a))(); }, &coder_part);
  run_rows(st, roles, [&](int) {
    const bool mine = std::this_thread::get_id() == here;
    int role = -1;
    for (int k = 0; k < roles && role < 0; ++k) {
      const int want = mine ? k : (k + 1) % roles;
      if (!(claimed.fetch_or(1 << want) & (1 << want))) role = want;
    }
    // A lent thread can end up with the first direction (the coder took
    // the chooser's part, or lent threads took every item): its waits for
    // the coder's reconstruction rows are safe off this thread because the
    // coder takes part only after all its rows are reconstructed or the try
    // is dropped, so nothing the search waits for needs the coder.
    if (role >= 0 && role < n) {
      search(dirs[role]);
      if (searched.count(dirs[role]) < rows) dropped.store(true, std::memory_order_release);
      searching.fetch_sub(1, std::memory_order_acq_rel);
      searched.wake();
      help();
    } else if (role == n) {
      chooser();
    } else {
      help();  // the coder took the chooser
    }
  });
  bool whole = !dropped.load(std::memory_order_acquire);
  if (whole && recon && !recon->reconstructed(recon->rows)) whole = false;
  // The rest, each row once, with the coder if it waits; it has left its
  // part when the choice is taken back.
  if (whole)
    run_rows(st, rows - next.load(), [&](int) {
      const int row = next.fetch_add(1, std::memory_order_relaxed);
      if (row < rows) choose(row);
    });
  if (shared) share(nullptr, nullptr);
  return whole;
}

}  // namespace mve
