#pragma once
// Syncs the output file on a thread of its own while the multiplexer goes
// on writing it. The job's commit waits until the whole file is on the
// disk, and with all of it still in the caches that wait (about a
// millisecond a megabyte on a virtual disk) came after the last block;
// synced every few megabytes beside the multiplexer, the file leaves the
// commit only its last part. The bytes are the same either way, and a sync
// that fails only leaves more to the commit, which reports it.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "plat/thread.h"

// The bytes handed to the system between two syncs.
constexpr uint64_t kBackgroundSyncStep = 16u << 20;

class BackgroundSync {
 public:
  // The step that puts a file's data on the disk; tests count its calls.
  using SyncStep = int (*)(int handle);

  // A negative handle syncs nothing; without its thread the commit syncs
  // everything, as it always can.
  explicit BackgroundSync(int handle, SyncStep step = nullptr);
  // Waits for a sync under way, so that the file can be closed; none starts
  // after it.
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // The bytes handed to the system so far: a sync is asked for each step.
  void Given(uint64_t bytes);

 private:
  void Body();

  const int handle_;
  const SyncStep step_;
  std::mutex lock_;
  std::condition_variable wake_;
  uint64_t asked_ = 0, synced_ = 0;
  bool stopping_ = false;
  plat::Thread thread_;
};
