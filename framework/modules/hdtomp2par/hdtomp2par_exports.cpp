// The three exports of HdToMp2Par.so. The two shorter forms are the
// framework's, leading to this module's full form.
#include "job/entry_forms.h"
#include "job/entry_points.h"
#include "run_hdtomp2par.h"

// The full form, which the two shorter exports lead to. It packs its parameters into one
// Mp2EntryArgs and hands them to CallMp2Ext with RunHdToMp2Par as the routine to run. That routine
// keeps the requested view mode and the entry's video bit rate in globals of this module, so
// overlapping runs would share them. A videoBitRate of at most 100,000 is read there as a multiple
// of the source's rate, not as a rate.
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
                              int32_t runsFactor, HostCallback callback, void* context) {
  // The arguments are passed by position and nearly all are int32_t, so two swapped ones would
  // still compile. Keep this list in the order of the signature. The result is held in a local
  // because the reader's state has to be released before returning.
  const int32_t result = CallMp2Ext(
      Mp2EntryArgsOf(source, outputPath, optionWord, outputPreset, audioMode, level, rateControl,
                     videoBitRate, audioKbps, pulldownMode, intraDcPrecision, gopLength,
                     anchorDistance, encoderPreset, sourcePictureFormat, sourceFieldMode,
                     targetPictureFormat, targetFieldMode, resizeMode, reserved19, reserved20,
                     reserved21, stillPath, stillFlags, muxFactor, pmtPid, pcrPid, videoPid,
                     audioPid, decodeWorkers, encodeWorkers, runsFactor, callback, context),
      RunHdToMp2Par);
  // Whatever the result: an MP4/MOV clip's parse state is not kept.
  FreeMp4ReaderState();
  return result;
}

// The same parameters as the full form without resizeMode and the three reserved words, which sit
// between targetFieldMode and stillPath there.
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
                             HostCallback callback, void* context) {
  // HdToMp2Ext is passed as the target, so a call through this form also ends with the release of
  // the MP4/MOV parse state. Calling RunHdToMp2Par directly from here would miss that step.
  return CallExtFromEx(HdToMp2Ext, source, outputPath, optionWord, outputPreset, audioMode, level,
                       rateControl, videoBitRate, audioKbps, pulldownMode, intraDcPrecision,
                       gopLength, anchorDistance, encoderPreset, sourcePictureFormat,
                       sourceFieldMode, targetPictureFormat, targetFieldMode, stillPath, stillFlags,
                       muxFactor, pmtPid, pcrPid, videoPid, audioPid, decodeWorkers, encodeWorkers,
                       runsFactor, callback, context);
}

// The shortest form takes only the rates, the target field mode and the callback besides the two
// paths. Its fifth parameter is accepted to keep the argument positions, and its value goes
// nowhere.
MP2_EXPORT int32_t HdToMp2(const void* source, const char* outputPath, int32_t rateControl,
                           int32_t videoBitRate, int32_t /*unused*/, int32_t targetFieldMode,
                           int32_t audioKbps, HostCallback callback, void* context) {
  // Goes through HdToMp2Ex, so a call passes down the chain of all three forms. targetFieldMode
  // comes before audioKbps here, unlike in the longer forms.
  return CallExFromHdToMp2(HdToMp2Ex, source, outputPath, rateControl, videoBitRate,
                           targetFieldMode, audioKbps, callback, context);
}
