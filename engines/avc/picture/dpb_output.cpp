// The reconstructed-picture output: pictures leave the buffer model in a
// decoder's order and pass through a delay line of eight before the
// caller's callback sees them, so that a frame made of fields is only
// interleaved once nobody codes against it any more. The header outputs
// pictures whose bodies may still run on workers: a picture leaves the
// line only once it is coded.
#include <cstring>

#include "avce_encoder.h"
#include "picture/dpb.h"
#include "picture/ref_store.h"

namespace {

void emit(avce_encoder* e, avce_ref_picture* r, bool fields) {
  bool ready;
  {
    std::lock_guard<std::mutex> lock(r->lazy);
    ready = r->block || dpb_make_frame_planes(r) == 0;
  }
  auto fn = reinterpret_cast<avce_recon_picture_fn>(e->preset.recon_picture);
  if (ready && fn) {
    uint8_t* planes[3] = {r->planes[0] + e->luma_y * r->strides[0] + e->luma_x, nullptr, nullptr};
    for (int c = 1; c < 3; ++c)
      if (r->planes[c]) planes[c] = r->planes[c] + e->chroma_y * r->strides[c] + e->chroma_x;
    e->luma_pitch = r->strides[0];
    e->chroma_pitch = r->strides[1];
    fn(e, planes);
  }
  if (fields) {
    // The fields were held for the interleaving; the frame keeps its links
    // only while they live.
    avce_ref_picture* t = r->top_store;
    avce_ref_picture* b = r->bottom_store;
    dpb_release_store(t);
    dpb_release_store(b);
  }
  dpb_release_store(r);
}

// A frame made of fields is coded once both fields are.
bool coded(const avce_ref_picture* r) {
  if (!dpb_made_of_fields(r)) return r->coded.load(std::memory_order_acquire) != 0;
  return r->top_store->coded.load(std::memory_order_acquire) &&
         r->bottom_store->coded.load(std::memory_order_acquire);
}

void wait_coded(const avce_ref_picture* r) {
  if (!dpb_made_of_fields(r)) {
    r->coded.wait(0, std::memory_order_acquire);
    return;
  }
  r->top_store->coded.wait(0, std::memory_order_acquire);
  r->bottom_store->coded.wait(0, std::memory_order_acquire);
}

void emit_oldest(avce_encoder* e, avce_reference_store* d) {
  avce_ref_picture* oldest = d->line[0];
  const bool oldest_fields = d->line_fields[0] != 0;
  --d->line_count;
  std::memmove(d->line, d->line + 1, sizeof(d->line[0]) * size_t(d->line_count));
  std::memmove(d->line_fields, d->line_fields + 1, size_t(d->line_count));
  emit(e, oldest, oldest_fields);
}

}  // namespace

// A frame made of fields needs them until it leaves the line: for its
// planes, and to tell when it is coded.
void dpb_output(avce_encoder* e, avce_ref_picture* r) {
  avce_reference_store* d = e->reference_store;
  if (!d || !r || !e->preset.recon_picture) return;
  dpb_hold_store(r);
  const bool fields = dpb_made_of_fields(r);
  if (fields) {
    dpb_hold_store(r->top_store);
    dpb_hold_store(r->bottom_store);
  }
  // Beyond the delay only what is coded leaves, oldest first; the line
  // never fills (see avce_output_line), but should it, the header waits.
  while (d->line_count >= avce_output_delay &&
         (coded(d->line[0]) || d->line_count == avce_output_line)) {
    wait_coded(d->line[0]);
    emit_oldest(e, d);
  }
  d->line_fields[d->line_count] = fields ? 1 : 0;
  d->line[d->line_count++] = r;
}

void dpb_output_drain(avce_encoder* e) {
  avce_reference_store* d = e->reference_store;
  if (!d) return;
  for (int32_t i = 0; i < d->line_count; ++i) emit(e, d->line[i], d->line_fields[i] != 0);
  d->line_count = 0;
}

void dpb_store_coded(avce_ref_picture* r) {
  r->coded.store(1, std::memory_order_release);
  r->coded.notify_all();
}
