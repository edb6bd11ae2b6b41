// The three entry points the framework binds by name.
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ac3_frame_header.h"
#include "ac3_stream_decoder.h"
#include "ac3declib/ac3dec_records.h"
#include "plat/module.h"

#define AC3DEC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// libavcodec never frees what its one-time set-up allocates: it stays
// loaded once this layer has been.
__attribute__((constructor)) void KeepLibavcodecLoaded() {
  plat::keepLibraryLoaded(reinterpret_cast<const void*>(&avcodec_version));
}

// One stream is decoded at a time; a record whose first word is 0 starts a
// new one.
ac3dec::StreamDecoder gStream;

int32_t Produce(Ac3DecodeConfig* c) {
  const int32_t n = gStream.next(*c);
  if (n == -2) return -1;
  c->outputFrames = n;
  c->decodedFrames = gStream.decodedFrames();
  c->concealedFrames = gStream.concealedFrames();
  return 0;
}

}  // namespace

// Reads the first frame header found in the bytes: 0 and the words, or -1.
AC3DEC_EXPORT int32_t xGetStreamInfo(const uint8_t* data, int32_t count, Ac3StreamInfo* info) {
  if (data == nullptr || info == nullptr || count <= 0) return -1;
  const size_t n = static_cast<size_t>(count);
  for (size_t at = 0; at + ac3dec::kHeaderBytes <= n; ++at) {
    if (ac3dec::ReadAc3FrameHeader(data + at, n - at, info)) return 0;
  }
  return -1;
}

AC3DEC_EXPORT int32_t xDecode(Ac3DecodeConfig* c) {
  if (c == nullptr || c->inputBytes < 0 || (c->inputBytes > 0 && c->input == nullptr)) return -1;
  if (c->first == 0) {
    gStream.reset();
    c->first = 1;
  }
  if (c->inputBytes == 0) {
    gStream.endInput();
  } else {
    gStream.append(c->input, static_cast<size_t>(c->inputBytes));
  }
  return Produce(c);
}

AC3DEC_EXPORT int32_t xUpdateDecoder(Ac3DecodeConfig* c) {
  if (c == nullptr) return -1;
  return Produce(c);
}
