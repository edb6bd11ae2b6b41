#pragma once
// The handles a wrapper has given out and not yet taken back: a freed or
// foreign pointer is refused instead of read.
#include <mutex>
#include <unordered_set>

class HandleRegistry {
 public:
  void add(const void* h) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(h);
  }
  void remove(const void* h) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(h);
  }
  bool live(const void* h) {
    std::lock_guard<std::mutex> lock(mutex_);
    return h != nullptr && live_.count(h) != 0;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<const void*> live_;
};
