#include "mux/mux_setup.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "audio/decoded_audio_format.h"
#include "audio/mae.h"
#include "common/job_timeline.h"
#include "common/job_words.h"
#include "encode/gop_encoder.h"
#include "encode/mpeg_audio_pcm.h"
#include "encode/resample_48k.h"
#include "encode/time_code_extension.h"
#include "encode/video_encoder.h"
#include "mux/audio_es_sources.h"
#include "mux/audio_look_ahead.h"
#include "mux/background_sync.h"
#include "mux/ts_patches.h"
#include "mux/video_es_source.h"
#include "plat/clock.h"
#include "plat/thread.h"
#include "probecommon/job_error.h"
#include "system/mux/mxe.h"

MuxStreamSources gMuxSources;

namespace {

constexpr uint32_t kRecordWord = 0x4D503258;
constexpr uint32_t kOutputBuffer = 1048576;

std::unique_ptr<plat::Thread> gMuxThread;
// The multiplexer's audio encoder is fed through the resampler.
bool gMuxResampler = false;

struct MuxNodes {
  mxe_ts_rate_node rate{};
  mxe_mpeg2_node mpeg2{};
};
MuxNodes gMuxNodes;

void StopMuxResampler() {
  if (!gMuxResampler) return;
  StopResampler();
  StopSecondResampler();
  gMuxResampler = false;
}

void FreeSources() {
  MuxStreamSources& m = gMuxSources;
  FreePsiBlock(m.pat);
  FreePsiBlock(m.pmt);
  delete m.pcr;
  if (m.multiplexer != nullptr) mxe_deinitialize(m.multiplexer);
  // Their threads end before the encoders they code go.
  delete m.audioAhead;
  delete m.secondAudioAhead;
  if (m.audioEncoder != nullptr) mae_deinitialize(m.audioEncoder);
  if (m.secondAudioEncoder != nullptr) mae_deinitialize(m.secondAudioEncoder);
  if (m.videoEncoder != nullptr) mve_deinitialize(m.videoEncoder);
  CloseAudioEsSource(m.mpegAudioEs);
  CloseAudioEsSource(m.ac3Es);
  CloseVideoEsSource(m.videoEs);
  if (m.output != nullptr) CloseSegmentedFile(&m.output);
  m = MuxStreamSources{};
}

int32_t FailSetUp() {
  FreeSources();
  int32_t r = GetJobResult();
  return r == 1 ? SetErrorInternal() : r;
}

mae_instance* CreateAudioEncoder(const mp2::OutputStreamParams& out, mae_pcm_source_fn source) {
  mae_params p{};
  p.reserved = kRecordWord;
  p.bit_rate = out.audioBitRate;
  p.sample_rate = out.sampleRate;
  p.layout_hint = out.audioMode == 3 ? 1 : out.audioMode == 2 ? 0 : 2;
  p.layer = uint32_t(out.layer);
  p.error_protection = uint32_t(out.crcSwitch);
  p.mode = uint32_t(out.audioMode);
  p.private_bit = out.privateBit;
  p.copyright = out.copyBit;
  p.original = out.originalBit;
  p.emphasis = out.emphasis;
  p.pcm_source = source;
  return mae_initialize(&p);
}

// One block at a time: the multiplexer produces it, the patches run over
// it, the file takes it.
void MuxThread() {
  MuxStreamSources& m = gMuxSources;
  job_timeline::NameThread("mux");
  job_timeline::Span muxing("mux");
  gJobState = kJobRunning;
  const bool transport = (gMuxNodes.rate.tag != 0);
  bool videoFailureSeen = false;
  auto sync = std::make_unique<BackgroundSync>(m.output != nullptr ? m.output->handle : -1);
  // The PCM queues are those the set-up left (a resampler's, when it runs).
  if (m.audioAhead != nullptr) m.audioAhead->Start(gMpegAudioPcmInput.pcm);
  if (m.secondAudioAhead != nullptr) m.secondAudioAhead->Start(gMpegAudioPcmInput.second);
  while (gCancelFlag.load() == 0 && GetJobResult() == 1) {
    mxe_encode(m.multiplexer);
    mxe_instance_head* head = mxe_head(m.multiplexer);
    if (head->head.flags & mxe_std_underflow) {
      SetErrorMux();
      SendHostText("\nSTD buffer underflowed!\n");
      head->head.flags &= ~uint32_t(mxe_std_underflow);
    }
    // VBV reports do not end the run: the encoder goes on coding, and a
    // loop that stopped here would leave a truncated file behind.
    if (m.videoEncoder != nullptr) ReportVbvFlags(m.videoEncoder);
    if (m.videoEncoder != nullptr && (m.videoEncoder->head.flags & io_failed) &&
        m.videoEncoder->head.error != 0 && !videoFailureSeen) {
      videoFailureSeen = true;
      SetErrorMpegEncode();
      SendHostTextF("\nMPEG video encoding failed, error code = %d\n", m.videoEncoder->head.error);
    }
    if (head->head.length > 0) {
      auto* block = const_cast<uint8_t*>(head->head.data);
      const uint32_t length = uint32_t(head->head.length);
      if (transport) PatchTransportBlock(block, length);
      if (WriteFileBytes(m.output, block, length) != length) SetErrorWrite();
      sync->Given(m.output->base);
    }
    if (head->head.flags & mxe_done) {
      if (head->head.error != 0) SetErrorMux();
      break;
    }
  }
  // No frame is pulled any more: what was coded ahead is dropped.
  if (m.audioAhead != nullptr) m.audioAhead->Stop();
  if (m.secondAudioAhead != nullptr) m.secondAudioAhead->Stop();
  // The file stays open until a sync under way has ended.
  sync.reset();
  // The last bytes reach the file before the job counts as finished.
  if (m.output != nullptr && CloseSegmentedFile(&m.output) != 1) SetErrorWrite();
  FreeSources();
  gMuxNodes = MuxNodes{};
  if (GetJobResult() != 1) {
    gJobState = kJobStoppedByError;
  } else if (gCancelFlag.load() != 0) {
    gJobState = kJobCancelled;
  } else {
    gJobState = kJobFinished;
  }
}

// An elementary stream's packets on PID 0x1FFF would be taken for null
// packets and dropped, and PIDs below 0x10 are reserved: such a PID (a
// source PID that was never found) takes the usual one of its kind.
uint16_t ElementaryPid(int32_t requested, uint16_t usual) {
  return requested >= 0x10 && requested <= 0x1FFE ? uint16_t(requested) : usual;
}

}  // namespace

int32_t VideoBufferBytes(const mp2::OutputStreamParams& out, int32_t bitRate) {
  if (!out.mpeg2Switch) return 47104;
  const int32_t base = out.vbvSize != 0 ? out.vbvSize : VbvBytesByLevel(out.level);
  return base + std::max(bitRate / 1000, 6144);
}

int32_t VideoEsBufferBytes(const mp2::OutputStreamParams& out, uint8_t profileLevel,
                           int32_t bitRate) {
  if (!out.mpeg2Switch) return 47104;
  const int32_t base = profileLevel == 0x44   ? 1222656
                       : profileLevel == 0x46 ? 917504
                       : profileLevel == 0x4A ? 59392
                                              : 229376;
  return base + std::max(bitRate / 1000, 6144);
}

int32_t RequestedMuxRate(const MuxStreamTable& table, int32_t factor) {
  if (factor <= 0) return 0;
  int64_t sum = 0;
  for (int32_t i = 0; i < table.count; ++i) sum += table.entries[i].bit_rate;
  const int64_t rate = sum * factor / 1000;
  return rate > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(rate);
}

namespace {

// How the multiplexer gets the video: the sequential encoder through the
// multiplexer's own pull, or a pull of coded pictures.
struct MuxVideoSource {
  mve_instance* encoder = nullptr;
  VideoEsSource* es = nullptr;
  mxe_pull_fn pull = nullptr;
  int32_t bitRate = 0;
};

int32_t SetUpMultiplexer(const mp2::OutputStreamParams& out,
                         const EncodeInputDescriptor& descriptor, const MuxVideoSource& source);

// Stands for the encoder in the stream table of the GOP-parallel set-up.
int gGopVideoContext = 0;
std::atomic<void (*)()> gGopEncodeStartedHook{nullptr};

// Mode 6 carries camera packs beside the video.
bool CarriesCameraPacks(const mp2::OutputStreamParams& out) { return out.muxMode == 6; }

// The encoders' time-code records depend on the camera packs from the first
// picture on; the GOP-parallel workers code while the multiplexer is still
// being set up, so this is settled before any encoder starts.
void SettleTimeCodeJob(const mp2::OutputStreamParams& out) {
  CurrentTimeCodeJob().cameraPackStream = CarriesCameraPacks(out);
}

}  // namespace

int32_t RunSequentialEncode(const mp2::OutputStreamParams& out,
                            const EncodeInputDescriptor& descriptor,
                            const PictureStageConfig& pictures) {
  FreeSources();
  gMuxNodes = MuxNodes{};
  ResetTsPatches();
  gVbvEvents = 0;
  SettleTimeCodeJob(out);
  MuxStreamSources& m = gMuxSources;

  // Video taken over as it is, or the video encoder and the picture stage
  // it pulls from.
  if (!out.videoSwitch) {
    if (descriptor.one != 1 || descriptor.videoQueue == nullptr) {
      return SetErrorInvalidParameter();
    }
    m.videoEs = OpenVideoEsSource(descriptor.videoQueue, descriptor.decodersDone);
    if (m.videoEs == nullptr) return FailSetUp();
    MuxVideoSource video;
    video.es = m.videoEs;
    video.pull = NextVideoAccessUnit;
    video.bitRate = m.videoEs->bitRate;
    return SetUpMultiplexer(out, descriptor, video);
  }
  m.videoEncoder = CreateMpegVideoEncoder(out, MpegVideoInputCallback, false);
  if (m.videoEncoder == nullptr) return FailSetUp();
  const EncoderPictureHead head = EncoderPictureHeadOf(m.videoEncoder);
  gEncoderLumaSize = head.lumaSize();
  gEncoderChromaSize = head.chromaSize();
  SequentialTimeCodeState() = TimeCodeState{};
  if (StartPictureStage(head, pictures) != 1) return FailSetUp();
  MuxVideoSource video;
  video.encoder = m.videoEncoder;
  video.bitRate = int32_t(m.videoEncoder->bit_rate);
  return SetUpMultiplexer(out, descriptor, video);
}

int32_t RunGopParallelEncode(const mp2::OutputStreamParams& out,
                             const EncodeInputDescriptor& descriptor,
                             const PictureStageConfig& pictures, int32_t workers,
                             int32_t runsFactor) {
  FreeSources();
  gMuxNodes = MuxNodes{};
  ResetTsPatches();
  gVbvEvents = 0;
  if (!out.videoSwitch) return SetErrorInvalidParameter();
  SettleTimeCodeJob(out);
  if (StartGopVideoEncode(workers, runsFactor, out, pictures) != 1) return FailSetUp();
  if (auto hook = gGopEncodeStartedHook.load()) hook();
  MuxVideoSource video;
  video.pull = PullGopVideoEs;
  video.bitRate = GopVideoBitRate();
  return SetUpMultiplexer(out, descriptor, video);
}

namespace {

int32_t SetUpMultiplexer(const mp2::OutputStreamParams& out,
                         const EncodeInputDescriptor& descriptor, const MuxVideoSource& source) {
  MuxStreamSources& m = gMuxSources;
  // 1. The output.
  if (OpenSegmentedFile(&m.output, out.outputPath, kSegmentedFileWrite, kOutputBuffer) != 1) {
    m.output = nullptr;
    return FailSetUp();
  }

  // 2. Audio: the multiplexer's own encoders. Audio coded by the job's own
  // encoders arrives as an elementary stream, which this build does not
  // take yet.
  if (out.audioSwitch) {
    m.audioEncoder = CreateAudioEncoder(out, PullMpegAudioPcm);
    if (m.audioEncoder == nullptr) {
      SetErrorMpegAudioEncode();
      return FailSetUp();
    }
    if (out.splitSwitch) {
      m.secondAudioEncoder = CreateAudioEncoder(out, PullSecondMpegAudioPcm);
      if (m.secondAudioEncoder == nullptr) {
        SetErrorMpegAudioEncode();
        return FailSetUp();
      }
    }
  } else if (descriptor.encodedAudioQueue != nullptr) {
    // Audio coded by the job's own encoder arrives as an elementary stream.
    if (descriptor.audioStreamType == 2) {
      m.mpegAudioEs =
          OpenMpegAudioEsSource(descriptor.encodedAudioQueue, descriptor.audioEncoderDone);
    } else if (descriptor.audioStreamType == 3) {
      m.ac3Es = OpenAc3EsSource(descriptor.encodedAudioQueue, descriptor.audioEncoderDone);
    }
    if (m.mpegAudioEs == nullptr && m.ac3Es == nullptr) {
      if (GetJobResult() == 1) SetErrorBadStream();
      return FailSetUp();
    }
  }

  // 4. The stream table.
  MuxStreamTable& t = m.table;
  const bool transport = out.transportStreamSwitch != 0;
  const uint16_t videoPid = ElementaryPid(out.videoPid, 0x1011);
  uint16_t audioPid = ElementaryPid(out.audioPid, 0x1100);
  if (audioPid == videoPid || audioPid + 1 == videoPid) audioPid = uint16_t(videoPid + 2);
  mxe_stream& video = t.entries[t.count++];
  video.stream_id = 0xE0;
  video.pid = videoPid;
  video.bit_rate = source.bitRate;
  if (source.es != nullptr) {
    video.buffer_bytes = VideoEsBufferBytes(out, source.es->profileLevel, video.bit_rate);
    video.encoder = source.es;
    video.pull = source.pull;
  } else if (source.pull != nullptr) {
    video.buffer_bytes = VideoBufferBytes(out, video.bit_rate);
    video.encoder = &gGopVideoContext;
    video.pull = source.pull;
  } else {
    video.buffer_bytes = VideoBufferBytes(out, video.bit_rate);
    video.encoder = source.encoder;  // the multiplexer's own video pull
  }
  int audioEntries = 0;
  const MpegAudioPcmInput& input = gMpegAudioPcmInput;
  for (mae_instance* a : {m.audioEncoder, m.secondAudioEncoder}) {
    if (a == nullptr) continue;
    mxe_stream& e = t.entries[t.count++];
    e.stream_id = uint16_t(0xC0 + audioEntries);
    e.pid = uint16_t(audioPid + audioEntries);
    e.buffer_bytes = 4096;
    e.bit_rate = int32_t(a->bit_rate);
    e.encoder = a;
    // Coded ahead only from decoded PCM (the silent track ends by the
    // pictures taken when each frame is coded); without the memory for it
    // the multiplexer codes the frames itself.
    const bool first = a == m.audioEncoder;
    if ((first ? input.pcm : input.second) != nullptr) {
      AudioLookAhead*& ahead = first ? m.audioAhead : m.secondAudioAhead;
      ahead = new (std::nothrow) AudioLookAhead(a);
      if (ahead != nullptr) {
        e.encoder = ahead;
        e.pull = AudioLookAhead::Pull;
      }
    }
    ++audioEntries;
  }
  if (m.mpegAudioEs != nullptr) {
    mxe_stream& e = t.entries[t.count++];
    e.stream_id = uint16_t(0xC0 + audioEntries);
    e.pid = uint16_t(audioPid + audioEntries);
    e.buffer_bytes = 4096;
    e.bit_rate = m.mpegAudioEs->bitRate;
    e.encoder = m.mpegAudioEs;
    e.pull = NextMpegAudioAccessUnit;
    ++audioEntries;
  }
  if (m.ac3Es != nullptr) {
    // The engine carries no AC-3 stream id in a transport stream: the PES
    // goes out as MPEG audio and its id is rewritten to 0xFD on the way,
    // with a header extension that takes three bytes of the stuffing each
    // start packet keeps for it.
    mxe_stream& e = t.entries[t.count++];
    e.stream_id = uint16_t((transport ? 0xC0 : 0x80) + audioEntries);
    if (transport) e.packet_reserve = kAudioIdExtensionBytes;
    e.pid = uint16_t(audioPid + audioEntries);
    e.buffer_bytes = 4096;
    e.bit_rate = m.ac3Es->bitRate;
    e.encoder = m.ac3Es;
    e.pull = NextAc3AccessUnit;
    ++audioEntries;
  }
  if (audioEntries > 1 && m.mpegAudioEs != nullptr) m.mpegAudioEs->joinFrames = 1;

  // 5. Tables and the multiplexer.
  mxe_params params{};
  params.reserved = kRecordWord;
  if (transport) {
    const int32_t rate = RequestedMuxRate(t, out.muxFactor);
    const bool ac3 = descriptor.audioStreamType == 3 && m.ac3Es != nullptr;
    const uint8_t types[2] = {uint8_t(out.mpeg2Switch ? 2 : 1), uint8_t(ac3 ? 0x81 : 3)};
    if (ac3) gTsPatchWords.audioStreamIdPid = audioPid;
    const uint16_t pcrPid =
        out.pcrPid == out.videoPid ? videoPid : ElementaryPid(out.pcrPid, videoPid);
    mxe_stream* sharing = nullptr;  // an audio stream on the PCR PID
    for (int32_t i = 1; i < t.count; ++i)
      if (t.entries[i].pid == pcrPid) sharing = &t.entries[i];
    if (sharing != nullptr) {
      // A second stream on that PID would break its continuity counters.
      sharing->options |= 1;
    } else if (pcrPid != videoPid) {
      m.pcr = AddPcrStream(t, pcrPid);
      if (m.pcr == nullptr) return FailSetUp();
    } else if (out.separatePcr) {
      m.pcr = AddPcrStream(t, pcrPid);
      if (m.pcr == nullptr) return FailSetUp();
      gTsPatchWords.pcrContinuityPid = pcrPid;
    } else {
      t.entries[0].options |= 1;
    }
    PsiProgram program;
    program.programNumber = 1;
    program.pmtPid = uint16_t(out.pmtPid);
    program.streams = &t;
    m.pmt = AddPmtStream(t, program, types);
    if (m.pmt == nullptr) return FailSetUp();
    m.pat = AddPatStream(t, 1, 1, &program);
    if (m.pat == nullptr) return FailSetUp();
    gMuxNodes.rate.tag = 103;
    gMuxNodes.rate.rate = rate;
    params.ext = reinterpret_cast<ext_node*>(&gMuxNodes.rate);
  } else if (out.mpeg2Switch) {
    gMuxNodes.mpeg2.tag = 100;
    params.ext = reinterpret_cast<ext_node*>(&gMuxNodes.mpeg2);
  }
  if (CarriesCameraPacks(out)) gTsPatchWords.cameraPackVideoPid = 3842;
  if (out.muxMode == 7) gTsPatchWords.auxDataPid = 2065;
  params.mode = out.muxMode;
  params.packet_bytes = out.packSize;
  params.packets_per_pack = out.muxWords[0];
  params.packs_per_system_header = out.muxWords[1];
  params.flag[0] = out.muxFlagByte;
  params.flag[1] = params.flag[2] = params.flag[3] = 1;
  params.stream_count = t.count;
  params.streams = t.entries;
  m.multiplexer = mxe_initialize(&params);
  if (m.multiplexer == nullptr) {
    SetErrorMux();
    return FailSetUp();
  }
  if (mxe_head(m.multiplexer)->head.flags & mxe_rate_exceeded) {
    SetErrorMux();
    SendHostText("calculated mux rate exceeds limit mux rate\n");
    return FailSetUp();
  }

  // 6. An encoder at 48 kHz fed by PCM of another rate reads it through
  // the resampler, in frames of the decoded PCM (a mono source stays mono
  // here; the PCM pull doubles it for a stereo encoder). A pair split into
  // two single-channel streams has each channel in its own queue: each
  // goes through its own resampler, one channel a frame.
  MpegAudioPcmInput& pcm = gMpegAudioPcmInput;
  const int32_t sourceRate = int32_t(gDecodedAudio.wave.samplesPerSec);
  if (m.audioEncoder != nullptr && pcm.pcm != nullptr && m.audioEncoder->sampling_rate == 48000 &&
      sourceRate != 48000 && sourceRate > 0) {
    const bool split = pcm.second != nullptr;
    ResamplerInput r;
    r.source = pcm.pcm;
    r.sourceDone = pcm.producerDone;
    r.sampleRate = sourceRate;
    r.bits = 16;
    r.channels = pcm.singleChannelSource || split ? 1 : 2;
    if (StartResampler(r) != 1) return FailSetUp();
    gMuxResampler = true;
    if (split && m.secondAudioEncoder != nullptr) {
      r.source = pcm.second;
      r.sourceDone = pcm.secondDone;
      if (StartSecondResampler(r) != 1) {
        // The first one's waits end with the job.
        gJobState = kJobStoppedByError;
        StopMuxResampler();
        return FailSetUp();
      }
      pcm.second = gSecondResampledPcmQueue;
      pcm.secondDone = &gSecondResamplerDone;
    }
    pcm.pcm = gResampledPcmQueue;
    pcm.producerDone = &gResamplerDone;
  }

  // 7. The thread; the set-up returns once it runs.
  gJobState = kJobStarting;
  gMuxThread = std::make_unique<plat::Thread>();
  if (!gMuxThread->start(MuxThread)) {
    gMuxThread.reset();
    gJobState = kJobStoppedByError;
    StopMuxResampler();
    return FailSetUp();
  }
  while (gJobState.load() == kJobStarting) plat::sleepMs(1);
  return GetJobResult();
}

}  // namespace

void SetGopEncodeStartedHook(void (*hook)()) { gGopEncodeStartedHook = hook; }

void JoinMuxThread() {
  if (gMuxThread) {
    gMuxThread->join();
    gMuxThread.reset();
  }
  // The job has left the running state: the resampler's waits end.
  StopMuxResampler();
}
