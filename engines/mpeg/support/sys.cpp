// Support services on the platform layer.
#include "support/sys.h"

#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "plat/event.h"
#include "plat/lock.h"
#include "plat/system.h"
#include "plat/thread.h"
#include "plat/work_pool.h"

// The extra 32 bytes cover the stored raw address and the alignment gap, together at most 8 + 15 =
// 23 bytes on a 64-bit target. A raw address ending in 0x8 gives a block 8 bytes further on, one
// ending in 0x0 a block 16 further on. Size 0 still asks malloc for 32 bytes. The result must go
// back through sys_free_aligned, since it is not the address malloc returned.
void* sys_malloc_aligned(size_t size) {
  // Without this test size + 32 could wrap to a small number and a tiny block would pass for a
  // huge one.
  if (size > SIZE_MAX - 32) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::malloc(size + 32));
  if (!raw) return nullptr;
  // The first 16-byte boundary that leaves room for the raw address (a
  // 64-bit word here) just before the block.
  auto* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 15) &
                                       ~uintptr_t(15));
  std::memcpy(p - sizeof(void*), &raw, sizeof(void*));
  return p;
}

void* sys_calloc_aligned(size_t size) {
  void* p = sys_malloc_aligned(size);
  if (p) std::memset(p, 0, size);
  return p;
}

void sys_free_aligned(void* p) {
  if (!p) return;
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(p) - sizeof(void*), sizeof(void*));
  std::free(raw);
}

// The kind tells the functions below which record a handle points to. There is no virtual
// destructor, so a handle has to be deleted as its real type.
struct sys_handle_rec {
  enum Kind { kEvent, kThread } kind;
};

namespace {
struct event_rec : sys_handle_rec {
  plat::Event ev{false, false};
};
struct thread_rec : sys_handle_rec {
  plat::Thread thread;
  void (*start)(void*) = nullptr;
  void* arg = nullptr;
};
std::atomic<int> g_forced_processors{0};
}  // namespace

sys_handle sys_event_create() {
  auto* e = new (std::nothrow) event_rec;
  if (e) e->kind = sys_handle_rec::kEvent;
  return e;
}

void sys_event_set(sys_handle h) {
  if (h && h->kind == sys_handle_rec::kEvent) static_cast<event_rec*>(h)->ev.set();
}

void sys_event_reset(sys_handle h) {
  if (h && h->kind == sys_handle_rec::kEvent) static_cast<event_rec*>(h)->ev.reset();
}

void sys_event_wait(sys_handle h) {
  if (!h) return;
  if (h->kind == sys_handle_rec::kEvent) {
    static_cast<event_rec*>(h)->ev.wait(plat::kInfinite);
  } else {
    // A thread that was not resumed has nothing to join, so the wait returns at once. The handle
    // stays open, unlike after sys_thread_join.
    auto* t = static_cast<thread_rec*>(h);
    if (t->thread.started()) t->thread.join(plat::kInfinite);
  }
}

void sys_yield() { sched_yield(); }

void sys_handle_close(sys_handle h) {
  if (!h) return;
  if (h->kind == sys_handle_rec::kEvent) {
    delete static_cast<event_rec*>(h);
  } else {
    delete static_cast<thread_rec*>(h);  // joins a thread still running
  }
}

struct sys_lock_rec {
  plat::CriticalSection cs;
};

sys_lock sys_lock_create() { return new (std::nothrow) sys_lock_rec; }
void sys_lock_enter(sys_lock l) {
  if (l) l->cs.lock();
}
void sys_lock_leave(sys_lock l) {
  if (l) l->cs.unlock();
}
void sys_lock_destroy(sys_lock l) { delete l; }

void sys_set_processor_count_for_test(int n) {
  g_forced_processors = n;
  // The helper threads then take part as on an idle machine of n
  // processors, so that tests run the same items on them however loaded
  // the machine is.
  plat::forceIdleProcessorsForTest(n > 0 ? n : 0);
}

// Makes the record only; sys_thread_resume starts the thread, which reads start and arg from the
// record, so the record must outlive it.
sys_handle sys_thread_create(void (*start)(void*), void* arg) {
  int n = g_forced_processors.load();
  if (n <= 0) n = plat::processorCount();
  if (n <= 1 || !start) return nullptr;
  auto* t = new (std::nothrow) thread_rec;
  if (!t) return nullptr;
  t->kind = sys_handle_rec::kThread;
  t->start = start;
  t->arg = arg;
  return t;
}

void sys_thread_resume(sys_handle h) {
  if (!h || h->kind != sys_handle_rec::kThread) return;
  auto* t = static_cast<thread_rec*>(h);
  if (!t->thread.started()) t->thread.start([t] { t->start(t->arg); });
}

// A thread created but not resumed is just freed, and its start function does not run.
void sys_thread_join(sys_handle h) {
  if (!h || h->kind != sys_handle_rec::kThread) return;
  auto* t = static_cast<thread_rec*>(h);
  if (t->thread.started()) t->thread.join(plat::kInfinite);
  delete t;
}

void sys_pool_lend(int* released) { plat::lendToWorkPool(released); }

void sys_pool_release(int* released) { plat::releaseWorkPoolLenders(released); }

void sys_pool_run(int n, const std::function<void(int)>& body) { plat::runOnWorkPool(n, body); }

int sys_pool_lenders() { return plat::workPoolLenders(); }
