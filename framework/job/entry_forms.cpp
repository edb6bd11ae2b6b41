/*
 * Widens the exported argument lists step by step: 9 words become a 30-word call, 30 words a
 * 34-word call, and the 34 words an Mp2EntryArgs for the job. The next longer form arrives as a
 * function pointer, so each module passes its own export and the call runs through that. No word
 * is checked here, no state is kept, and the two forwarding functions return the called form's
 * result unchanged.
 */
#include "job/entry_forms.h"

// The parameter order must stay the export's word order. Long runs of neighbours are int32_t, so
// two swapped words would still compile. Pointers are stored as they are: what they point to must
// outlive the use of the record.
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
                            int32_t runsFactor, HostCallback callback, void* context) {
  // All 34 member defaults are overwritten below. A field added to the record but not here would
  // silently keep its default.
  Mp2EntryArgs a;
  a.source = source;
  a.outputPath = outputPath;
  a.optionWord = optionWord;
  a.outputPreset = outputPreset;
  a.audioMode = audioMode;
  a.level = level;
  a.rateControl = rateControl;
  a.videoBitRate = videoBitRate;
  a.audioKbps = audioKbps;
  a.pulldownMode = pulldownMode;
  a.intraDcPrecision = intraDcPrecision;
  a.gopLength = gopLength;
  a.anchorDistance = anchorDistance;
  a.encoderPreset = encoderPreset;
  a.sourcePictureFormat = sourcePictureFormat;
  a.sourceFieldMode = sourceFieldMode;
  a.targetPictureFormat = targetPictureFormat;
  a.targetFieldMode = targetFieldMode;
  a.resizeMode = resizeMode;
  a.reserved19 = reserved19;
  a.reserved20 = reserved20;
  a.reserved21 = reserved21;
  a.stillPath = stillPath;
  a.stillFlags = stillFlags;
  a.muxFactor = muxFactor;
  a.pmtPid = pmtPid;
  a.pcrPid = pcrPid;
  a.videoPid = videoPid;
  a.audioPid = audioPid;
  a.decodeWorkers = decodeWorkers;
  a.encodeWorkers = encodeWorkers;
  a.runsFactor = runsFactor;
  a.callback = callback;
  a.context = context;
  return a;
}

int32_t CallExtFromEx(Mp2ExtFunction ext, const void* source, const char* outputPath,
                      int32_t optionWord, int32_t outputPreset, int32_t audioMode, int32_t level,
                      int32_t rateControl, int32_t videoBitRate, int32_t audioKbps,
                      int32_t pulldownMode, int32_t intraDcPrecision, int32_t gopLength,
                      int32_t anchorDistance, int32_t encoderPreset, int32_t sourcePictureFormat,
                      int32_t sourceFieldMode, int32_t targetPictureFormat, int32_t targetFieldMode,
                      const char* stillPath, int32_t stillFlags, int32_t muxFactor, int32_t pmtPid,
                      int32_t pcrPid, int32_t videoPid, int32_t audioPid, int32_t decodeWorkers,
                      int32_t encodeWorkers, int32_t runsFactor, HostCallback callback,
                      void* context) {
  // The four zeros fill resizeMode and the three reserved words, which moves stillPath from word
  // 18 to word 22. With one zero too few it would meet an int32_t parameter and not compile.
  return ext(source, outputPath, optionWord, outputPreset, audioMode, level, rateControl,
             videoBitRate, audioKbps, pulldownMode, intraDcPrecision, gopLength, anchorDistance,
             encoderPreset, sourcePictureFormat, sourceFieldMode, targetPictureFormat,
             targetFieldMode, 0, 0, 0, 0, stillPath, stillFlags, muxFactor, pmtPid, pcrPid,
             videoPid, audioPid, decodeWorkers, encodeWorkers, runsFactor, callback, context);
}

// The -1 words ask for automatic anchorDistance and encoderPreset, which 0 would not do.
// targetFieldMode comes before audioKbps in this list but goes to word 17, audioKbps to word 8.
int32_t CallExFromHdToMp2(Mp2ExFunction ex, const void* source, const char* outputPath,
                          int32_t rateControl, int32_t videoBitRate, int32_t targetFieldMode,
                          int32_t audioKbps, HostCallback callback, void* context) {
  // Program stream, Layer II audio, sequential decoding and encoding.
  return ex(source, outputPath, 0, kPresetProgramStream, kAudioLayer2, 0, rateControl, videoBitRate,
            audioKbps, 0, 0, 0, -1, -1, 0, 0, 0, targetFieldMode, nullptr, 0, 0, 0, 0, 0, 0, 0, 0,
            0, callback, context);
}
