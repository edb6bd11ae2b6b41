#pragma once
// The module-wide state of a job's H.264 source beside what the framework's
// stages read in gReader: the decode mode and slot counts, the flags of the
// reader's own rules, the threads, and the seams through which tests set
// the machine, the poll steps and the MP4/MOV attempt.
#include <atomic>
#include <cstdint>

#include "job/worker_sizing.h"
#include "plat/thread.h"
#include "probecommon/segmented_file.h"

// The poll steps of every wait of the source side, in milliseconds.
struct AvcSourceTiming {
  uint32_t queueStepMs = 250;
  uint32_t stopStepMs = 100;
  uint32_t startStepMs = 50;
};
extern AvcSourceTiming gAvcTiming;

// The MP4/MOV reader's entry points (tests may take them away to see every
// source as "not MP4"). open returns 1 for a clip it has taken.
struct AvcMp4Hooks {
  int32_t (*open)(const SourceFileGroup* source, int64_t start, int32_t workers) = nullptr;
  void (*close)() = nullptr;
  int32_t (*endProbe)() = nullptr;
  void (*progress)(int64_t* value, int64_t* total) = nullptr;
};
extern AvcMp4Hooks gAvcMp4Hooks;

struct AvcSourceState {
  int32_t isMp4 = 0;
  int32_t gopMode = 0;
  int32_t probeRun = 0;
  int32_t workers = 1;
  int32_t decodeSlots = 2;
  int32_t frameSlots = 3;
  int32_t runningGopWorkers = 0;
  // The machine the slot counts are sized for; tests put theirs here.
  MachineInfo (*machine)() = CurrentMachine;
  // The tail scan runs: video units only raise the last time stamp.
  std::atomic<int32_t> tailScan{0};
  // A second field that is not later than its first: the driver reruns a
  // GOP-parallel job sequentially on it.
  std::atomic<int32_t> fieldPairingFailed{0};
  // Test seam: with a nonzero value the reader waits once it has read this
  // many bytes, as a probe's reader held by its consumer would.
  std::atomic<int64_t> readPauseBytes{0};
  std::atomic<uint64_t> pictureCount{0};
  // The probe run: the decode step that takes the first group of pictures
  // on the reader's thread, and the picture stamps collected after it for
  // the rate check (arrival order; the count is published last).
  void (*probeDecode)(struct FrameSlot* slot) = nullptr;
  static constexpr int32_t kProbeStamps = 15;
  int64_t probeStamps[kProbeStamps] = {};
  std::atomic<int32_t> probeStampCount{0};
  // The report has what it needs of the audio: the reader takes no more.
  std::atomic<int32_t> collectionStopped{0};
  plat::Thread* readerThread = nullptr;
  plat::Thread* audioThread = nullptr;
  plat::Thread* decodeThread = nullptr;
};
extern AvcSourceState gAvcSource;

// Starts body on a new thread; null when it cannot start.
plat::Thread* StartAvcThread(void (*body)());
void JoinAvcThread(plat::Thread*& thread);
// Sleeps one step while flag is 0.
void WaitAvcFlag(const std::atomic<int32_t>& flag, uint32_t stepMs);
