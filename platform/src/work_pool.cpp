#include "plat/work_pool.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {
namespace {

struct Task {
  const std::function<void(int)>* body;
  int n;
  int next = 0;  // the next item to hand out
  int done = 0;
  Task* link = nullptr;
  std::condition_variable finished;
};

struct Pool {
  std::mutex m;
  std::condition_variable work;
  Task* first = nullptr;  // tasks with items left, oldest first
  Task* last = nullptr;
  std::vector<std::thread> threads;
  int users = 0;
  // Raised when the last user detaches: the helpers of the old count end
  // even when a new user starts others before they have woken.
  int generation = 0;

  // Takes the next item of t (under m); unlinks t when it was its last.
  int take(Task* t) {
    const int k = t->next++;
    if (t->next == t->n) {
      // Only the first task can be exhausted by helpers; the caller may
      // exhaust its own anywhere in the list.
      Task** at = &first;
      Task* before = nullptr;
      while (*at != t) before = *at, at = &(*at)->link;
      *at = t->link;
      if (last == t) last = before;
    }
    return k;
  }

  void helper(int mine) {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      work.wait(lock, [&] { return generation != mine || first; });
      if (generation != mine) return;
      Task* t = first;
      const int k = take(t);
      lock.unlock();
      (*t->body)(k);
      lock.lock();
      // Told while the lock is held: the caller cannot see the count and
      // leave (ending t) before the notice is given.
      if (++t->done == t->n) t->finished.notify_one();
    }
  }
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

void attachWorkPool(int helpers) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.m);
  ++p.users;
  const int gen = p.generation;
  while (int(p.threads.size()) < helpers) {
    try {
      p.threads.emplace_back([&p, gen] { p.helper(gen); });
    } catch (...) {
      break;  // fewer helpers: the callers do more themselves
    }
  }
}

void detachWorkPool() {
  Pool& p = pool();
  std::vector<std::thread> ending;
  {
    std::lock_guard<std::mutex> lock(p.m);
    if (p.users <= 0 || --p.users > 0) return;
    ++p.generation;
    ending.swap(p.threads);
  }
  p.work.notify_all();
  for (std::thread& t : ending) t.join();
}

int workPoolThreads() {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.m);
  return int(p.threads.size());
}

void runOnWorkPool(int n, const std::function<void(int)>& body) {
  if (n <= 0) return;
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.m);
  if (p.threads.empty() || n == 1) {
    lock.unlock();
    for (int k = 0; k < n; ++k) body(k);
    return;
  }
  Task t;
  t.body = &body;
  t.n = n;
  if (p.last)
    p.last->link = &t;
  else
    p.first = &t;
  p.last = &t;
  // Wakes as many helpers as there are items besides the caller's first.
  const int wanted = n - 1, helpers = int(p.threads.size());
  lock.unlock();
  if (wanted >= helpers)
    p.work.notify_all();
  else
    for (int i = 0; i < wanted; ++i) p.work.notify_one();
  lock.lock();
  while (t.next < t.n) {
    const int k = p.take(&t);
    lock.unlock();
    body(k);
    lock.lock();
    ++t.done;
  }
  t.finished.wait(lock, [&] { return t.done == t.n; });
}

}  // namespace plat
