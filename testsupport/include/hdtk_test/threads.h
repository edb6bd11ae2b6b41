#pragma once
// The threads this process runs now, for tests that check a job leaves none
// behind, and a bound for steps that could wait for ever.
#include <chrono>
#include <functional>

namespace hdtk_test {

int ThreadCount();
// The thread count once it holds still (2 s at most): a thread that has
// been told to end, or joined, may still be listed while it leaves.
int SettledThreadCount();
// The thread count once it is back at `expected`, or after 2 s.
int ThreadCountBackTo(int expected);

// Runs step on a thread of its own and waits for it at most `limit`. A step
// still running then waits for ever: the program says what hung and ends,
// as no later test could run beside that thread.
void FinishWithin(std::chrono::seconds limit, const char* what, const std::function<void()>& step);

}  // namespace hdtk_test
