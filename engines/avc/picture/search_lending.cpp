#include "picture/search_lending.h"

#include "avce_encoder.h"
#include "picture/picture_encoder.h"
#include "picture/slice_lending.h"

void (*avce_search_lending_hook)(int32_t index, int32_t by_helper, int32_t ended) = nullptr;

namespace {

void remove_post(avce_slice_board* b, avce_search_post* post) {
  for (int32_t i = 0; i < b->search_count; ++i)
    if (b->searches[i] == post) {
      b->searches[i] = b->searches[--b->search_count];
      return;
    }
}

// The posted search of the nearest picture in coding order, which is
// wanted first.
avce_search_post* nearest_post(avce_slice_board* b) {
  avce_search_post* best = nullptr;
  for (int32_t i = 0; i < b->search_count; ++i) {
    avce_search_post* p = b->searches[i];
    if (p->next < p->end && (!best || p->owner->body_order < best->owner->body_order)) best = p;
  }
  return best;
}

// Takes the last search nobody has, runs it with the lock let go, and
// tells its owner when it has ended.
void run_taken(avce_slice_board* b, avce_search_post* post, std::unique_lock<std::mutex>& hold) {
  const int32_t index = --post->end;
  ++post->running;
  hold.unlock();
  if (avce_search_lending_hook) avce_search_lending_hook(index, 1, 0);
  post->run(post->context, index);
  if (avce_search_lending_hook) avce_search_lending_hook(index, 1, 1);
  hold.lock();
  --post->running;
  b->changed.notify_all();
}

}  // namespace

void avce_run_searches(avce_picture_encoder* pe, int32_t count,
                       void (*run)(void* context, int32_t index), void* context) {
  avce_slice_board* b = pe->threaded ? pe->encoder->slice_board : nullptr;
  // With one search, or nobody to lend to (the header's view of the
  // picture encoders, not the count that may grow meanwhile), the searches
  // run here in order.
  if (!b || count < 2 || !pe->await_successor) {
    for (int32_t i = 0; i < count; ++i) {
      if (avce_search_lending_hook) avce_search_lending_hook(i, 0, 0);
      run(context, i);
    }
    return;
  }
  avce_search_post post{pe, run, context, 0, count, 0};
  std::unique_lock<std::mutex> hold(b->lock);
  if (b->search_count == int32_t(sizeof(b->searches) / sizeof(b->searches[0]))) {
    hold.unlock();
    for (int32_t i = 0; i < count; ++i) {
      if (avce_search_lending_hook) avce_search_lending_hook(i, 0, 0);
      run(context, i);
    }
    return;
  }
  b->searches[b->search_count++] = &post;
  b->changed.notify_all();
  while (post.next < post.end) {
    // A picture two or more before this one lends slices that nobody has
    // taken: its chain is wanted before this picture's pre-work.
    if (avce_slices_help_once(pe, hold)) continue;
    const int32_t index = post.next++;
    hold.unlock();
    if (avce_search_lending_hook) avce_search_lending_hook(index, 0, 0);
    run(context, index);
    hold.lock();
  }
  // The arrays the helpers fill are read from here on.
  b->changed.wait(hold, [&] { return post.running == 0; });
  remove_post(b, &post);
}

void avce_searches_successor_started(avce_picture_encoder* pe) {
  avce_slice_board* b = pe->encoder->slice_board;
  if (!b) return;
  std::lock_guard<std::mutex> hold(b->lock);
  if (b->acked_order < pe->body_order) b->acked_order = pe->body_order;
  b->changed.notify_all();
}

void avce_searches_help_until_successor(avce_picture_encoder* pe) {
  avce_slice_board* b = pe->encoder->slice_board;
  if (!b) return;
  std::unique_lock<std::mutex> hold(b->lock);
  while (b->acked_order < pe->body_order) {
    if (avce_search_post* post = nearest_post(b))
      run_taken(b, post, hold);
    else
      b->changed.wait(hold);
  }
}
