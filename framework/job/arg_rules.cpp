/*
 * Settles the entry arguments in two steps around the probe. The first expands the presets and
 * picks the audio mode before decoding is requested; the second, knowing the decoded channels and
 * the job settings, merges the two sets of values. In the arguments 0 or, for some, -1 means not
 * given, and the second step relies on the first having left those marks.
 */
#include "job/arg_rules.h"

// Words 10 to 17 mean the same as 0 to 7: 13 gives 3. Others, such as 8, 18 or -1, give 0.
int32_t ResizeModeIndex(int32_t word) {
  int32_t index = word >= 10 ? word - 10 : word;
  return index >= 0 && index <= 7 ? index : 0;
}

void ApplyPreProbeRules(Mp2EntryArgs& a, int32_t* pcmSplit,
                        const std::function<void(int32_t)>& requestDecodeFormat) {
  // These presets discard the caller's own values by setting them to the not-given marks, so the
  // job settings apply later.
  if (a.outputPreset >= 3 && a.outputPreset <= 8) {
    a.level = a.rateControl = a.videoBitRate = a.audioKbps = 0;
    a.pulldownMode = a.intraDcPrecision = a.gopLength = 0;
    a.anchorDistance = a.encoderPreset = -1;
    a.sourcePictureFormat = a.sourceFieldMode = 0;
    a.targetPictureFormat = a.targetFieldMode = 0;
    a.pmtPid = a.pcrPid = a.videoPid = a.audioPid = 0;
    // Presets 6 to 8 are 3 to 5 with four-channel audio: 7 becomes 4.
    if (a.outputPreset >= 6) {
      a.audioMode = kAudioFourChannelMpeg;
      a.outputPreset -= 3;
    } else {
      a.audioMode = kAudioLayer2;
    }
  } else if (a.audioMode == 0) {
    a.audioMode = kAudioLayer2;
  }
  *pcmSplit = 0;
  if (a.audioMode == kAudioLayer2Split) {
    *pcmSplit = 1;
    a.audioMode = kAudioLayer2;
  }
  // The callback must see the surround mode, so the change to stereo comes after it.
  if (requestDecodeFormat) requestDecodeFormat(a.audioMode);
  if (a.audioMode == kAudioAc3Surround) a.audioMode = kAudioAc3Stereo;
}

void ApplyPostProbeRules(Mp2EntryArgs& a, Mp2JobSettings& s, const DecodedChannels& channels) {
  using W = Mp2JobSettings;
  if (a.audioMode == kAudioFourChannelMpeg) {
    // Without a channel count, four-channel audio is not assumed and Layer II is used.
    if (!channels.count || channels.count() <= 2) a.audioMode = kAudioLayer2;
  } else if (a.audioMode == kAudioNone) {
    if (channels.clear) channels.clear();
  } else if (a.audioMode == kAudioLayer1 || a.audioMode == kAudioLayer3) {
    s[W::kAudioLayer] = a.audioMode == kAudioLayer1 ? 3 : 1;
    a.audioMode = kAudioLayer2;
  }
  // The order must match the four consecutive settings from kPmtPid on. A given PID overwrites the
  // setting, a zero takes it, and both end up equal.
  int32_t* pids[4] = {&a.pmtPid, &a.pcrPid, &a.videoPid, &a.audioPid};
  for (int i = 0; i < 4; ++i) {
    if (*pids[i] == 0) *pids[i] = s[W::kPmtPid + i];
    s[W::kPmtPid + i] = *pids[i];
  }
  s[W::kSeparatePcr] = 1;
  s[W::kMuxFactor] = a.muxFactor;
  if (a.intraDcPrecision != 0) s[W::kIntraDcPrecision] = a.intraDcPrecision;
  if (a.gopLength != 0) s[W::kGopLength] = a.gopLength;
  // Here 0 is a real value, so -1 marks the argument as not given.
  if (a.anchorDistance != -1) s[W::kAnchorDistance] = a.anchorDistance;
  if (a.encoderPreset != -1) s[W::kEncoderPreset] = a.encoderPreset;
  if (a.outputPreset == kPresetAsSource) {
    a.outputPreset = s[W::kContainer] == kContainerTransportStream ? kPresetTransportStream
                                                                   : kPresetProgramStream;
  }
}
