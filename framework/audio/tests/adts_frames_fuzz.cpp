// The ADTS frame walk of the AAC decoder over any bytes queued as the
// demultiplexed audio: frames read, the program-config search, frames taken.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/adts_frame.h"
#include "common/job_words.h"
#include "reader/reader_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  gJobState = kJobRunning;
  gReaderEnded = 1;
  if (CreateByteQueue(&gReader.audioQueue, uint32_t(size)) != 1) return 0;
  ByteQueuePut(gReader.audioQueue, data, uint32_t(size));
  std::vector<uint8_t> buffer(kAdtsFrameBufferBytes);
  AdtsHeader h;
  bool first = true;
  uint32_t sum = 0;
  while (ReadAdtsFrame(&h, kAdtsFrameBufferBytes, buffer.data()) == 1) {
    if (first && h.channelConfig == 0 &&
        SkipToPceFrame(&h, kAdtsFrameBufferBytes, buffer.data()) != 1) {
      break;
    }
    first = false;
    sum += buffer[size_t(h.frameLength) - 1];
    if (ByteQueueGet(gReader.audioQueue, nullptr, uint32_t(h.frameLength)) != 1) break;
  }
  DestroyByteQueue(&gReader.audioQueue);
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
