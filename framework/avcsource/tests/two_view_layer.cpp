// A test layer with the decoder library's entry points that decodes both
// views of the two-view streams the tests make from two ordinary streams:
// the second stream's delimiters are NAL 24 and its slices NAL 20 (with
// the three-byte MVC extension). Everything from a NAL 24 to the next
// delimiter belongs to the dependent view; those units are turned back
// into ordinary ones and decoded on a second libavcodec stream, whose
// pictures are tagged view 1.
#include <new>
#include <vector>

#include "avcdecoder/avcd.h"
#include "lavc_h264.h"

struct avcd_state {
  avcd_callbacks callbacks{};
  avcd_lavc::Stream* views[2] = {nullptr, nullptr};
  int32_t current = 0;  // the view of the units since the last delimiter
  int sliceDecoders = 0;
  std::vector<uint8_t> scratch;
};

struct avcd_slice_decoder {
  avcd_decoder* decoder;
};

namespace {

constexpr int kDelimiter = 9, kDependentDelimiter = 24, kSliceExtension = 20;

avcd_lavc::Sink SinkOf(avcd_decoder* d, int32_t view) {
  return {d, d->state->callbacks.picture_out, view};
}

}  // namespace

extern "C" {

avcd_decoder* avcd_init_decoder(const avcd_callbacks* callbacks) {
  auto* d = new (std::nothrow) avcd_decoder{};
  if (d == nullptr) return nullptr;
  d->state = new (std::nothrow) avcd_state;
  if (d->state != nullptr) {
    d->state->views[0] = avcd_lavc::CreateStream();
    d->state->views[1] = avcd_lavc::CreateStream();
  }
  if (d->state == nullptr || d->state->views[0] == nullptr || d->state->views[1] == nullptr) {
    avcd_deinit_decoder(d);
    return nullptr;
  }
  if (callbacks != nullptr) d->state->callbacks = *callbacks;
  return d;
}

void avcd_deinit_decoder(avcd_decoder* d) {
  if (d == nullptr) return;
  if (avcd_state* s = d->state) {
    avcd_lavc::DestroyStream(s->views[0]);
    avcd_lavc::DestroyStream(s->views[1]);
    delete s;
  }
  delete d;
}

avcd_slice_decoder* avcd_init_slice_decoder(avcd_decoder* d) {
  if (d == nullptr) return nullptr;
  auto* slice = new (std::nothrow) avcd_slice_decoder{d};
  if (slice != nullptr) {
    d->state->sliceDecoders += 1;
    for (avcd_lavc::Stream* v : d->state->views) {
      avcd_lavc::SetThreadCount(v, d->state->sliceDecoders);
    }
  }
  return slice;
}

void avcd_deinit_slice_decoder(avcd_slice_decoder* slice) { delete slice; }

int32_t avcd_set_parameter(avcd_decoder* d, const uint8_t* nal, uint32_t size) {
  if (d == nullptr || nal == nullptr || size == 0) return 0;
  avcd_state* s = d->state;
  const int type = nal[0] & 0x1F;
  if (type == kSliceExtension) return 1;  // a dependent slice the caller does not decode
  if (type == kDelimiter) s->current = 0;
  if (type == kDependentDelimiter) {
    s->current = 1;
    s->scratch.assign(nal, nal + size);
    s->scratch[0] = uint8_t((nal[0] & 0xE0) | kDelimiter);
    avcd_lavc::AddParameter(s->views[1], SinkOf(d, 1), s->scratch.data(), size);
    return 1;
  }
  avcd_lavc::AddParameter(s->views[s->current], SinkOf(d, s->current), nal, size);
  return 1;
}

int32_t avcd_decode_slice(avcd_slice_decoder* slice, const uint8_t* nal, uint32_t size) {
  if (slice == nullptr || nal == nullptr || size < 2) return 0;
  avcd_decoder* d = slice->decoder;
  avcd_state* s = d->state;
  if ((nal[0] & 0x1F) != kSliceExtension) {
    return avcd_lavc::AddSlice(s->views[0], SinkOf(d, 0), nal, size);
  }
  if (size < 5) return 0;
  // non_idr_flag is the second bit of the extension.
  const bool idr = (nal[1] & 0x40) == 0;
  s->scratch.clear();
  s->scratch.push_back(uint8_t((nal[0] & 0x60) | (idr ? 5 : 1)));
  s->scratch.insert(s->scratch.end(), nal + 4, nal + size);
  return avcd_lavc::AddSlice(s->views[1], SinkOf(d, 1), s->scratch.data(),
                             uint32_t(s->scratch.size()));
}

int32_t avcd_decode_slice_header(avcd_slice_decoder* slice, const uint8_t* nal, uint32_t size) {
  return avcd_decode_slice(slice, nal, size);
}

int32_t avcd_decode_slice_body(avcd_slice_decoder*) { return 1; }

void avcd_flush_decoder(avcd_decoder* d) {
  if (d == nullptr) return;
  avcd_lavc::Flush(d->state->views[0], SinkOf(d, 0));
  avcd_lavc::Flush(d->state->views[1], SinkOf(d, 1));
}

void avcd_reset_decoder(avcd_decoder* d) {
  if (d == nullptr) return;
  avcd_lavc::Reset(d->state->views[0]);
  avcd_lavc::Reset(d->state->views[1]);
  d->state->current = 0;
  d->frame_output = 0;
}

int32_t avcd_decodes_dependent_view(const avcd_decoder*) { return 1; }

}  // extern "C"
