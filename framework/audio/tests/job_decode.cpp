/*
 * Probes a source, then opens it again for a conversion run and drains the video and PCM queues on
 * the calling thread until the decoder is done. The caller picks the decoder by its start and stop
 * functions, while the data passes through the global reader, job and format state. Runs must
 * therefore follow one another, and the reader has to be open before the decoder starts.
 */
#include "job_decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/job_words.h"
#include "job/job_settings.h"
#include "probe/stream_info_report.h"
#include "progstream/ps_reader.h"
#include "reader/stream_reader.h"

namespace audio_test {

Decoded DecodeLikeAJob(const std::filesystem::path& path, int32_t audioMode, DecoderStart start,
                       DecoderStop stop, int32_t bits) {
  Decoded out;
  std::string p = path.string();
  const auto* source = reinterpret_cast<const SourceFileGroup*>(p.c_str());
  InstallProgramStreamReader();
  ResetJobWords();
  gHostHook = HostHook{};
  gAudioEnabled = 1;
  ResetDecodedAudioFormat();
  RequestAudioDecodeFormat(audioMode);
  if (bits != 16) {
    const DecodedAudioFormat& f = gDecodedAudio;
    SetAudioDecodeFormat(bits, Ac3ChannelLayoutName(f.layout, false), f.lfe ? 1 : 2);
  }
  out.probeResult = ReportMp2StreamInfo(source);
  out.wave = gDecodedAudio.wave;
  out.format = gDecodedAudio;
  // The wave and format are copied by now, so a failed probe still hands them back; startResult
  // stays 0.
  if (out.probeResult != 1) return out;

  gJobState = kJobStarting;
  gCancelFlag = 0;
  if (OpenStreamReader(source, 0, 0, nullptr) != 1) {
    out.result = GetJobResult();
    gJobState = kJobStoppedByError;
    CloseStreamReader();
    return out;
  }
  out.startResult = start();
  gJobState = kJobRunning;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (out.startResult == 1) {
    bool idle = true;
    ByteQueue* vq = gReader.seqVideoQueue;
    // The queue carries pointers, and whoever takes one must release its unit.
    while (vq->stored.load() >= kPointerBytes) {
      EsUnit* unit = nullptr;
      ByteQueueGet(vq, &unit, kPointerBytes);
      ReleaseEsUnit(unit);
      idle = false;
    }
    // Sampled before the PCM count, so bytes stored ahead of the flag are still collected.
    bool done = gAudioDecoderDone.load() != 0;
    if (uint32_t n = gPcmQueue->stored.load(); n > 0) {
      size_t old = out.pcm.size();
      out.pcm.resize(old + n);
      ByteQueueGet(gPcmQueue, out.pcm.data() + old, n);
      idle = false;
    }
    if (done && idle && gPcmQueue->stored.load() == 0) break;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the decoder did not end";
      break;
    }
    if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Copied while the reader is still open.
  out.avStartOffset = gReader.avStartOffset;
  gJobState = kJobFinished;
  stop();
  CloseStreamReader();
  out.result = GetJobResult();
  return out;
}

}  // namespace audio_test
