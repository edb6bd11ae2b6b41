// The decoder layer over libavcodec's H.264 decoder: the base view only (an
// MVC dependent view is passed over).
#include "avcdecoder/avcd.h"

#include <new>

#include "lavc_h264.h"

struct avcd_state {
  avcd_callbacks callbacks{};
  avcd_lavc::Stream* stream = nullptr;
  int sliceDecoders = 0;
};

// A slice handle is only a pointer back to its decoder, and it is followed on each slice, so the
// decoder must outlive it.
struct avcd_slice_decoder {
  avcd_decoder* decoder;
};

namespace {

// Built afresh for each call, so it carries the callback stored at that moment; the view is fixed
// at 0.
avcd_lavc::Sink SinkOf(avcd_decoder* d) { return {d, d->state->callbacks.picture_out, 0}; }

}  // namespace

extern "C" {

avcd_decoder* avcd_init_decoder(const avcd_callbacks* callbacks) {
  auto* d = new (std::nothrow) avcd_decoder{};
  if (d == nullptr) return nullptr;
  d->state = new (std::nothrow) avcd_state;
  if (d->state != nullptr) d->state->stream = avcd_lavc::CreateStream();
  // Either allocation may have failed here. The deinit copes with a null state, and DestroyStream
  // with a null stream, so one path cleans up both cases.
  if (d->state == nullptr || d->state->stream == nullptr) {
    avcd_deinit_decoder(d);
    return nullptr;
  }
  // Without callbacks picture_out stays null: pictures are still decoded, but none is handed out
  // or counted in frame_output.
  if (callbacks != nullptr) d->state->callbacks = *callbacks;
  return d;
}

void avcd_deinit_decoder(avcd_decoder* d) {
  if (d == nullptr) return;
  if (avcd_state* s = d->state) {
    avcd_lavc::DestroyStream(s->stream);
    delete s;
  }
  delete d;
}

avcd_slice_decoder* avcd_init_slice_decoder(avcd_decoder* d) {
  if (d == nullptr) return nullptr;
  auto* slice = new (std::nothrow) avcd_slice_decoder{d};
  // The third slice decoder sets the count to 3. The stream reads it when it opens its context for
  // the first unit sent, so later changes have no effect on that context.
  if (slice != nullptr) avcd_lavc::SetThreadCount(d->state->stream, ++d->state->sliceDecoders);
  return slice;
}

void avcd_deinit_slice_decoder(avcd_slice_decoder* slice) { delete slice; }

int32_t avcd_set_parameter(avcd_decoder* d, const uint8_t* nal, uint32_t size) {
  if (d == nullptr || nal == nullptr || size == 0) return 0;
  // The low five bits hold the NAL type: a header byte of 0x67 gives 7, an SPS.
  const int type = nal[0] & 0x1F;
  if (type == 15 || type == 20) return 1;  // MVC: base view only
  avcd_lavc::AddParameter(d->state->stream, SinkOf(d), nal, size);
  return 1;
}

int32_t avcd_decode_slice(avcd_slice_decoder* slice, const uint8_t* nal, uint32_t size) {
  if (slice == nullptr) return 0;
  return avcd_lavc::AddSlice(slice->decoder->state->stream, SinkOf(slice->decoder), nal, size);
}

// The whole slice is gathered in this step, so a caller must not also pass it to
// avcd_decode_slice.
int32_t avcd_decode_slice_header(avcd_slice_decoder* slice, const uint8_t* nal, uint32_t size) {
  return avcd_decode_slice(slice, nal, size);
}

// libavcodec's own threads decode the gathered unit; nothing is left here.
int32_t avcd_decode_slice_body(avcd_slice_decoder*) { return 1; }

void avcd_flush_decoder(avcd_decoder* d) {
  if (d == nullptr) return;
  avcd_lavc::Flush(d->state->stream, SinkOf(d));
}

void avcd_reset_decoder(avcd_decoder* d) {
  if (d == nullptr) return;
  avcd_lavc::Reset(d->state->stream);
  d->frame_output = 0;
}

int32_t avcd_decodes_dependent_view(const avcd_decoder*) { return 0; }

}  // extern "C"
