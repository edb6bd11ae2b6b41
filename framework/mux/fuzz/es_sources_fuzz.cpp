// The multiplexer's three elementary-stream sources over any bytes, fed
// through a ByteQueue with the producer already ended.
#include <cstddef>
#include <cstdint>

#include "common/job_words.h"
#include "mux/audio_es_sources.h"
#include "mux/video_es_source.h"
#include "system/mux/mxe.h"

namespace {

template <typename Source, typename Next>
void Drain(Source* s, Next next) {
  if (s == nullptr) return;
  mxe_access_unit au{};
  for (int i = 0; i < 100000; ++i) {
    next(s, &au);
    if (au.length == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ResetJobWords();
  gJobState = kJobRunning;
  // Small bounds so that large groups are met in short inputs.
  gQueueCopyBound = 1u << 16;
  const std::atomic<int32_t> ended{1};
  for (int kind = 0; kind < 3; ++kind) {
    ByteQueue* q = nullptr;
    if (CreateByteQueue(&q, uint32_t(size) + 1) != 1) return 0;
    if (size > 0) ByteQueuePut(q, data, uint32_t(size));
    if (kind == 0) {
      VideoEsSource* v = OpenVideoEsSource(q, &ended);
      Drain(v, NextVideoAccessUnit);
      CloseVideoEsSource(v);
    } else if (kind == 1) {
      MpegAudioEsSource* m = OpenMpegAudioEsSource(q, &ended);
      if (m != nullptr) m->joinFrames = size & 1;
      Drain(m, NextMpegAudioAccessUnit);
      CloseAudioEsSource(m);
    } else {
      Ac3EsSource* a = OpenAc3EsSource(q, &ended);
      Drain(a, NextAc3AccessUnit);
      CloseAudioEsSource(a);
    }
    DestroyByteQueue(&q);
  }
  ResetJobWords();
  return 0;
}
