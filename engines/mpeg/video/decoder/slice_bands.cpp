// A frame picture's slices decoded in bands on lent threads. Every slice
// starts with fresh predictors and quantiser scale, and a frame picture
// predicts only from complete references, so bands of slices that write
// separate macroblock rows decode to the same samples in any order. The
// split is only an attempt: a band that meets anything the serial reading
// would take differently (damage, a slice outside its rows, a read past its
// bytes) has the picture decoded serially again, after the rows of bands
// that began before those above them had ended cleanly are put back, so
// that the planes and the reader come out as they always did.
#include "video/decoder/slice_bands.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "support/sys.h"

namespace {

constexpr int kMaxBands = 32;
constexpr int kBandsPerThread = 4;
constexpr int kMaxHelpers = 1;

// The most bytes one macroblock's header and blocks can take (any block
// fits in 256, escapes and all).
constexpr int macroblock_bytes(int blocks) { return 64 + 256 * blocks; }
constexpr std::chrono::microseconds kCallerSpin(500);
constexpr int kMaxSlices = 1024;

struct slice_at {
  const uint8_t* at;  // its start code
  int row;
};

}  // namespace

struct mvd_band_work {
  mvd_state states[kMaxHelpers + 1];  // one for each thread taking part
  const mvd_state* last;              // the one that decoded the last band
  mvd_band bands[kMaxBands];
  mvd_band_end ends[kMaxBands];
  std::atomic<int> finished[kMaxBands];  // 0 not yet, 1 handed over cleanly, 2 other
  bool saved_rows[kMaxBands];
  int rows[kMaxBands + 1];  // first macroblock row of each band, then the end
  slice_at slices[kMaxSlices];
  uint8_t* saved = nullptr;  // the bands' rows of the current store before they wrote
  size_t saved_size = 0;
};

namespace {

bool is_slice_code(uint8_t c) { return c >= 0x01 && c <= 0xAF; }

// Slice start codes from `from` (a start code) to the first other start
// code, all inside [from, end). Returns the slices found; *stop is that
// other code, or null when the chunk ends first.
int find_slices(const uint8_t* from, const uint8_t* end, slice_at* out, const uint8_t** stop) {
  int n = 0;
  *stop = nullptr;
  const uint8_t* p = from;
  while (end - p >= 4) {
    const void* one = std::memchr(p + 2, 1, size_t(end - p - 3));
    if (!one) break;
    const uint8_t* q = static_cast<const uint8_t*>(one) - 2;
    if (q[0] != 0 || q[1] != 0) {
      p = q + 1;
      continue;
    }
    if (!is_slice_code(q[3])) {
      *stop = q;
      break;
    }
    if (n == kMaxSlices) return 0;
    out[n++] = {q, q[3] - 1};
    p = q + 3;
  }
  return n;
}

void no_more_input(void*) {}

// Rows [r0, r1) of the current store, between it and the saved copy.
void copy_rows(mvd_state* st, uint8_t* saved, int r0, int r1, bool restore) {
  const mvd_instance& p = st->pub;
  const size_t luma = size_t(p.luma_width) * size_t(p.luma_height);
  const size_t chroma = size_t(p.chroma_width) * size_t(p.chroma_height);
  const int clines = p.chroma_format == 1 ? 8 : 16;
  struct part {
    uint8_t* plane;
    size_t offset, pitch;
    int lines;
  } parts[3] = {{st->cur->y, 0, size_t(p.luma_width), 16},
                {st->cur->cb, luma, size_t(p.chroma_width), clines},
                {st->cur->cr, luma + chroma, size_t(p.chroma_width), clines}};
  for (const part& q : parts) {
    const size_t from = q.pitch * size_t(q.lines) * size_t(r0);
    const size_t n = q.pitch * size_t(q.lines) * size_t(r1 - r0);
    uint8_t* store = q.plane + from;
    uint8_t* copy = saved + q.offset + from;
    if (restore)
      std::memcpy(store, copy, n);
    else
      std::memcpy(copy, store, n);
  }
}

mvd_band_work* band_work(mvd_state* st) {
  const mvd_instance& p = st->pub;
  const size_t size = size_t(p.luma_width) * size_t(p.luma_height) +
                      2 * size_t(p.chroma_width) * size_t(p.chroma_height);
  mvd_band_work* w = st->bands;
  if (!w) {
    w = new (std::nothrow) mvd_band_work;
    if (!w) return nullptr;
    st->bands = w;
  }
  if (w->saved_size != size) {
    std::free(w->saved);
    w->saved = static_cast<uint8_t*>(std::malloc(size));
    w->saved_size = w->saved ? size : 0;
    if (!w->saved) return nullptr;
  }
  return w;
}

}  // namespace

mvd_bands_result mvd_decode_bands(mvd_state* st) {
  const int lent = sys_pool_lenders();
  if (lent <= 0) return mvd_bands_result::serial;
  const mvd_instance& p = st->pub;
  if (p.head.flags & io_end) return mvd_bands_result::serial;
  if (st->mpeg2 && p.vertical_size > 2800) return mvd_bands_result::serial;
  // The serial reading starts with this search too; it leaves the window
  // byte-aligned on the first slice's start code.
  mvd_next_start_code(st);
  if (p.head.flags & io_end) return mvd_bands_result::serial;
  const uint8_t* first = st->pos - (st->bits >> 3);
  if (first < st->chunk_start || st->end - first < 4 || !is_slice_code(first[3]))
    return mvd_bands_result::serial;
  mvd_band_work* w = band_work(st);
  if (!w) return mvd_bands_result::serial;
  const uint8_t* stop = nullptr;
  int slices = find_slices(first, st->end, w->slices, &stop);
  // A band reads the chunk's own bytes, as the serial reading does, and
  // writes no macroblock that starts past its end; the slices whose
  // macroblocks could then still run past the chunk (the picture's last,
  // when its end is not in the chunk) are left to the serial reading.
  const ptrdiff_t margin = macroblock_bytes(st->blocks) + 4;
  if (!stop && slices > 0) stop = w->slices[--slices].at;
  while (slices > 0 && st->end - stop < margin) stop = w->slices[--slices].at;
  if (slices < 2 || !stop) return mvd_bands_result::serial;

  // Band starts at slices of strictly increasing rows, about evenly spread.
  const int cols = st->mb_cols, count = cols * st->mb_rows;
  // One helper at most: on a busy machine any helper may lose its processor
  // in the middle of a band, and the picture waits for it (with two, jobs
  // ran slower than with one at load 8-12).
  // Several short bands a thread, taken one at a time by whichever thread
  // is free, so that a helper slow to start holds up at most the band it
  // took, and a band of costlier slices weighs less.
  const int threads = lent < kMaxHelpers ? lent + 1 : kMaxHelpers + 1;
  const int wanted = kBandsPerThread * threads < kMaxBands ? kBandsPerThread * threads : kMaxBands;
  // The first band starts where the serial reading stands.
  if (w->slices[0].row >= st->mb_rows) return mvd_bands_result::serial;
  int n = 1, starts[kMaxBands] = {0};
  w->rows[0] = w->slices[0].row;
  for (int b = 1; b < wanted; ++b) {
    int k = int(int64_t(b) * slices / wanted);
    while (k < slices && (w->slices[k].row >= st->mb_rows || w->slices[k].row <= w->rows[n - 1]))
      ++k;
    if (k >= slices) break;
    if (k <= starts[n - 1]) continue;
    starts[n] = k;
    w->rows[n] = w->slices[k].row;
    ++n;
  }
  if (n < 2) return mvd_bands_result::serial;
  w->rows[n] = st->mb_rows;
  for (int b = 0; b < n; ++b) {
    mvd_band& band = w->bands[b];
    band.start = w->slices[starts[b]].at;
    band.stop_at = b + 1 < n ? w->slices[starts[b + 1]].at : stop;
    band.first_mb = w->rows[b] * cols;
    band.end_mb = b + 1 < n ? w->rows[b + 1] * cols : count;
  }

  for (int b = 0; b < n; ++b) w->finished[b].store(0, std::memory_order_relaxed);
  std::atomic<int> next{0}, done{0};
  const int items = threads < n ? threads : n;
  const std::thread::id caller = std::this_thread::get_id();
  sys_pool_run(items, [st, w, n, &next, &done, caller](int k) {
    mvd_state* s = &w->states[k];
    bool fresh = false;
    for (int b = next.fetch_add(1); b < n; b = next.fetch_add(1)) {
      // Every slice starts afresh, so a state that decoded a band cleanly
      // serves the next one once its reader is set.
      if (!fresh) std::memcpy(static_cast<void*>(s), st, sizeof *s);
      const mvd_band& band = w->bands[b];
      s->params.input = no_more_input;
      s->pos = s->chunk_start = band.start;
      s->end = st->end;
      s->window = 0;
      s->bits = 0;
      // A band whose earlier bands all handed over cleanly starts where the
      // serial reading would: its rows need no saving, as a serial decode
      // after all would write the same samples into them again.
      bool exact = true;
      for (int a = 0; a < b && exact; ++a)
        exact = w->finished[a].load(std::memory_order_acquire) == 1;
      w->saved_rows[b] = !exact;
      if (!exact) copy_rows(st, w->saved, w->rows[b], w->rows[b + 1], false);
      mvd_band_end e = mvd_decode_band(s, band);
      // The picture's end counts only in the last band, and only where the
      // serial reading would have stopped short of the bytes after the band.
      if (e == mvd_band_end::last_mb &&
          (b + 1 < n || (s->pub.head.flags & io_end) || (s->pos - band.stop_at) * 8 > s->bits))
        e = mvd_band_end::unusual;
      w->ends[b] = e;
      if (b + 1 == n) w->last = s;
      fresh = e != mvd_band_end::unusual;
      w->finished[b].store(e == mvd_band_end::handover ? 1 : 2, std::memory_order_release);
      done.fetch_add(1, std::memory_order_release);
    }
    // The caller stays on its processor for the bands still being decoded
    // rather than sleeping until the pool wakes it: on a busy machine a
    // sleeping thread may wait long for a processor again.
    if (std::this_thread::get_id() != caller) return;
    const auto until = std::chrono::steady_clock::now() + kCallerSpin;
    while (done.load(std::memory_order_acquire) < n && std::chrono::steady_clock::now() < until)
      for (int i = 0; i < 64; ++i) __builtin_ia32_pause();
  });

  bool usual = true;
  for (int b = 0; b < n; ++b)
    if (w->ends[b] == mvd_band_end::unusual) usual = false;
  if (!usual) {
    for (int b = 0; b < n; ++b)
      if (w->saved_rows[b]) copy_rows(st, w->saved, w->rows[b], w->rows[b + 1], true);
    return mvd_bands_result::serial;
  }
  // The slice state the serial reading would have after the last band.
  const mvd_state* last = w->last;
  st->quantiser_scale = last->quantiser_scale;
  std::memcpy(st->dc_pred, last->dc_pred, sizeof st->dc_pred);
  std::memcpy(st->mv, last->mv, sizeof st->mv);
  std::memcpy(st->dmv, last->dmv, sizeof st->dmv);
  st->prev_mb_type = last->prev_mb_type;
  std::memcpy(st->dct_block, last->dct_block, sizeof st->dct_block);
  st->damaged = false;
  st->pos = w->bands[n - 1].stop_at;
  st->window = 0;
  st->bits = 0;
  return w->ends[n - 1] == mvd_band_end::last_mb ? mvd_bands_result::picture_done
                                                 : mvd_bands_result::rest_serial;
}

void mvd_free_bands(mvd_state* st) {
  if (!st->bands) return;
  std::free(st->bands->saved);
  delete st->bands;
  st->bands = nullptr;
}
