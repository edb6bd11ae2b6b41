/*
 * Collects timed spans per thread in memory and writes them out when the job ends. Each thread
 * finds its own record through a thread-local slot, while the records, path and generation are
 * shared under gLock. BeginJob has to run before spans are kept, and EndJob discards the records
 * after writing.
 */
#include "common/job_timeline.h"

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace job_timeline {

std::atomic<bool> gOn{false};

namespace {

struct Entry {
  const char* what;
  int64_t start, end, cpu;
};

// A thread's spans; kept by the record after the thread has ended.
struct ThreadRecord {
  const char* name = "thread";
  unsigned serial = 0;
  std::vector<Entry> entries;
};

std::mutex gLock;
// A deque, because adding a thread must not move the records other slots point to.
std::deque<ThreadRecord> gThreads;
std::string gPath;
int64_t gOrigin = 0;
unsigned gGeneration = 0;

struct ThreadSlot {
  unsigned generation = ~0u;
  ThreadRecord* record = nullptr;
};
thread_local ThreadSlot tSlot;

// The caller holds gLock. Clearing gThreads leaves stale pointers in the thread slots, so a slot
// counts only while its generation matches; otherwise the thread gets a new record.
ThreadRecord& Mine() {
  if (tSlot.generation != gGeneration || tSlot.record == nullptr) {
    gThreads.emplace_back();
    gThreads.back().serial = unsigned(gThreads.size());
    tSlot.record = &gThreads.back();
    tSlot.generation = gGeneration;
  }
  return *tSlot.record;
}

}  // namespace

void BeginJob() {
  const char* path = std::getenv("HDTK_TIMELINE");
  std::lock_guard<std::mutex> guard(gLock);
  gThreads.clear();
  gGeneration += 1;
  gPath = path != nullptr ? path : "";
  gOrigin = NowUs();
  gOn = !gPath.empty();
}

void EndJob() {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gOn.load()) return;
  gOn = false;
  if (FILE* f = std::fopen(gPath.c_str(), "w")) {
    for (const ThreadRecord& t : gThreads) {
      for (const Entry& e : t.entries) {
        std::fprintf(f, "%s.%u %s %lld %lld %lld\n", t.name, t.serial, e.what,
                     static_cast<long long>(e.start - gOrigin),
                     static_cast<long long>(e.end - gOrigin), static_cast<long long>(e.cpu));
      }
    }
    std::fclose(f);
  }
  gThreads.clear();
  gGeneration += 1;
}

int64_t ThreadCpuUs() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void NameThread(const char* name) {
  if (!On()) return;
  // The system keeps 15 characters.
  char shortName[16] = {};
  std::snprintf(shortName, sizeof shortName, "%s", name);
  pthread_setname_np(pthread_self(), shortName);
  std::lock_guard<std::mutex> guard(gLock);
  // Tested again under the lock, since EndJob may have run after the first test.
  if (gOn.load()) Mine().name = name;
}

void Record(const char* what, int64_t startUs, int64_t endUs, int64_t cpuUs) {
  std::lock_guard<std::mutex> guard(gLock);
  // A span that closes after EndJob is dropped here.
  if (gOn.load()) Mine().entries.push_back(Entry{what, startUs, endUs, cpuUs});
}

}  // namespace job_timeline
