#pragma once
// The job-wide state of the stream reader: inputs, container, PIDs, the
// streams being cut, the job's first and last time stamps and the state of
// the video start rules. One instance per job (a module runs one job at a
// time); the fields that a probe run leaves for the conversion run (packet
// size, sequence header, frame rate, measured GOP size, camera words)
// survive OpenStreamReader.
#include <atomic>
#include <cstdint>
#include <vector>

#include "common/byte_queue.h"
#include "common/es_unit.h"
#include "common/stamped_es_buffer.h"
#include "plat/thread.h"
#include "probecommon/segmented_file.h"

struct FrameSlot;
using SlotConsumer = void (*)(FrameSlot* slot);

constexpr int64_t kUnknownStamp = INT64_MAX;
constexpr uint32_t kNoPid = 0xFFFF;
constexpr uint32_t kDescriptorStoreSize = 128;
// Queues of pointers carry whole pointers (8 bytes on this platform).
constexpr uint32_t kPointerBytes = sizeof(void*);

// Turns 33-bit PES stamps into a running 64-bit count. The first stamp of a
// stream is placed next to the job's anchor (the first stamp of any
// stream), every later one next to the stream's previous stamp, so that a
// stream that crosses 2^33 keeps its order and its duration.
class StampUnwrapper {
 public:
  void reset() { last_ = -1; }
  int64_t unwrap(int64_t raw, std::atomic<int64_t>& anchor);

 private:
  int64_t last_ = -1;
};

// Camera metadata in the layout of PictureInfo; -1 absent.
struct CameraPack {
  int64_t timestamp = -1;
  int64_t timeCode = -1;
  int64_t userWord = -1;
  int64_t date = -1;
  int64_t time = -1;
};

struct CameraPackRing {
  CameraPack entries[16];
  std::atomic<uint32_t> writeIndex{0};
  std::atomic<uint32_t> readIndex{0};
  std::atomic<int32_t> count{0};
};

struct StreamReaderState {
  // Inputs and position
  SegmentedFile* input = nullptr;
  SegmentedFile* audioInput = nullptr;
  SegmentedFile* metaInput = nullptr;
  const SourceFileGroup* source = nullptr;  // the caller keeps it for the run
  int64_t fileSize = 0;
  int64_t fileSizeKb = 0;
  std::atomic<int64_t> bytesRead{0};
  int64_t startPosition = 0;
  int32_t startedMidFile = 0;

  // Container
  int32_t firstStep = 1;
  int32_t isTransport = 0;
  uint32_t packetSize = 188;
  int32_t hasPacketPrefix = 0;

  // Modes
  int32_t gopMode = 0;
  int32_t probeRun = 0;
  std::atomic<int32_t> endScan{0};
  int32_t workerCount = 1;
  int32_t decodeSlotCount = 2;
  int32_t frameSlotCount = 3;
  SlotConsumer slotConsumer = nullptr;

  // Transport-stream identifiers
  uint32_t networkPid = kNoPid;
  uint32_t pmtPid = kNoPid;
  uint32_t pcrPid = kNoPid;
  uint32_t videoPid = kNoPid;
  std::atomic<uint32_t> audioPid{kNoPid};
  uint32_t metaPid = kNoPid;
  uint32_t packPid = kNoPid;
  int32_t programCount = 1;
  uint32_t savedAudioPid = kNoPid;
  int32_t metadataMode = 0;

  // Stores: one length byte, then the bytes (partialTsDescriptor: tag,
  // length, body).
  uint8_t videoDescriptors[kDescriptorStoreSize] = {};
  uint8_t audioDescriptors[kDescriptorStoreSize] = {};
  uint8_t partialTsDescriptor[kDescriptorStoreSize] = {};

  // Streams
  StampedEsBuffer* videoBuffer = nullptr;
  StampedEsBuffer* audioBuffer = nullptr;
  EsUnit* videoUnit = nullptr;
  EsUnit* audioUnit = nullptr;
  ByteQueue* audioQueue = nullptr;
  int32_t audioFrameKind = 0;
  uint32_t frameLength = 672;
  int32_t lpcmState = 0;

  // Time stamps, 90 kHz
  std::atomic<int64_t> firstVideoStamp{kUnknownStamp};
  std::atomic<int64_t> firstAudioStamp{kUnknownStamp};
  std::atomic<int64_t> lastVideoStamp{kUnknownStamp};
  std::atomic<int64_t> avStartOffset{kUnknownStamp};
  // The audio's stamps already leave out the AAC encoder's one block of
  // priming: an MP4/MOV track, whose first block plays before the clip's
  // start (its writer's edit skips that block, which the AAC decoder never
  // delivers either). A stamp from a PES marks the first block itself.
  int32_t audioStampsPastPriming = 0;
  std::atomic<uint64_t> audioBytes{0};
  std::atomic<int64_t> stampAnchor{-1};
  StampUnwrapper videoStamps;
  StampUnwrapper audioStamps;

  // Flags
  std::atomic<int32_t> audioReaderEnded{1};
  std::atomic<int32_t> metaReaderDone{1};

  // Video cutting and the start rules
  std::vector<uint8_t> sequenceHeader;
  uint32_t frameRateNum = 30000;
  uint32_t frameRateDen = 1001;
  uint32_t sliceCount = 0;
  int32_t mpegVersion = 0;
  uint32_t fieldBits = 0;
  std::atomic<int32_t> startState{0};
  int32_t skipB = 0;
  uint32_t trBase = 0;
  uint32_t firstIPictureTr = 0;
  uint32_t pictureCounter = 0;
  int64_t gopStartPosition = 0;
  int64_t gopBytes = 0;
  int64_t unitPosition = 0;
  uint64_t queuedUnits = 0;
  ByteQueue* seqVideoQueue = nullptr;
  uint32_t seqQueueReserve = 0;
  std::vector<uint8_t> displayCountRing;
  uint32_t displayCountIndex = 0;
  uint32_t lastProbeTr = 0;  // end scan: temporal reference that last moved lastVideoStamp

  // Camera metadata
  std::atomic<int32_t> cameraMetadataWanted{0};
  int64_t probeCamera[4] = {-1, -1, -1, -1};  // time code, user word, date, time
  CameraPack cameraPack;
  uint32_t packBase = 0;
  CameraPackRing packRing;
  EsUnit* metaUnit = nullptr;

  // Threads
  plat::Thread* readerThread = nullptr;
  plat::Thread* audioThread = nullptr;
  plat::Thread* metaThread = nullptr;
};

extern StreamReaderState gReader;

// The step of a source that is not a transport stream (program streams and
// bare video). Until that reader is linked in, such a source is refused.
using ProgramStreamStep = int32_t (*)();
extern ProgramStreamStep gProgramStreamStep;
// Called at the probe run's first step of such a source to forget the
// program-stream ids; may be null.
extern void (*gProgramStreamForgetIds)();

// Every PID unknown, fresh units, empty stores; the probe run also forgets
// the container. 1 or -2.
int32_t InitDemuxState();
void FreeDemuxUnits();
int32_t ResetStreamStamps();
int32_t CreateDemuxVideoBuffer();
void FreeDemuxVideoBuffer();
// Sets avStartOffset once the stamps it needs are known.
void UpdateAvStartOffset();
// At the end of the input, while the job runs: the offset from both stamps
// when a short input ended before anything asked for it, else (a stamp
// missing) the streams start together.
void SettleAvStartOffsetAtEnd();
// Puts the whole reader state, the carried-over fields too, back to its
// start values (a new job).
void ResetReaderForJob();
