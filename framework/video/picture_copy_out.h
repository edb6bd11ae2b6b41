#pragma once
// A thread that finishes one decoded picture at a time for a decoder thread:
// the copy out of the decoder's store and the hand-on behind it, so that the
// decoder goes on with the next picture meanwhile. One task at most is open;
// the decoder waits for it before its store may be written again.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "plat/thread.h"

class PictureCopyOut {
 public:
  PictureCopyOut() = default;
  ~PictureCopyOut();  // finishes the open task and joins
  PictureCopyOut(const PictureCopyOut&) = delete;
  PictureCopyOut& operator=(const PictureCopyOut&) = delete;

  // False when the thread cannot start: the caller then does its tasks
  // itself.
  bool start();
  bool running() const { return thread_ != nullptr; }
  // Waits for the open task, then gives the thread this one.
  void hand(std::function<void()> task);
  // Returns once no task is open.
  void waitIdle();
  // Finishes the open task and ends the thread.
  void stop();

 private:
  void body();

  std::mutex lock_;
  std::condition_variable wake_;
  std::function<void()> task_;
  bool open_ = false;
  bool stopping_ = false;
  std::unique_ptr<plat::Thread> thread_;
};
