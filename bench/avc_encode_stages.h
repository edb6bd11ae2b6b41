#pragma once
// CPU time of the engine's stages, measured around the stage seams of the
// picture encoder on whichever thread runs them: the picture header (the
// input queue with the caller's input callback, lists, rate control's
// picture start), and inside the picture body the pre-search, the
// pre-analysis, the reference planes, rate control and the slice loop. The
// pre-search's searches that other bodies run for a picture
// (picture/search_lending.h) are a row of their own, beside the picture's
// own pre-search. What the body spends outside those seams is its
// deblocking, field split and release, and the lending's own work (lent
// slices gone on with from a checkpoint, their checks). Thread CPU time
// leaves out the time a thread waits on an event.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "avce_api.h"
#include "picture/search_lending.h"
#include "picture/stages.h"

namespace bench_avc {

enum Stage : int {
  stage_header,
  stage_read,
  stage_body,
  stage_presearch,
  stage_preanalysis,
  stage_references,
  stage_rate_control,
  stage_slices,
  stage_lent_searches,
  stage_count
};

struct StageTimes {
  std::atomic<int64_t> ns[stage_count]{};
  std::atomic<int64_t> calls[stage_count]{};
  // Macroblock decisions made, the thrown-away runs of lent slices
  // included: against one worker's count, the slice work that several
  // workers do twice.
  std::atomic<int64_t> decisions{0};
};

inline StageTimes stage_times;

inline int64_t thread_ns() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The time of the stages timed inside the running one on this thread: a
// stage counts only its own time, so that a body in its pre-search coding
// a slice another picture lent counts that slice once, in the slice loop.
// The header and the body count everything inside them: their rows are
// what is left once the stages inside are taken off.
inline thread_local int64_t nested_ns = 0;

struct StageTimer {
  Stage s;
  int64_t start = thread_ns();
  int64_t nested_before = nested_ns;
  explicit StageTimer(Stage stage) : s(stage) {}
  ~StageTimer() {
    const int64_t elapsed = thread_ns() - start;
    const bool container = s == stage_header || s == stage_body;
    stage_times.ns[s] += container ? elapsed : elapsed - (nested_ns - nested_before);
    if (!container) nested_ns = nested_before + elapsed;
    ++stage_times.calls[s];
  }
};

// The engine's own seams, kept to be called from the timed ones.
inline avce_picture_stages engine_stages;

// Counted per thread and added up as each body ends (every decision is
// made inside a body), so that workers do not share one counter.
inline thread_local int64_t thread_decisions = 0;

inline int32_t counted_decision(avce_picture_encoder* pe) {
  ++thread_decisions;
  return engine_stages.decide_mb(pe);
}

template <Stage S, auto Member, typename... A>
auto timed(A... a) {
  StageTimer t(S);
  return (engine_stages.*Member)(a...);
}

// A search another body runs for a picture, timed from the lending seam's
// calls before and after it (a thread runs one at a time).
inline thread_local int64_t lent_search_start = 0, lent_search_nested = 0;

inline void time_lent_search(int32_t /*index*/, int32_t by_helper, int32_t ended) {
  if (!by_helper) return;
  if (!ended) {
    lent_search_start = thread_ns();
    lent_search_nested = nested_ns;
    return;
  }
  const int64_t elapsed = thread_ns() - lent_search_start;
  stage_times.ns[stage_lent_searches] += elapsed - (nested_ns - lent_search_nested);
  nested_ns = lent_search_nested + elapsed;
  ++stage_times.calls[stage_lent_searches];
}

// Replaces the seams by timed calls of the same stages.
inline void time_stages() {
  avce_search_lending_hook = time_lent_search;
  engine_stages = avce_stages;
  using P = avce_picture_stages;
  avce_stages.presearch = timed<stage_presearch, &P::presearch, avce_picture_encoder*>;
  avce_stages.presearch_post = timed<stage_presearch, &P::presearch_post, avce_picture_encoder*>;
  avce_stages.preanalysis = timed<stage_preanalysis, &P::preanalysis, avce_picture_encoder*>;
  avce_stages.dpb_prepare_references =
      timed<stage_references, &P::dpb_prepare_references, avce_picture_encoder*>;
  avce_stages.rc_setup_first = timed<stage_rate_control, &P::rc_setup_first, avce_picture_encoder*>;
  avce_stages.rc_setup_second =
      timed<stage_rate_control, &P::rc_setup_second, avce_picture_encoder*>;
  avce_stages.rc_recode = timed<stage_rate_control, &P::rc_recode, avce_picture_encoder*>;
  avce_stages.rc_after_picture =
      timed<stage_rate_control, &P::rc_after_picture, avce_picture_encoder*>;
  avce_stages.code_slice = timed<stage_slices, &P::code_slice, avce_picture_encoder*, int32_t>;
  avce_stages.decide_mb = counted_decision;
}

inline void timed_header(avce_picture_encoder* pe, int32_t (*call)(avce_picture_encoder*),
                         int32_t* r) {
  StageTimer t(stage_header);
  *r = call(pe);
}

inline void timed_body(avce_picture_encoder* pe) {
  {
    StageTimer t(stage_body);
    avce_encode_picture_body(pe);
  }
  stage_times.decisions += thread_decisions;
  thread_decisions = 0;
}

// One line per stage: CPU seconds, share of the total, calls.
inline void print_stage_times(std::FILE* out, double total_cpu_seconds) {
  auto sec = [](Stage s) { return double(stage_times.ns[s].load()) * 1e-9; };
  const double header = sec(stage_header), body = sec(stage_body);
  const double read = sec(stage_read);
  const double inside = sec(stage_presearch) + sec(stage_preanalysis) + sec(stage_references) +
                        sec(stage_rate_control) + sec(stage_slices) + sec(stage_lent_searches);
  struct Row {
    const char* name;
    double seconds;
    int64_t calls;
  };
  const Row rows[] = {
      {"input (header without the read)", header - read, stage_times.calls[stage_header]},
      {"input read (driver callback)", read, stage_times.calls[stage_read]},
      {"pre-search", sec(stage_presearch), stage_times.calls[stage_presearch]},
      {"pre-search run by other bodies", sec(stage_lent_searches),
       stage_times.calls[stage_lent_searches]},
      {"pre-analysis", sec(stage_preanalysis), stage_times.calls[stage_preanalysis]},
      {"reference planes", sec(stage_references), stage_times.calls[stage_references]},
      {"rate control (body)", sec(stage_rate_control), stage_times.calls[stage_rate_control]},
      {"slice loop", sec(stage_slices), stage_times.calls[stage_slices]},
      {"deblocking and body rest", body - inside, stage_times.calls[stage_body]},
      {"outside header and body", total_cpu_seconds - header - body, 0},
  };
  for (const Row& r : rows)
    std::fprintf(out, "stage %-34s %9.3f s %6.2f %% %8lld calls\n", r.name, r.seconds,
                 total_cpu_seconds > 0 ? 100.0 * r.seconds / total_cpu_seconds : 0.0,
                 static_cast<long long>(r.calls));
  std::fprintf(out, "macroblock decisions %lld\n",
               static_cast<long long>(stage_times.decisions.load()));
}

}  // namespace bench_avc
