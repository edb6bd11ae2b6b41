#pragma once
// Locks. A critical section may be entered again by the thread that holds
// it, so it is a recursive mutex; code that never re-enters uses Lock.
#include <mutex>

namespace plat {

using Lock = std::mutex;
using CriticalSection = std::recursive_mutex;
template <class M>
using Guard = std::lock_guard<M>;

}  // namespace plat
