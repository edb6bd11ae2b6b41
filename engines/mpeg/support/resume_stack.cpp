// Suspended steps on stacks of their own (Boost.Context fibers). The switches
// are announced to AddressSanitizer so that it tracks which stack is live.
#include "support/resume_stack.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cstdlib>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HDTK_ASAN_FIBERS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HDTK_ASAN_FIBERS 1
#endif

#if HDTK_ASAN_FIBERS
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace ctx = boost::context;

namespace {

// Larger under the sanitizers, whose frames are bigger.
#if HDTK_ASAN_FIBERS
constexpr size_t kStackSize = 1024 * 1024;
#else
constexpr size_t kStackSize = 256 * 1024;
#endif

struct drop_request {};  // thrown at the suspension point to unwind a dropped body

struct fiber_state {
  ctx::fiber body_fiber;    // the suspended body (empty while it runs)
  ctx::fiber caller_fiber;  // where the body returns to (valid while it runs)
  resume_body_fn body = nullptr;
  void* arg = nullptr;
  bool running = false;   // the body is on its stack right now
  bool finished = false;  // the body has returned
  bool dropping = false;
  const void* stack_bottom = nullptr;
  size_t stack_size = 0;
  // The caller's stack as seen from inside the body (for the sanitizer).
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
  void* caller_fake = nullptr;
  void* body_fake = nullptr;
};

// Stack allocator that remembers where the stack lies. The stacks are
// mappings of their own with a guard page below: a body that overruns its
// stack stops at once instead of writing over the heap.
struct recording_stack {
  fiber_state* st;
  ctx::protected_fixedsize_stack inner{kStackSize};
  ctx::stack_context allocate() {
    ctx::stack_context sc = inner.allocate();
    st->stack_bottom = static_cast<char*>(sc.sp) - sc.size;
    st->stack_size = sc.size;
    return sc;
  }
  void deallocate(ctx::stack_context& sc) noexcept {
#if HDTK_ASAN_FIBERS
    // The frames a finished body never returned from keep their poisoned
    // guard bytes; a later mapping at the same place must not inherit them.
    __asan_unpoison_memory_region(static_cast<char*>(sc.sp) - sc.size, sc.size);
#endif
    inner.deallocate(sc);
  }
};

inline void enter_body(fiber_state* st) {
#if HDTK_ASAN_FIBERS
  __sanitizer_start_switch_fiber(&st->caller_fake, st->stack_bottom, st->stack_size);
#else
  (void)st;
#endif
}
inline void back_in_caller(fiber_state* st) {
#if HDTK_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(st->caller_fake, nullptr, nullptr);
#else
  (void)st;
#endif
}
inline void arrived_in_body(fiber_state* st) {
#if HDTK_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(st->body_fake, &st->caller_bottom, &st->caller_size);
#else
  (void)st;
#endif
}
inline void leave_body(fiber_state* st, bool for_good) {
#if HDTK_ASAN_FIBERS
  __sanitizer_start_switch_fiber(for_good ? nullptr : &st->body_fake, st->caller_bottom,
                                 st->caller_size);
#else
  (void)st;
  (void)for_good;
#endif
}

void switch_into(fiber_state* st) {
  st->running = true;
  enter_body(st);
  ctx::fiber f = std::move(st->body_fiber);
  f = std::move(f).resume();
  back_in_caller(st);
  st->running = false;
  if (!st->finished) st->body_fiber = std::move(f);
}

}  // namespace

bool resume_run(resume_stack* rs, resume_body_fn body, void* arg) {
  auto* st = static_cast<fiber_state*>(rs->fiber);
  if (!st) {
    st = new fiber_state;
    st->body = body;
    st->arg = arg;
    rs->fiber = st;
    st->body_fiber = ctx::fiber(std::allocator_arg, recording_stack{st}, [st](ctx::fiber&& caller) {
      st->caller_fiber = std::move(caller);
      arrived_in_body(st);
      try {
        st->body(st->arg);
      } catch (const drop_request&) {
      }
      st->finished = true;
      leave_body(st, true);
      return std::move(st->caller_fiber);
    });
  }
  switch_into(st);
  if (st->finished) {
    delete st;
    rs->fiber = nullptr;
    return false;
  }
  return true;
}

void resume_suspend(resume_stack* rs) {
  auto* st = static_cast<fiber_state*>(rs->fiber);
  leave_body(st, false);
  st->caller_fiber = std::move(st->caller_fiber).resume();
  arrived_in_body(st);
  if (st->dropping) throw drop_request{};
}

bool resume_pending(const resume_stack* rs) {
  auto* st = static_cast<const fiber_state*>(rs->fiber);
  return st && !st->running;
}

bool resume_inside(const resume_stack* rs) {
  auto* st = static_cast<const fiber_state*>(rs->fiber);
  return st && st->running;
}

void resume_drop(resume_stack* rs) {
  auto* st = static_cast<fiber_state*>(rs->fiber);
  if (!st) return;
  if (st->running) std::abort();  // a body cannot drop itself
  // Resume the body once so that it unwinds its own frames, then free it.
  st->dropping = true;
  switch_into(st);
  delete st;
  rs->fiber = nullptr;
}
