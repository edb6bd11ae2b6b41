/*
 * Runs the decode thread on in-memory units for tests. A reader thread queues the units, the
 * decoder thread consumes them, and the calling thread pulls the pictures into Decoded, which owns
 * and frees them. The job words are reset and the queues created before either thread starts.
 */
#include "decode_harness.h"

#include <gtest/gtest.h>

#include <cstring>

#include "avcsource/avc_source_words.h"
#include "avcsource/decode_output.h"
#include "avcsource/sequential_decode.h"
#include "common/job_words.h"
#include "plat/thread.h"
#include "probecommon/job_error.h"

Decoded::~Decoded() {
  for (VideoPicture*& p : pictures) FreeVideoPicture(&p);
}

// Runs the decode thread over the units (each with its stamp and words)
// and takes every picture it hands on.
void DecodeUnits(const std::vector<std::vector<uint8_t>>& units,
                 const std::vector<PictureInfo>& infos, int32_t sliceThreads, bool camera,
                 Decoded* out) {
  ResetJobWords();
  ResetAvcSourceWords();
  ClearSequenceInfo();
  gJobState = kJobRunning;
  gAvcSliceThreads = sliceThreads;
  gAvcCameraMetadata = camera ? 1 : 0;
  ByteQueue* queue = nullptr;
  // The queue carries pointers to units, 16 at most, not their bytes.
  ASSERT_EQ(CreateByteQueue(&queue, 16 * sizeof(void*)), 1);
  gAvcUnitQueue = queue;
  ASSERT_EQ(CreateDecodeOutputQueues(25, 1), 1);
  plat::Thread reader, decoder;
  reader.start([&] {
    for (size_t i = 0; i < units.size(); ++i) {
      AvcEsBuffer* b = nullptr;
      if (CreateEmptyEsUnit(&b) != 1 || GrowEsUnit(b, uint32_t(units[i].size())) != 1) break;
      if (!units[i].empty()) std::memcpy(b->data, units[i].data(), units[i].size());
      b->used = b->payloadLength = uint32_t(units[i].size());
      if (i < infos.size()) b->info = infos[i];
      if (ByteQueuePut(queue, &b, sizeof b) != 1) {
        // A unit the queue did not take still belongs to the reader.
        ReleaseEsUnit(b);
        break;
      }
    }
    // Set after an early break too, so the decoder learns that no more units will come.
    gInputEnded = 1;
  });
  decoder.start(AvcSequentialDecodeThread);
  VideoPicture* p = nullptr;
  VideoPicture* dependent = nullptr;
  // Pictures are pulled before the joins because the output ring is shorter than some test
  // streams.
  while (PullDecodedPicture(&p, &dependent) == 1) {
    out->pictures.push_back(p);
    EXPECT_EQ(dependent, nullptr);
  }
  reader.join();
  decoder.join();
  // Stays zeroed when no sequence was published, which tests use to detect undecodable formats.
  if (gSequenceInfo.load() != nullptr) out->geometry = *gSequenceInfo.load();
  out->result = GetJobResult();
  DestroyDecodeOutputQueues();
  DestroyByteQueue(&queue);
  gAvcUnitQueue = nullptr;
}
