#pragma once
// One set of helper threads for the whole process, shared by every user
// that splits its work into items (rows of a picture, bands of a plane).
// The caller of run() works on its own items too and never waits for any
// other caller's: when every helper is busy elsewhere the caller does all
// of its items itself, and when helpers are idle they take some. The
// helpers exist while at least one user is attached and are joined when
// the last one detaches, so no thread outlives its users.
#include <functional>

namespace plat {

// Attaches a user; the pool then has at least `helpers` threads (the first
// attach starts them; a later one asking for more adds the difference).
void attachWorkPool(int helpers);
// Detaches a user; the last one joins every helper.
void detachWorkPool();
// Helper threads running now (for tests).
int workPoolThreads();

// Calls body(k) once for every k in [0, n), the items taken in increasing
// order by the caller and idle helpers, and returns when all have
// returned. At most as many helpers take part as the system has idle
// processors (none on a loaded machine: the caller then runs every item).
// An item may wait for an item with a smaller k: that one has been taken
// already and is running. body must not throw.
void runOnWorkPool(int n, const std::function<void(int)>& body);

// For tests: count n processors as idle whatever the system does (0
// measures again).
void forceIdleProcessorsForTest(int n);

}  // namespace plat
