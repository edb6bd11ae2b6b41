#pragma once
// Two pieces of work on disjoint parts of the same buffers: on a second
// thread beside the caller's, joined before the call returns, or one after
// the other on the caller's thread.
#include <thread>

template <class A, class B>
void RunSplit(bool threads, A&& a, B&& b) {
  if (!threads) {
    a();
    b();
    return;
  }
  std::thread first([&a] { a(); });
  b();
  first.join();
}
