// The six exports: each shorter form fills the words it lacks and calls the
// next longer one; the full form runs the job.
#include "job/entry_points.h"

#include "job/entry_args.h"
#include "job/entry_forms.h"

// The only export that hands a record to the job; the other five end up here. The call is
// synchronous, so source, the paths and context must stay valid at least until it returns. Another
// thread calling meanwhile waits in CallMp2Ext for its turn, while a call from the running job's
// own thread, for example out of its host callback, gets -10 at once.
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
                               int32_t runsFactor, HostCallback callback, void* context) {
  // This overload names no main routine: a handler set with SetMp2ExtHandler gets the record,
  // otherwise RunMp2Job runs with ModuleJobStages(). The temporary record lives until the call
  // returns.
  return CallMp2Ext(Mp2EntryArgsOf(
      source, outputPath, optionWord, outputPreset, audioMode, level, rateControl, videoBitRate,
      audioKbps, pulldownMode, intraDcPrecision, gopLength, anchorDistance, encoderPreset,
      sourcePictureFormat, sourceFieldMode, targetPictureFormat, targetFieldMode, resizeMode,
      reserved19, reserved20, reserved21, stillPath, stillFlags, muxFactor, pmtPid, pcrPid,
      videoPid, audioPid, decodeWorkers, encodeWorkers, runsFactor, callback, context));
}

// A second name for Mp2ToMp2Ext with the same 34 words. It builds no record of its own, so a
// change to how the job is started needs to be made only there.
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
  // The words go by position, and the compiler does not notice two int32_t words in the wrong
  // order.
  return Mp2ToMp2Ext(source, outputPath, optionWord, outputPreset, audioMode, level, rateControl,
                     videoBitRate, audioKbps, pulldownMode, intraDcPrecision, gopLength,
                     anchorDistance, encoderPreset, sourcePictureFormat, sourceFieldMode,
                     targetPictureFormat, targetFieldMode, resizeMode, reserved19, reserved20,
                     reserved21, stillPath, stillFlags, muxFactor, pmtPid, pcrPid, videoPid,
                     audioPid, decodeWorkers, encodeWorkers, runsFactor, callback, context);
}

// A caller of this form cannot choose a resize mode: CallExtFromEx sends 0 for it. Another mode
// needs one of the 34-word forms.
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
                              HostCallback callback, void* context) {
  // The pointer type Mp2ExtFunction fixes the parameter types, so a changed list in Mp2ToMp2Ext
  // stops compiling here until the type is changed too.
  return CallExtFromEx(Mp2ToMp2Ext, source, outputPath, optionWord, outputPreset, audioMode, level,
                       rateControl, videoBitRate, audioKbps, pulldownMode, intraDcPrecision,
                       gopLength, anchorDistance, encoderPreset, sourcePictureFormat,
                       sourceFieldMode, targetPictureFormat, targetFieldMode, stillPath, stillFlags,
                       muxFactor, pmtPid, pcrPid, videoPid, audioPid, decodeWorkers, encodeWorkers,
                       runsFactor, callback, context);
}

// Goes through Mp2ToMp2Ex rather than HdToMp2Ext, so the zero words are filled in at one place for
// both names.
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
  return Mp2ToMp2Ex(source, outputPath, optionWord, outputPreset, audioMode, level, rateControl,
                    videoBitRate, audioKbps, pulldownMode, intraDcPrecision, gopLength,
                    anchorDistance, encoderPreset, sourcePictureFormat, sourceFieldMode,
                    targetPictureFormat, targetFieldMode, stillPath, stillFlags, muxFactor, pmtPid,
                    pcrPid, videoPid, audioPid, decodeWorkers, encodeWorkers, runsFactor, callback,
                    context);
}

// The longest chain: HdToMp2Ex, Mp2ToMp2Ex, Mp2ToMp2Ext, then the job. The fifth word is dropped
// here, so its value has no effect.
MP2_EXPORT int32_t HdToMp2(const void* source, const char* outputPath, int32_t rateControl,
                           int32_t videoBitRate, int32_t /*unused*/, int32_t targetFieldMode,
                           int32_t audioKbps, HostCallback callback, void* context) {
  return CallExFromHdToMp2(HdToMp2Ex, source, outputPath, rateControl, videoBitRate,
                           targetFieldMode, audioKbps, callback, context);
}

// Maps 23 positional words onto the 30-word form: a0 and a1 are source and outputPath, a2 the
// output preset, a4 to a6 rateControl, videoBitRate and audioKbps, a7 to a10 picture format and
// field mode of the source and then of the target, a11 the still path, a21 and a22 the callback
// and its context. The other words that are read get translated first.
MP2_EXPORT int32_t Mp2ToMp2(const void* a0, const char* a1, int32_t a2, int32_t /*a3*/, int32_t a4,
                            int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                            const char* a11, int32_t a12, int32_t a13, int32_t a14, int32_t /*a15*/,
                            int32_t /*a16*/, int32_t a17, int32_t a18, int32_t a19, int32_t a20,
                            HostCallback a21, void* a22) {
  // Any nonzero a14 picks AudioMode 5 instead of 1, the mode for which the rules before the probe
  // set the PCM split.
  int32_t audioMode = a14 != 0 ? kAudioLayer2Split : kAudioLayer2;
  // Two yes/no words become bits 0 and 1: a12 = 5 with a13 = 0 gives 1, a12 = 0 with a13 = 1 gives
  // 2, both nonzero give 3.
  int32_t stillFlags = (a12 != 0 ? 1 : 0) | (a13 != 0 ? 2 : 0);
  // A PID word of 0 means not given and is replaced here; other values pass as they are. HdToMp2
  // sends its PID words down as 0 instead.
  int32_t pmtPid = a17 != 0 ? a17 : 63;
  // Settled before pcrPid, which falls back on it.
  int32_t videoPid = a19 != 0 ? a19 : 48;
  // Without a PID of its own the PCR uses the video PID, also when the caller chose that one: a18
  // = 0 gives 48 for a19 = 0 and 100 for a19 = 100.
  int32_t pcrPid = a18 != 0 ? a18 : videoPid;
  int32_t audioPid = a20 != 0 ? a20 : 49;
  // Worker words of 256 ask for automatic sizing. RunMp2Job lowers an automatic plan to 0 where
  // the module has no parallel stage but refuses an explicit count, so a fixed number here could
  // make the call fail.
  return Mp2ToMp2Ex(a0, a1, 0, a2, audioMode, 0, a4, a5, a6, 0, 0, 0, -1, -1, a7, a8, a9, a10, a11,
                    stillFlags, 0, pmtPid, pcrPid, videoPid, audioPid, kAutomaticWorkers,
                    kAutomaticWorkers, kAutomaticWorkers, a21, a22);
}
