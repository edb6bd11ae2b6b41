/*
 * Feeds a byte stream held in memory to the AAC probe and then to the decoder, and gathers the PCM
 * on the calling thread. Both stages work on the global reader, job and format state, so runs must
 * follow one another. The queue is filled whole and the reader marked as ended beforehand, so an
 * empty queue means the end of the stream.
 */
#include "aac_queue_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/aac_decoder.h"
#include "audio/aac_probe.h"
#include "common/job_words.h"
#include "probecommon/job_error.h"
#include "reader/reader_state.h"

namespace audio_test {

void QueueStream(const std::vector<uint8_t>& s) {
  DestroyByteQueue(&gReader.audioQueue);
  ASSERT_EQ(CreateByteQueue(&gReader.audioQueue, uint32_t(s.size() + 16)), 1);
  if (!s.empty()) ByteQueuePut(gReader.audioQueue, s.data(), uint32_t(s.size()));
}

QueueRun RunQueue(const std::vector<uint8_t>& s, int32_t audioMode, int32_t bits) {
  QueueRun out;
  ResetJobWords();
  ResetDecodedAudioFormat();
  RequestAudioDecodeFormat(audioMode);
  if (bits != 16) {
    const DecodedAudioFormat& f = gDecodedAudio;
    SetAudioDecodeFormat(bits, Ac3ChannelLayoutName(f.layout, false), f.lfe ? 1 : 2);
  }
  gJobState = kJobRunning;
  gReaderEnded = 1;
  QueueStream(s);
  out.probeResult = ProbeAacFormat();
  out.format = gDecodedAudio;
  if (out.probeResult == 1) {
    // Filled anew so that the decoder starts at the first byte, whatever the probe has taken.
    QueueStream(s);
    // The decoder's own output, with no stamp behind it to align to.
    gReader.avStartOffset = 0;
    gReader.audioStampsPastPriming = 1;
    out.startResult = StartAacDecoder();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.startResult == 1) {
      // Read before the byte count: PCM stored ahead of the done flag is then still seen below,
      // and the tail is not lost.
      const bool done = gAudioDecoderDone.load() != 0;
      if (uint32_t n = gPcmQueue->stored.load(); n > 0) {
        const size_t old = out.pcm.size();
        out.pcm.resize(old + n);
        ByteQueueGet(gPcmQueue, out.pcm.data() + old, n);
      } else if (done) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the decoder did not end";
        break;
      }
    }
    gJobState = kJobFinished;
    StopAacDecoder();
  }
  out.result = GetJobResult();
  DestroyByteQueue(&gReader.audioQueue);
  gReader.avStartOffset = kUnknownStamp;
  gReader.audioStampsPastPriming = 0;
  gReaderEnded = 0;
  ResetJobWords();
  return out;
}

}  // namespace audio_test
