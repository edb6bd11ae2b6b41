// The full entry's body behind the module's job lock.
#include <atomic>
#include <mutex>
#include <thread>

#include "common/job_words.h"
#include "job/entry_args.h"
#include "job/job_driver.h"

namespace {

std::atomic<Mp2ExtHandler> gExtHandler{nullptr};
std::mutex gJobLock;
std::atomic<std::thread::id> gJobOwner{};

}  // namespace

Mp2JobStages& ModuleJobStages() {
  static Mp2JobStages stages;
  return stages;
}

void SetMp2ExtHandler(Mp2ExtHandler handler) { gExtHandler = handler; }

int32_t CallMp2Ext(const Mp2EntryArgs& args) { return CallMp2Ext(args, nullptr); }

int32_t CallMp2Ext(const Mp2EntryArgs& args, Mp2ExtHandler run) {
  // The job words are module-wide, so jobs take turns. A call from inside a
  // running job (its host callback) would wait for itself: refuse it.
  if (gJobOwner.load() == std::this_thread::get_id()) return -10;
  std::lock_guard<std::mutex> lock(gJobLock);
  gJobOwner = std::this_thread::get_id();
  Mp2ExtHandler handler = gExtHandler.load();
  int32_t result = handler != nullptr ? handler(args)
                   : run != nullptr   ? run(args)
                                      : RunMp2Job(args, ModuleJobStages());
  gJobOwner = std::thread::id{};
  return result;
}
