/*
 * Declares the C entry points through which a host starts a conversion, under two name families
 * and in three lengths of argument list. A shorter form passes its words to a longer one until
 * Mp2ToMp2Ext runs the job, and the result comes back through the same chain unchanged. Jobs of
 * one module take turns, so a call blocks until the jobs ahead of it and its own have ended. Words
 * are known by position alone, so callers must be rebuilt when a list changes.
 */
#pragma once
// The exports of the converter module.
#include <cstdint>

#include "common/host_callback.h"

// C linkage keeps the names unmangled, so a host can look them up as written, and default
// visibility exports them even from a build that hides symbols. An unmangled name carries no
// parameter types: a caller built with a different list still links, and its words land in the
// wrong places.
#define MP2_EXPORT extern "C" __attribute__((visibility("default")))

// With a null outputPath the job returns 1 once its settings are complete, before any output is
// created. callback may be null. Otherwise the driver calls it with progress during the run, and a
// return of 0 there sets the cancel flag; a cancelled run gives -1.
MP2_EXPORT int32_t Mp2ToMp2Ext(const void* source, const char* outputPath, int32_t optionWord,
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
// Same words and same result as Mp2ToMp2Ext, which it calls.
MP2_EXPORT int32_t HdToMp2Ext(const void* source, const char* outputPath, int32_t optionWord,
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
// Ex words 0 to 17 are Ext words 0 to 17; Ext words 18 to 21 are 0; Ex words
// 18 to 29 are Ext words 22 to 33.
MP2_EXPORT int32_t Mp2ToMp2Ex(const void* source, const char* outputPath, int32_t optionWord,
                              int32_t outputPreset, int32_t audioMode, int32_t level,
                              int32_t rateControl, int32_t videoBitRate, int32_t audioKbps,
                              int32_t pulldownMode, int32_t intraDcPrecision, int32_t gopLength,
                              int32_t anchorDistance, int32_t encoderPreset,
                              int32_t sourcePictureFormat, int32_t sourceFieldMode,
                              int32_t targetPictureFormat, int32_t targetFieldMode,
                              const char* stillPath, int32_t stillFlags, int32_t muxFactor,
                              int32_t pmtPid, int32_t pcrPid, int32_t videoPid, int32_t audioPid,
                              int32_t decodeWorkers, int32_t encodeWorkers, int32_t runsFactor,
                              HostCallback callback, void* context);
// Takes the words of Mp2ToMp2Ex in the same order and forwards to it, so resizeMode is 0 on this
// path too.
MP2_EXPORT int32_t HdToMp2Ex(const void* source, const char* outputPath, int32_t optionWord,
                             int32_t outputPreset, int32_t audioMode, int32_t level,
                             int32_t rateControl, int32_t videoBitRate, int32_t audioKbps,
                             int32_t pulldownMode, int32_t intraDcPrecision, int32_t gopLength,
                             int32_t anchorDistance, int32_t encoderPreset,
                             int32_t sourcePictureFormat, int32_t sourceFieldMode,
                             int32_t targetPictureFormat, int32_t targetFieldMode,
                             const char* stillPath, int32_t stillFlags, int32_t muxFactor,
                             int32_t pmtPid, int32_t pcrPid, int32_t videoPid, int32_t audioPid,
                             int32_t decodeWorkers, int32_t encodeWorkers, int32_t runsFactor,
                             HostCallback callback, void* context);
// The fifth word is not read but must be passed to keep the later ones in place. What the list
// lacks is fixed: a program stream with Layer II audio, no still picture, worker words of 0.
MP2_EXPORT int32_t HdToMp2(const void* source, const char* outputPath, int32_t rateControl,
                           int32_t videoBitRate, int32_t unused, int32_t targetFieldMode,
                           int32_t audioKbps, HostCallback callback, void* context);
// a3, a15 and a16 are not read.
MP2_EXPORT int32_t Mp2ToMp2(const void* a0, const char* a1, int32_t a2, int32_t a3, int32_t a4,
                            int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                            const char* a11, int32_t a12, int32_t a13, int32_t a14, int32_t a15,
                            int32_t a16, int32_t a17, int32_t a18, int32_t a19, int32_t a20,
                            HostCallback a21, void* a22);
