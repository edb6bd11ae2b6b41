#pragma once
// The codecs' only access to the operating system besides diagnostics.
#include <cstddef>
#include <functional>

#include "support/cpu_level.h"

void* sys_malloc_aligned(size_t size);
void* sys_calloc_aligned(size_t size);
void sys_free_aligned(void* p);

typedef struct sys_handle_rec* sys_handle;  // an event or a thread
typedef struct sys_lock_rec* sys_lock;

sys_handle sys_event_create();  // auto-reset, not signalled
void sys_event_set(sys_handle event);
void sys_event_reset(sys_handle event);
void sys_event_wait(sys_handle handle);  // events and threads; null returns at once
void sys_yield();
void sys_handle_close(sys_handle handle);

sys_lock sys_lock_create();  // re-entrant
void sys_lock_enter(sys_lock lock);
void sys_lock_leave(sys_lock lock);
void sys_lock_destroy(sys_lock lock);

// A thread created suspended, or null on a machine with one processor: the
// caller then does the work itself.
sys_handle sys_thread_create(void (*start)(void*), void* arg);
void sys_thread_resume(sys_handle thread);
void sys_thread_join(sys_handle thread);  // waits, then closes it

// For tests: make sys_thread_create behave as on a machine with n processors
// (0 restores the real count).
void sys_set_processor_count_for_test(int n);

// Threads lent to the instances' row items by their owners (a job's idle
// workers): a lent thread runs items until released; with none lent every
// instance runs its items on its own thread.
void sys_pool_lend(int* released);
void sys_pool_release(int* released);
// Calls body(k) for every k in [0, n) on the caller and idle lent threads,
// the items taken in increasing order; returns when all are done.
void sys_pool_run(int n, const std::function<void(int)>& body);
int sys_pool_lenders();  // threads lent now
