#pragma once
// The bodies of the MPEG-2 target exports, shared by every module that has
// them: the full form's word list becomes the job's argument record, and
// each shorter form fills the words it lacks and calls the module's next
// longer form.
#include <cstdint>

#include "common/host_callback.h"
#include "job/entry_args.h"

using Mp2ExtFunction = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, int32_t, const char*, int32_t, int32_t, int32_t,
                                   int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   HostCallback, void*);
using Mp2ExFunction = int32_t (*)(const void*, const char*, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, const char*, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, HostCallback, void*);

// The 34 words of the full form as the job's record.
Mp2EntryArgs Mp2EntryArgsOf(const void* source, const char* outputPath, int32_t optionWord,
                            int32_t outputPreset, int32_t audioMode, int32_t level,
                            int32_t rateControl, int32_t videoBitRate, int32_t audioKbps,
                            int32_t pulldownMode, int32_t intraDcPrecision, int32_t gopLength,
                            int32_t anchorDistance, int32_t encoderPreset,
                            int32_t sourcePictureFormat, int32_t sourceFieldMode,
                            int32_t targetPictureFormat, int32_t targetFieldMode,
                            int32_t resizeMode, int32_t reserved19, int32_t reserved20,
                            int32_t reserved21, const char* stillPath, int32_t stillFlags,
                            int32_t muxFactor, int32_t pmtPid, int32_t pcrPid, int32_t videoPid,
                            int32_t audioPid, int32_t decodeWorkers, int32_t encodeWorkers,
                            int32_t runsFactor, HostCallback callback, void* context);

// The 30-word form: words 0 to 17, four zero words as 18 to 21, then the
// rest, into ext.
int32_t CallExtFromEx(Mp2ExtFunction ext, const void* source, const char* outputPath,
                      int32_t optionWord, int32_t outputPreset, int32_t audioMode, int32_t level,
                      int32_t rateControl, int32_t videoBitRate, int32_t audioKbps,
                      int32_t pulldownMode, int32_t intraDcPrecision, int32_t gopLength,
                      int32_t anchorDistance, int32_t encoderPreset, int32_t sourcePictureFormat,
                      int32_t sourceFieldMode, int32_t targetPictureFormat, int32_t targetFieldMode,
                      const char* stillPath, int32_t stillFlags, int32_t muxFactor, int32_t pmtPid,
                      int32_t pcrPid, int32_t videoPid, int32_t audioPid, int32_t decodeWorkers,
                      int32_t encodeWorkers, int32_t runsFactor, HostCallback callback,
                      void* context);

// The 9-word form: a program stream with Layer II audio, sequential
// decoding and encoding, into ex.
int32_t CallExFromHdToMp2(Mp2ExFunction ex, const void* source, const char* outputPath,
                          int32_t rateControl, int32_t videoBitRate, int32_t targetFieldMode,
                          int32_t audioKbps, HostCallback callback, void* context);
