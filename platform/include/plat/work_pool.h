#pragma once
// Items of work split by their users (rows of a picture, bands of a plane)
// and threads lent by their owners to run them. The pool has no thread of
// its own: only a thread that would otherwise sit idle lends itself (a
// job's worker with nothing left to do, or a thread a job keeps for a
// processor none of its workers uses), so the items never compete with
// the threads that lend. A lent thread takes items only while the system
// has idle processors: it never takes a processor from a busy worker. The
// caller of run() works on its own items too and never waits for any
// other caller's: with no thread lent it does all of them itself, in order.
#include <functional>

namespace plat {

// Runs items of runOnWorkPool callers on the calling thread until
// releaseWorkPoolLenders(released) has been called (at once when it has
// been already). *released is read and written only under the pool's lock:
// one flag serves every thread one owner lends.
void lendToWorkPool(int* released);
// Sets *released and wakes the threads lent with it; each returns once its
// item (if any) is done.
void releaseWorkPoolLenders(int* released);
// Threads lent now, idle or in an item.
int workPoolLenders();

// Calls body(k) once for every k in [0, n), the items taken in increasing
// order by the caller and idle lent threads, and returns when all have
// returned. At most as many lent threads work at once, over all callers, as
// the system has processors to spare: those idle, and those the lent
// threads kept busy, but no more than the idle ones while more threads are
// runnable than there are processors (none on a loaded machine: the caller
// then runs every item).
// An item may wait for an item with a smaller k: that one has been taken
// already and is running. body must not throw.
void runOnWorkPool(int n, const std::function<void(int)>& body);

// For tests: count n processors as idle whatever the system does (0
// measures again).
void forceIdleProcessorsForTest(int n);

}  // namespace plat
