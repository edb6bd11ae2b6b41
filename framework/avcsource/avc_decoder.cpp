/*
 * Wraps the H.264 library's decoder with either one slice decoder run by the caller or a set of
 * slice threads. In the threaded case DecodeSliceThreaded claims a ready thread, parses the header
 * itself and wakes the thread for the body. The ready flag passes ownership of a slice decoder
 * between the two sides, and anyReady wakes a caller that found none free.
 */
#include "avcsource/avc_decoder.h"

#include <new>

namespace {

constexpr uint32_t kIdlePollMs = 50;

int32_t AtomicDecrement(volatile int32_t* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
int32_t AtomicIncrement(volatile int32_t* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
avcd_event EventCreate() { return new (std::nothrow) plat::Event(false, false); }
avcd_event ManualEventCreate() { return new (std::nothrow) plat::Event(true, false); }
void HandleClose(avcd_event e) { delete static_cast<plat::Event*>(e); }
void EventSet(avcd_event e) {
  if (e != nullptr) static_cast<plat::Event*>(e)->set();
}
void EventReset(avcd_event e) {
  if (e != nullptr) static_cast<plat::Event*>(e)->reset();
}
void EventWait(avcd_event e) {
  if (e != nullptr) static_cast<plat::Event*>(e)->wait();
}

void FillThreadServices(avcd_callbacks* c) {
  c->atomic_decrement = AtomicDecrement;
  c->atomic_increment = AtomicIncrement;
  c->event_create = EventCreate;
  c->manual_event_create = ManualEventCreate;
  c->handle_close = HandleClose;
  c->event_set = EventSet;
  c->event_reset = EventReset;
  c->event_wait = EventWait;
}

AvcSliceThreadSet* SetOf(avcd_decoder* d) { return static_cast<AvcSliceThreadSet*>(d->user_slot); }

void StopThreads(AvcSliceThreadSet* set) {
  for (auto& t : set->threads) {
    // Idle first: a thread is never stopped in the middle of a slice.
    while (t->thread.started() && t->ready.load() == 0) set->anyReady.wait(kIdlePollMs);
    // Set before the wake-up, because the thread reads stop right after its start event.
    t->stop = 1;
    t->start.set();
    t->thread.join();
    // The slice decoder is freed only after the join, when its thread can no longer use it.
    avcd_deinit_slice_decoder(t->slice);
    t->slice = nullptr;
  }
  set->threads.clear();
}

}  // namespace

void SliceThread(AvcSliceThreadSet* set, AvcSliceThread* t) {
  for (;;) {
    // The flag goes up before the event, so a woken waiter finds it set.
    t->ready = 1;
    set->anyReady.set();
    t->start.wait();
    if (t->stop.load() != 0) return;
    avcd_decode_slice_body(t->slice);
  }
}

avcd_decoder* CreateAvcDecoder(avcd_callbacks* callbacks, int32_t threads) {
  if (threads > 1) FillThreadServices(callbacks);
  avcd_decoder* d = avcd_init_decoder(callbacks);
  if (d == nullptr) return nullptr;
  auto* set = new (std::nothrow) AvcSliceThreadSet;
  if (set == nullptr) {
    avcd_deinit_decoder(d);
    return nullptr;
  }
  // Stored before any slice decoder is made, so DestroyAvcDecoder can clean up a half-built set.
  d->user_slot = set;
  set->count = threads > 1 ? threads : 1;
  bool ok = true;
  if (set->count == 1) {
    set->single = avcd_init_slice_decoder(d);
    ok = set->single != nullptr;
  } else {
    for (int32_t i = 0; i < set->count && ok; ++i) {
      auto t = std::unique_ptr<AvcSliceThread>(new (std::nothrow) AvcSliceThread);
      if (t == nullptr || (t->slice = avcd_init_slice_decoder(d)) == nullptr) {
        ok = false;
        break;
      }
      AvcSliceThread* raw = t.get();
      // The set owns the entry before its thread starts; the raw pointer stays valid when the
      // vector grows.
      set->threads.push_back(std::move(t));
      ok = raw->thread.start([set, raw] { SliceThread(set, raw); });
    }
  }
  if (!ok) {
    DestroyAvcDecoder(d);
    return nullptr;
  }
  return d;
}

int32_t DecodeSliceThreaded(avcd_decoder* d, const uint8_t* nal, uint32_t size) {
  AvcSliceThreadSet* set = SetOf(d);
  if (set->threads.empty()) return avcd_decode_slice(set->single, nal, size);
  for (;;) {
    for (auto& t : set->threads) {
      int32_t idle = 1;
      // Changing 1 to 0 claims the thread; it stays claimed until its loop comes round again.
      if (!t->ready.compare_exchange_strong(idle, 0)) continue;
      const int32_t r = avcd_decode_slice_header(t->slice, nal, size);
      // The thread is started even if the header failed, since only its loop sets ready again and
      // StopThreads waits for that.
      t->start.set();
      return r;
    }
    set->anyReady.wait();
  }
}

void DestroyAvcDecoder(avcd_decoder* d) {
  if (d == nullptr) return;
  if (AvcSliceThreadSet* set = SetOf(d)) {
    StopThreads(set);
    avcd_deinit_slice_decoder(set->single);
    delete set;
    d->user_slot = nullptr;
  }
  avcd_deinit_decoder(d);
}
