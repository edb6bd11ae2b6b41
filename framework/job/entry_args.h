#pragma once
// The argument list of the MPEG-2 target's full entry point, in stack
// order. Words that hold pointers are pointers.
#include <cstdint>

#include "common/host_callback.h"

struct Mp2EntryArgs {
  const void* source = nullptr;      // 0  SourceFileGroup
  const char* outputPath = nullptr;  // 1  null: probe only
  int32_t optionWord = 0;            // 2  bit 0 HDV variant, bit 6 smaller budget
  int32_t outputPreset = 0;          // 3
  int32_t audioMode = 0;             // 4
  int32_t level = 0;                 // 5
  int32_t rateControl = 0;           // 6
  int32_t videoBitRate = 0;          // 7
  int32_t audioKbps = 0;             // 8
  int32_t pulldownMode = 0;          // 9
  int32_t intraDcPrecision = 0;      // 10
  int32_t gopLength = 0;             // 11
  int32_t anchorDistance = 0;        // 12 (-1: automatic)
  int32_t encoderPreset = 0;         // 13 (-1: automatic)
  int32_t sourcePictureFormat = 0;   // 14
  int32_t sourceFieldMode = 0;       // 15
  int32_t targetPictureFormat = 0;   // 16
  int32_t targetFieldMode = 0;       // 17
  int32_t resizeMode = 0;            // 18
  int32_t reserved19 = 0;            // 19
  int32_t reserved20 = 0;            // 20
  int32_t reserved21 = 0;            // 21
  const char* stillPath = nullptr;   // 22
  int32_t stillFlags = 0;            // 23
  int32_t muxFactor = 0;             // 24
  int32_t pmtPid = 0;                // 25
  int32_t pcrPid = 0;                // 26
  int32_t videoPid = 0;              // 27
  int32_t audioPid = 0;              // 28
  int32_t decodeWorkers = 0;         // 29 (above 255: automatic)
  int32_t encodeWorkers = 0;         // 30
  int32_t runsFactor = 0;            // 31
  HostCallback callback = nullptr;   // 32
  void* context = nullptr;           // 33

  bool operator==(const Mp2EntryArgs&) const = default;
};

enum OutputPreset : int32_t {
  kPresetAsSource = 0,
  kPresetProgramStream = 1,
  kPresetTransportStream = 2,
  kPresetHdv720OrLess = 3,
  kPresetHdv1280x720 = 4,
  kPresetHdv1440x1080 = 5,
  // 6 to 8: 3 to 5 with four-channel audio.
};

enum AudioMode : int32_t {
  kAudioLayer2 = 1,
  kAudioAc3Stereo = 2,
  kAudioFourChannelMpeg = 3,
  kAudioAc3Surround = 4,
  kAudioLayer2Split = 5,
  kAudioLayer1 = 6,
  kAudioLayer3 = 7,
  kAudioNone = 9,
};

// Worker words at or above this value ask for automatic sizing.
constexpr int32_t kAutomaticWorkers = 256;

// The full entry's body. Tests put a stand-in here to see the words that the
// shorter forms pass on; null restores the job driver.
using Mp2ExtHandler = int32_t (*)(const Mp2EntryArgs& args);
void SetMp2ExtHandler(Mp2ExtHandler handler);
int32_t CallMp2Ext(const Mp2EntryArgs& args);
// The same with the module's own main routine in place of the driver run
// with the module's stages.
int32_t CallMp2Ext(const Mp2EntryArgs& args, Mp2ExtHandler run);
