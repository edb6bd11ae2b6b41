#pragma once
// An opt-in record of what each thread of a job does and when: spans of
// work and of waiting, written to the file HDTK_TIMELINE names when the job
// ends, one line a span ("thread what start_us end_us cpu_us", the last the
// processor time the thread spent in the span, -1 when not measured). With
// the variable unset a span costs one relaxed load.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace job_timeline {

extern std::atomic<bool> gOn;

inline bool On() { return gOn.load(std::memory_order_relaxed); }
// Processor time of the calling thread so far.
int64_t ThreadCpuUs();
inline int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads HDTK_TIMELINE and, when it is set, starts an empty record.
void BeginJob();
// Writes the record (when one was started) and stops recording.
void EndJob();
// Names the calling thread in the record and, so that profilers tell the
// threads apart, in the system; the name must outlive the job.
void NameThread(const char* name);
void Record(const char* what, int64_t startUs, int64_t endUs, int64_t cpuUs = -1);

// One span from construction to destruction; `what` must outlive the job.
class Span {
 public:
  // A null `what` records nothing, for a span that is only sometimes wanted.
  explicit Span(const char* what)
      : what_(what),
        start_(On() && what != nullptr ? NowUs() : -1),
        cpu_(start_ >= 0 ? ThreadCpuUs() : 0) {}
  ~Span() {
    if (start_ >= 0) Record(what_, start_, NowUs(), ThreadCpuUs() - cpu_);
  }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  const char* what_;
  int64_t start_;
  int64_t cpu_;
};

}  // namespace job_timeline
