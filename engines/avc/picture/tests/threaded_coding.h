#pragma once
// Picture encoders on worker threads under the four events, the way a
// caller with several workers drives them, and a watchdog that turns a
// deadlock into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <vector>

#include "avce_api.h"
#include "picture_fixture.h"

namespace avce_picture_test {

// Aborts the test program when the guarded scope does not end in time, so
// that a deadlock fails instead of hanging.
struct Watchdog {
  std::atomic<bool> done{false};
  std::thread t;
  explicit Watchdog(int seconds) {
    t = std::thread([this, seconds] {
      for (int i = 0; i < seconds * 100 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) {
        std::fprintf(stderr, "watchdog: the picture encoders hang\n");
        std::abort();
      }
    });
  }
  ~Watchdog() {
    done = true;
    t.join();
  }
};

inline std::vector<Unit> code_threaded(avce_encoder* e, int workers) {
  // Workers join one by one, the first after it has headed a picture.
  std::vector<avce_picture_encoder*> pes{avce_init_picture_encoder(e)};
  struct Flight {
    avce_picture_encoder* pe;
    std::thread t;
  };
  std::deque<Flight> flight;
  std::vector<Unit> units;
  auto publish_oldest = [&] {
    EXPECT_EQ(1, avce_stream_picture(e));
    if (e->output.size) units.push_back(take(e));
    flight.front().t.join();
    flight.pop_front();
  };
  size_t next = 0;
  for (;;) {
    if (flight.size() == pes.size()) {
      if (int(pes.size()) < workers) {
        pes.push_back(avce_init_picture_encoder(e));
      } else {
        publish_oldest();
        continue;
      }
    }
    // The idle picture encoder: the one not in flight.
    avce_picture_encoder* pe = nullptr;
    for (size_t k = 0; k < pes.size() && !pe; ++k) {
      avce_picture_encoder* c = pes[(next + k) % pes.size()];
      bool busy = false;
      for (const Flight& f : flight) busy |= f.pe == c;
      if (!busy) pe = c, next = (next + k + 1) % pes.size();
    }
    if (!avce_encode_picture_header(pe)) break;
    flight.push_back({pe, std::thread([pe] { avce_encode_picture_body(pe); })});
  }
  while (!flight.empty()) publish_oldest();
  EXPECT_EQ(1, avce_stream_picture(e));  // the end marker
  EXPECT_EQ(0, e->output.size);
  EXPECT_EQ(0, avce_stream_picture(e));
  for (auto* pe : pes) avce_deinit_picture_encoder(pe);
  return units;
}

}  // namespace avce_picture_test
