#pragma once
// The pre-search's motion fields lent to idle workers. A picture's
// pre-search is one search of the source pictures per (current picture or
// field, reference), each filling its own array and reading only source
// planes, so any thread may run any of them. The picture posts its
// searches on the slice board and runs them from the first on; a worker
// with nothing else to do takes one from the last: a body that has set its
// reconstruction and waits for its successor to start (which cannot start
// before its own pre-search ends), or a body waiting for a predecessor that
// has not begun its own slices yet (so that a search ends well before this
// body may go on). The owner goes on once every search has ended, so
// nothing after the pre-search depends on which thread ran which search.
#include <cstdint>
#include <mutex>

struct avce_picture_encoder;

// The searches of one picture on the board, its owner's while it waits.
struct avce_search_post {
  avce_picture_encoder* owner;
  void (*run)(void* context, int32_t index);
  void* context;
  int32_t next;     // the first search nobody has taken
  int32_t end;      // one past the last nobody has taken
  int32_t running;  // taken by other threads and not yet ended
};

// Runs searches 0 .. count-1 of the picture, some perhaps on other
// threads, and returns once all have ended.
void avce_run_searches(avce_picture_encoder* pe, int32_t count,
                       void (*run)(void* context, int32_t index), void* context);

// In the body: it is past its wait for the predecessor, whose successor it
// is (null for none): that body may end.
void avce_searches_body_started(avce_picture_encoder* pe, avce_picture_encoder* pred);
// The header met the end of input after `last`: no body will start after it.
void avce_searches_no_successor(avce_picture_encoder* last);
// In the body, once its reconstruction is done: runs the searches others
// post until its successor has started.
void avce_searches_help_until_successor(avce_picture_encoder* pe);
// From the slice helpers, holding the board's lock: when the body `pe`
// waits for a predecessor still short of its slices and a search is
// posted, runs it (letting the lock go meanwhile) and returns true.
bool avce_searches_help_early(avce_picture_encoder* pe, std::unique_lock<std::mutex>& hold);

// A seam for tests and timelines: called before every search with whether
// another thread than the picture's own body runs it, and after each such.
extern void (*avce_search_lending_hook)(int32_t index, int32_t by_helper, int32_t ended);
