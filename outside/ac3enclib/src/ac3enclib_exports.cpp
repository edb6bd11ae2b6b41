// The two entry points the framework binds by name.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ac3_stream_encoder.h"
#include "ac3enclib/ac3enc_records.h"
#include "plat/module.h"

#define AC3ENC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// libavcodec never frees what its one-time set-up allocates: it stays
// loaded once this layer has been.
__attribute__((constructor)) void KeepLibavcodecLoaded() {
  plat::keepLibraryLoaded(reinterpret_cast<const void*>(&avcodec_version));
}

// One stream is coded at a time; a record whose first word is 0 starts a
// new one with the record's set-up.
ac3enc::StreamEncoder gStream;

}  // namespace

AC3ENC_EXPORT int32_t xEncode(Ac3EncodeConfig* c) {
  if (c == nullptr || c->output == nullptr) return -1;
  if (c->first == 0) {
    if (!gStream.open(*c)) return -1;
    c->first = 1;
  }
  if (!gStream.append(*c)) return -1;
  gStream.present(*c);
  return 0;
}

AC3ENC_EXPORT int32_t xUpdateEncoder(Ac3EncodeConfig* c) {
  if (c == nullptr || c->output == nullptr || !gStream.isOpen()) return -1;
  gStream.drop();
  gStream.present(*c);
  return 0;
}
