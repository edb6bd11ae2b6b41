#pragma once
// A wall-clock timeline of a threaded run: when each picture body starts and
// ends, when it enters and leaves its stages, and how long every thread
// waits on which of the picture encoders' events. Written as one line per
// mark (microseconds from the start, thread, picture's coding count, mark)
// for bench/avc_goal_timeline.py, which works out what the workers wait for;
// a slice's marks also give its first macroblock, so that the slices lent
// to other threads can be told from those their picture's body coded.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "avc_encode_workers.h"
#include "avce_api.h"
#include "picture/picture_encoder.h"
#include "picture/search_lending.h"
#include "picture/stages.h"

namespace bench_avc {

enum Mark : int16_t {
  mark_body_begin,
  mark_body_end,
  mark_presearch_begin,
  mark_presearch_end,
  mark_preanalysis_begin,
  mark_preanalysis_end,
  mark_references_begin,
  mark_references_end,
  mark_slice_begin,
  mark_slice_end,
  mark_rc_after,
  mark_header_begin,
  mark_header_end,
  // A pre-search search another body ran for the picture (picture/search_lending.h).
  mark_search_begin,
  mark_search_end,
  // One begin and end per event kind, in the engine's event order.
  mark_wait_begin,
  mark_wait_end = mark_wait_begin + 4,
  mark_set = mark_wait_end + 4,
  mark_count = mark_set + 4
};

inline const char* mark_name(int m) {
  static const char* const names[] = {"body_begin",
                                      "body_end",
                                      "presearch_begin",
                                      "presearch_end",
                                      "preanalysis_begin",
                                      "preanalysis_end",
                                      "references_begin",
                                      "references_end",
                                      "slice_begin",
                                      "slice_end",
                                      "rc_after",
                                      "header_begin",
                                      "header_end",
                                      "search_begin",
                                      "search_end",
                                      "wait_begin:recon_done",
                                      "wait_begin:successor_ack",
                                      "wait_begin:bitstream_ready",
                                      "wait_begin:bitstream_taken",
                                      "wait_end:recon_done",
                                      "wait_end:successor_ack",
                                      "wait_end:bitstream_ready",
                                      "wait_end:bitstream_taken",
                                      "set:recon_done",
                                      "set:successor_ack",
                                      "set:bitstream_ready",
                                      "set:bitstream_taken"};
  return m >= 0 && m < mark_count ? names[m] : "?";
}

struct TimelineEntry {
  int64_t us;
  int32_t thread;
  int32_t picture;
  int32_t first_mb;  // of the slice a slice mark is for; -1 on other marks but rc_after
  int16_t mark;
};

struct Timeline {
  std::mutex lock;
  std::vector<TimelineEntry> entries;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::atomic<int32_t> threads{0};
  std::atomic<int32_t> events_made{0};
  bool on = false;
};

inline Timeline timeline;

inline int32_t timeline_thread() {
  thread_local int32_t id = timeline.threads++;
  return id;
}

// The picture the calling thread's body codes; -1 on the caller's thread.
inline int32_t& timeline_picture() {
  thread_local int32_t pic = -1;
  return pic;
}

inline void timeline_mark(int32_t picture, int m, int32_t first_mb = -1) {
  if (!timeline.on) return;
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - timeline.start)
                         .count();
  std::lock_guard<std::mutex> l(timeline.lock);
  timeline.entries.push_back({us, timeline_thread(), picture, first_mb, int16_t(m)});
}

// Events that know which of a picture encoder's four they are: the engine
// makes them four at a time in its event order.
class TimelineEvent : public Event {
 public:
  explicit TimelineEvent(int kind) : kind_(kind) {}
  int kind() const { return kind_; }

 private:
  int kind_;
};

inline avce_event_fns timeline_events() {
  return {[]() -> void* { return new TimelineEvent(timeline.events_made++ % 4); },
          [](void* h) { delete static_cast<TimelineEvent*>(h); },
          [](void* h) {
            auto* e = static_cast<TimelineEvent*>(h);
            timeline_mark(timeline_picture(), mark_set + e->kind());
            e->set();
          },
          [](void* h) {
            auto* e = static_cast<TimelineEvent*>(h);
            const int32_t pic = timeline_picture();
            timeline_mark(pic, mark_wait_begin + e->kind());
            e->wait();
            timeline_mark(pic, mark_wait_end + e->kind());
          }};
}

inline avce_picture_stages timeline_inner;
// The lending seam's call installed before the timeline's (the stage timer's).
inline void (*timeline_search_inner)(int32_t, int32_t, int32_t) = nullptr;

template <Mark B, Mark E, auto Member, typename R, typename... A>
R marked(avce_picture_encoder* pe, A... a) {
  timeline_mark(pe->coding_count, B);
  if constexpr (std::is_void_v<R>) {
    (timeline_inner.*Member)(pe, a...);
    timeline_mark(pe->coding_count, E);
  } else {
    R r = (timeline_inner.*Member)(pe, a...);
    timeline_mark(pe->coding_count, E);
    return r;
  }
}

inline int32_t code_slice_marked(avce_picture_encoder* pe, int32_t first_mb) {
  timeline_mark(pe->coding_count, mark_slice_begin, first_mb);
  const int32_t r = timeline_inner.code_slice(pe, first_mb);
  timeline_mark(pe->coding_count, mark_slice_end, first_mb);
  return r;
}

// Its number says whether the picture is a reference (deblocked in its tail).
inline void rc_after_marked(avce_picture_encoder* pe) {
  timeline_inner.rc_after_picture(pe);
  timeline_mark(pe->coding_count, mark_rc_after, pe->is_reference ? 1 : 0);
}

// Wraps whatever seams are installed (the timed ones included).
inline void timeline_stages() {
  timeline.on = true;
  timeline_inner = avce_stages;
  using P = avce_picture_stages;
  avce_stages.presearch = marked<mark_presearch_begin, mark_presearch_end, &P::presearch, void>;
  avce_stages.preanalysis =
      marked<mark_preanalysis_begin, mark_preanalysis_end, &P::preanalysis, void>;
  avce_stages.dpb_prepare_references =
      marked<mark_references_begin, mark_references_end, &P::dpb_prepare_references, void>;
  avce_stages.code_slice = code_slice_marked;
  avce_stages.rc_after_picture = rc_after_marked;
  timeline_search_inner = avce_search_lending_hook;
  avce_search_lending_hook = [](int32_t index, int32_t by_helper, int32_t ended) {
    if (timeline_search_inner) timeline_search_inner(index, by_helper, ended);
    if (by_helper)
      timeline_mark(timeline_picture(), ended ? mark_search_end : mark_search_begin, index);
  };
}

// Body and header hooks that mark around the ones given.
inline Hooks timeline_hooks_inner;

inline Hooks timeline_hooks(const Hooks& inner) {
  timeline_hooks_inner = inner;
  Hooks h;
  h.header = [](avce_picture_encoder* pe, int32_t (*call)(avce_picture_encoder*), int32_t* r) {
    timeline_mark(-1, mark_header_begin);
    if (timeline_hooks_inner.header)
      timeline_hooks_inner.header(pe, call, r);
    else
      *r = call(pe);
    timeline_mark(*r ? pe->coding_count : -1, mark_header_end);
  };
  h.body = [](avce_picture_encoder* pe) {
    const int32_t pic = pe->input ? pe->coding_count : -1;
    timeline_picture() = pic;
    timeline_mark(pic, mark_body_begin);
    if (timeline_hooks_inner.body)
      timeline_hooks_inner.body(pe);
    else
      avce_encode_picture_body(pe);
    timeline_mark(pic, mark_body_end);
    timeline_picture() = -1;
  };
  return h;
}

inline bool write_timeline(const char* path) {
  std::FILE* f = std::fopen(path, "w");
  if (!f) return false;
  for (const TimelineEntry& e : timeline.entries) {
    std::fprintf(f, "%lld %d %d %s", static_cast<long long>(e.us), e.thread, e.picture,
                 mark_name(e.mark));
    if (e.first_mb >= 0) std::fprintf(f, " %d", e.first_mb);
    std::fputc('\n', f);
  }
  return std::fclose(f) == 0;
}

}  // namespace bench_avc
