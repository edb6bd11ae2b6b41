#pragma once
// Mutexes shared by processes under a name ("HDTOKELVO", "HDTOSHM", an
// output path). The system releases a mutex whose holder dies, so a killed
// instance never blocks a later one.
//
// A handle is owned by one thread at a time and that thread may lock it
// again (each lock needs its own unlock). Two handles of one name exclude
// each other even inside one process, so a thread must not wait through a
// second handle for a mutex it owns through the first.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "plat/event.h"

namespace plat {

namespace detail {
class ObjectLockFile;
}

enum class LockResult { Acquired, TimedOut, Failed };

class NamedMutex {
 public:
  NamedMutex();
  ~NamedMutex();  // closes; an owned mutex is released
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex, or opens it when a handle of that name is open in
  // any process; never takes ownership. False with error() on failure.
  bool open(std::string_view name);
  // Whether another handle of the name was open when this one was opened
  // (in this process or another).
  bool alreadyExisted() const { return existed_; }
  bool isOpen() const;

  // Waits at most timeoutMs (0: just tries; kInfinite: no limit).
  LockResult lock(uint32_t timeoutMs = kInfinite);
  // False when the calling thread does not own the mutex.
  bool unlock();
  // Only when no other thread is still using the handle.
  void close();

  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<detail::ObjectLockFile> file_;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_;
  unsigned depth_ = 0;
  bool existed_ = false;
  std::string error_;
};

}  // namespace plat
