/*
 * Defines the state shared by the source side and the helpers that own its threads: a start gives
 * a running heap thread or null, and the join frees it and clears the caller's pointer.
 */
#include "avcsource/avc_source_state.h"

#include <new>

#include "avcsource/mp4_source.h"
#include "plat/clock.h"

AvcSourceTiming gAvcTiming;
AvcMp4Hooks gAvcMp4Hooks{OpenMp4Source, CloseMp4Source, EndMp4Probe, Mp4SourceProgress};
AvcSourceState gAvcSource;

plat::Thread* StartAvcThread(void (*body)()) {
  auto* t = new (std::nothrow) plat::Thread;
  if (t == nullptr) return nullptr;
  if (!t->start(body)) {
    delete t;
    return nullptr;
  }
  return t;
}

void JoinAvcThread(plat::Thread*& t) {
  if (t == nullptr) return;
  t->join();
  delete t;
  t = nullptr;
}

void WaitAvcFlag(const std::atomic<int32_t>& flag, uint32_t stepMs) {
  const plat::PollSleep sleep(stepMs);
  while (flag.load() == 0) sleep();
}
