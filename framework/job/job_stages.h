#pragma once
// The places where the job driver hands over to the stages of a conversion
// (probe, settings completion, picture plan, output settings, decode side,
// audio encoders, encode side). A stage that is not there fails the job
// with -99, except the ones marked optional, which are skipped.
#include <cstdint>
#include <functional>

#include "common/byte_queue.h"
#include "job/entry_args.h"
#include "job/job_settings.h"
#include "job/worker_sizing.h"

// What the encode side gets to find its inputs (handed on to the
// multiplexer). The audio words are filled only when an audio encoder of
// its own runs.
struct EncodeInputDescriptor {
  ByteQueue* videoQueue = nullptr;
  int32_t one = 1;
  const std::atomic<int32_t>* decodersDone = nullptr;
  ByteQueue* encodedAudioQueue = nullptr;
  int32_t audioStreamType = 0;  // 3 AC-3, 2 four-channel MPEG audio
  const std::atomic<int32_t>* audioEncoderDone = nullptr;
};

// What the settings completion decides about the pictures.
struct PictureNeeds {
  bool convert = false;
  int32_t halvingFlag = 1;  // 1 no, 2 yes
  int32_t doublingFlag = 1;
};

// What the driver reads back from the built output settings.
struct OutputSummary {
  int32_t frameRateCode = 0;  // MPEG-2 frame_rate_code of the output
  int32_t gopLength = 0;      // pictures per group, in source pictures
  int32_t targetWidth = 0;
  int32_t targetHeight = 0;
  int32_t pulldownFlag = 0;
};

struct AudioEncoderStart {
  ByteQueue* queue = nullptr;
  const std::atomic<int32_t>* done = nullptr;
};

struct Mp2JobTiming {
  uint32_t progressMs = 500;
  uint32_t waitMs = 250;
  // How long the driver waits for the decoders' done flag once the job
  // has left the running state, before the stops join what is left.
  uint32_t decodersEndMs = 10000;
};

struct Mp2JobStages {
  // Optional: the hook's function until the stream information is reported,
  // with the job's first settings record as context.
  HostCallback parameterCallback = nullptr;
  // Optional: the decode format the audio side must produce for an AudioMode.
  std::function<void(int32_t audioMode)> requestAudioDecodeFormat;
  // Probes the source and reports its SourceStreamInfo; fills the settings
  // through the parameter callback. 1 or the probe's code.
  std::function<int32_t(const void* source, Mp2JobSettings& first)> reportStreamInfo;
  // Optional: the decoded audio format's channel count, and its clearing.
  std::function<int32_t()> decodedChannelCount;
  std::function<void()> clearDecodedChannels;
  // Completes the second settings record from the first (the source's
  // values as reported); -10 when refused.
  std::function<int32_t(Mp2EntryArgs&, const Mp2JobSettings& first, Mp2JobSettings& second,
                        PictureNeeds&)>
      completeSettings;
  // Optional: loads the background still picture (1, -3, -12, -13) and
  // frees it again.
  std::function<int32_t(const Mp2EntryArgs&, const Mp2JobSettings&)> loadBackground;
  std::function<void()> freeBackground;
  std::function<int32_t(const Mp2EntryArgs&, const PictureNeeds&)> planPictureConversion;
  // Rate control, video bit rate and level.
  std::function<int32_t(Mp2EntryArgs&, const Mp2JobSettings& first, Mp2JobSettings& second)>
      completeRates;
  std::function<void()> snapshotStreamFormat;  // optional
  // Builds the encoder and multiplexer settings, then applies the HDV
  // preset or the pulldown mode. outputPath is the buffer the output test
  // fills later.
  std::function<int32_t(const Mp2EntryArgs&, Mp2JobSettings&, const char* outputPath,
                        bool audioPresent, bool pcmSplit, OutputSummary&)>
      buildOutputSettings;
  // Optional: the multiplexer leaves the audio to an encoder of its own.
  std::function<void()> disableMuxAudio;

  std::function<int32_t(const void* source, int64_t start, int32_t decodeWorkers)> startDecoding;
  std::function<ByteQueue*()> videoQueue;  // optional
  std::function<int32_t(int32_t bitRate, AudioEncoderStart&)> startAc3Encoder;
  std::function<int32_t(int32_t bitRate, AudioEncoderStart&)> startMpegAudioEncoder;
  std::function<int32_t(int32_t encodeWorkers, int32_t runsFactor, const EncodeInputDescriptor&)>
      startVideoEncode;
  std::function<void()> stopVideoEncode;
  std::function<void()> stopDecoding;
  std::function<void()> stopAc3Encoder;
  std::function<void()> stopMpegAudioEncoder;
  // Optional: source bytes read so far and the source's size.
  std::function<uint64_t()> sourceBytesRead;
  std::function<uint64_t()> sourceSize;
  // Optional: the pair the progress call reports, in place of the KB read
  // and the source's KB (an MP4/MOV source counts its video samples).
  std::function<void(uint32_t* value, uint32_t* total)> progress;

  // The machine the workers are sized for.
  std::function<MachineInfo()> machine;
  // Optional: the module's worker table; without it the framework's
  // SizeWorkers.
  std::function<WorkerPlan(const WorkerSizingInput&)> planWorkers;
  // Optional: after a failed first run, whether to run once more, and with
  // which plan (changed in place). Without it, a "GOP is too long" of a run
  // with decode workers runs again decoding sequentially.
  std::function<bool(int32_t result, WorkerPlan& plan)> rerun;
  // Whether groups of pictures can be decoded and encoded in parallel yet.
  bool parallelDecode = false;
  bool parallelEncode = false;
  Mp2JobTiming timing;
};

// The stages the module's job driver uses.
Mp2JobStages& ModuleJobStages();
