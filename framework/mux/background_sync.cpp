#include "mux/background_sync.h"

#include <unistd.h>

BackgroundSync::BackgroundSync(int handle, SyncStep step)
    : handle_(handle), step_(step != nullptr ? step : fdatasync) {
  if (handle_ >= 0) thread_.start([this] { Body(); });
}

BackgroundSync::~BackgroundSync() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.started()) thread_.join();
}

void BackgroundSync::Given(uint64_t bytes) {
  bool due = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A sync under way when the next step is reached is followed by one
    // more; the steps between are one sync.
    due = bytes >= asked_ + kBackgroundSyncStep;
    if (due) asked_ = bytes;
  }
  if (due) wake_.notify_one();
}

void BackgroundSync::Body() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return stopping_ || asked_ > synced_; });
    if (stopping_) return;
    const uint64_t upTo = asked_;
    hold.unlock();
    (void)step_(handle_);
    hold.lock();
    synced_ = upTo;
  }
}
