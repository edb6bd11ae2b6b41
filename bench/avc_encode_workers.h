#pragma once
// Picture encoders on worker threads: each worker parks on its start event
// after setting its ready event; the caller heads pictures for ready workers
// as soon as they are ready, lets them code the bodies, and calls
// avce_stream_picture only once the oldest headed picture's bitstream is
// ready, so that it never sits inside the engine while a worker waits to be
// given its next picture. With one worker there are no threads and no
// events: one avce_encode_picture per picture.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "avce_api.h"
#include "picture/picture_encoder.h"

namespace bench_avc {

// Every event set bumps one count, which the caller waits on for any change.
struct Changes {
  std::mutex m;
  std::condition_variable cv;
  uint64_t count = 0;

  uint64_t now() {
    std::lock_guard<std::mutex> l(m);
    return count;
  }
  void bump() {
    {
      std::lock_guard<std::mutex> l(m);
      ++count;
    }
    cv.notify_all();
  }
  void wait_past(uint64_t seen) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return count != seen; });
  }
};

inline Changes changes;

// An auto-reset event: set leaves it signalled until one wait consumes it.
class Event {
 public:
  void set() {
    {
      std::lock_guard<std::mutex> l(m_);
      signalled_ = true;
    }
    cv_.notify_one();
    changes.bump();
  }
  // Whether it is set, leaving it so.
  bool peek() {
    std::lock_guard<std::mutex> l(m_);
    return signalled_;
  }
  void wait() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return signalled_; });
    signalled_ = false;
  }
  bool try_wait() {
    std::lock_guard<std::mutex> l(m_);
    if (!signalled_) return false;
    signalled_ = false;
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// The four event functions the engine orders its picture bodies with.
inline avce_event_fns engine_events() {
  return {[]() -> void* { return new Event; }, [](void* h) { delete static_cast<Event*>(h); },
          [](void* h) { static_cast<Event*>(h)->set(); },
          [](void* h) { static_cast<Event*>(h)->wait(); }};
}

// Hooks around the caller's and the workers' engine calls (the stage
// timing of the driver); any may be null.
struct Hooks {
  void (*header)(avce_picture_encoder* pe, int32_t (*call)(avce_picture_encoder*), int32_t* r);
  void (*body)(avce_picture_encoder* pe);
};

class Workers {
 public:
  // `e` was made with engine_events() in its record when `count` > 1.
  Workers(avce_encoder* e, int32_t count, const Hooks& hooks) : e_(e), hooks_(hooks) {
    if (count < 2) {
      single_ = avce_init_picture_encoder(e);
      ok_ = single_ != nullptr;
      return;
    }
    workers_ = std::vector<Worker>(size_t(count));
    for (Worker& w : workers_) {
      w.pe = avce_init_picture_encoder(e);
      if (!w.pe) ok_ = false;
    }
    if (!ok_) return;
    for (Worker& w : workers_) w.thread = std::thread([this, &w] { run(w); });
  }
  ~Workers() {
    if (single_) avce_deinit_picture_encoder(single_);
    for (Worker& w : workers_) {
      if (w.thread.joinable()) {
        w.ready.wait();  // idle, parked on its start event
        w.stop = true;
        w.start.set();
        w.thread.join();
      }
      if (w.pe) avce_deinit_picture_encoder(w.pe);
    }
  }
  bool ok() const { return ok_; }

  // Returns once the engine has published one coded picture (size 0: the
  // stream has ended).
  void encode_picture() {
    if (single_) {
      if (!hooks_.header && !hooks_.body) {
        avce_encode_picture(single_);
        return;
      }
      // The same three steps avce_encode_picture takes, timed apart.
      header(single_);
      body(single_);
      avce_stream_picture(e_);
      return;
    }
    for (;;) {
      const uint64_t seen = changes.now();
      dispatch();
      if (headed_.empty() && ended_) {
        avce_stream_picture(e_);  // nothing left: publishes size 0
        return;
      }
      if (!headed_.empty()) {
        // Null: an end marker, which the engine hands back at once.
        avce_picture_encoder* oldest = headed_.front();
        if (!oldest || static_cast<Event*>(oldest->events[avce_bitstream_ready])->peek()) {
          headed_.pop_front();
          if (avce_stream_picture(e_)) return;
          continue;
        }
      }
      changes.wait_past(seen);
    }
  }

 private:
  struct Worker {
    avce_picture_encoder* pe = nullptr;
    std::atomic<bool> stop{false};
    Event ready, start;
    std::thread thread;
  };

  int32_t header(avce_picture_encoder* pe) {
    int32_t r = 0;
    if (hooks_.header)
      hooks_.header(pe, avce_encode_picture_header, &r);
    else
      r = avce_encode_picture_header(pe);
    return r;
  }
  void body(avce_picture_encoder* pe) {
    if (hooks_.body)
      hooks_.body(pe);
    else
      avce_encode_picture_body(pe);
  }

  void run(Worker& w) {
    for (;;) {
      w.ready.set();
      w.start.wait();
      if (w.stop) return;
      body(w.pe);
    }
  }

  // Heads pictures for every ready worker, lowest index first, until none
  // is ready or the input has ended.
  void dispatch() {
    while (!ended_) {
      Worker* ready = nullptr;
      for (Worker& w : workers_)
        if (w.ready.try_wait()) {
          ready = &w;
          break;
        }
      if (!ready) return;
      if (!header(ready->pe)) {
        // One end marker is enough: the stream ends with it, and heading
        // on would fill the ring with more.
        ended_ = true;
        headed_.push_back(nullptr);
        ready->ready.set();  // the poll consumed it; the worker stays idle
        return;
      }
      headed_.push_back(ready->pe);
      ready->start.set();
    }
  }

  avce_encoder* e_;
  Hooks hooks_;
  bool ok_ = true;
  avce_picture_encoder* single_ = nullptr;
  std::vector<Worker> workers_;
  // The headed pictures in coding order, as the engine's ring holds them.
  std::deque<avce_picture_encoder*> headed_;
  bool ended_ = false;
};

}  // namespace bench_avc
