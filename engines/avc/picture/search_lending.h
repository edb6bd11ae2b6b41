#pragma once
// The pre-search's motion fields lent to idle workers. A picture's
// pre-search is one search of the source pictures per (current picture or
// field, reference), each filling its own array and reading only source
// planes, so any thread may run any of them. The picture posts its
// searches on the slice board and runs them from the first on; a body that
// has set its reconstruction and waits for its successor to start (which
// cannot start before its own pre-work ends), a worker with nothing else to
// do, takes one from the last. (Bodies waiting for their predecessor were
// tried as helpers too: no gain beyond noise, and a search they hold keeps
// them from the slices lent to them.) The owner goes on once every search
// has ended, so nothing after the pre-search depends on which thread ran
// which search.
#include <cstdint>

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

// The successor of `pe` has gone past its wait for it, or the header met
// the end of input after `pe`: no wait for a successor remains.
void avce_searches_successor_started(avce_picture_encoder* pe);
// In the body, once its reconstruction is done: runs the searches others
// post until its successor has started.
void avce_searches_help_until_successor(avce_picture_encoder* pe);

// A seam for tests and timelines: called before every search with whether
// another thread than the picture's own body runs it, and after each such.
extern void (*avce_search_lending_hook)(int32_t index, int32_t by_helper, int32_t ended);
