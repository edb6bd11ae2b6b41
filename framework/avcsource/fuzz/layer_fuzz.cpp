// The decoder layer fed the NAL units of arbitrary bytes, as the decode
// thread feeds it: slices to the slice decoder, everything else as
// parameters, a flush after an end of sequence and at the end. Every
// output picture's planes are read in full.
#include <cstddef>
#include <cstdint>

#include "avcdecoder/avcd.h"
#include "avcsource/nal_scan.h"

namespace {

volatile uint32_t gSink;

void TouchPicture(const avcd_picture* p) {
  uint32_t sum = 0;
  for (int32_t y = 0; y < p->height; ++y) {
    for (int32_t x = 0; x < p->width; ++x) sum += p->y[size_t(y) * p->luma_pitch + x];
  }
  for (int32_t y = 0; y < p->chroma_height; ++y) {
    for (int32_t x = 0; x < (p->width + 1) / 2; ++x) {
      sum += p->cb[size_t(y) * p->chroma_pitch + x] + p->cr[size_t(y) * p->chroma_pitch + x];
    }
  }
  gSink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  avcd_callbacks callbacks{};
  callbacks.picture_out = TouchPicture;
  avcd_decoder* d = avcd_init_decoder(&callbacks);
  if (d == nullptr) return 0;
  avcd_slice_decoder* slice = avcd_init_slice_decoder(d);
  NalWalker walk(data, size);
  const uint8_t* nal;
  size_t n;
  while (walk.next(&nal, &n)) {
    const int type = NalType(nal);
    if (type == 1 || type == 5 || type == 20) {
      avcd_decode_slice(slice, nal, uint32_t(n));
    } else {
      avcd_set_parameter(d, nal, uint32_t(n));
      if (type == 10) avcd_flush_decoder(d);
    }
  }
  avcd_flush_decoder(d);
  avcd_deinit_slice_decoder(slice);
  avcd_deinit_decoder(d);
  return 0;
}
