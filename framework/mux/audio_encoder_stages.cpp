/*
 * Fills the stage table with the audio encoder's start and stop steps and the step that turns the
 * job's audio off. A start sets the bit rate first, then hands out the queue and done flag only if
 * the encoder came up. gMuxAudioCleared ties disableMuxAudio to either stop, which puts the switch
 * back.
 */
#include "mux/audio_encoder_stages.h"

#include "encode/ac3_encode_config.h"
#include "encode/ac3_encoder.h"
#include "encode/mpeg_audio_encoder.h"
#include "job/job_settings.h"
#include "job/settings_stages.h"
#include "probe/stream_format.h"
#include "probecommon/job_error.h"

namespace {
// The switch the run cleared, given back at its stop: a retried run builds
// its decode side from it again.
bool gMuxAudioCleared = false;
}  // namespace

void InstallAudioEncoderStages(Mp2JobStages& stages) {
  stages.startAc3Encoder = [](int32_t bitRate, AudioEncoderStart& start) {
    SetAc3BitRate(bitRate);
    const int32_t r = StartAc3Encoder();
    if (r != 1) return r;
    start.queue = gEncodedAudioQueue;
    start.done = &gAudioEncoderDone;
    return 1;
  };
  stages.stopAc3Encoder = [] {
    StopAc3Encoder();
    Mp2SettingsJob* job = InstalledSettingsJob();
    if (job != nullptr && gMuxAudioCleared) job->output.audioSwitch = 1;
    gMuxAudioCleared = false;
  };
  stages.startMpegAudioEncoder = [](int32_t bitRate, AudioEncoderStart& start) {
    SetMpegAudioBitRate(bitRate);
    // A nonzero gEncodeSampleRate takes precedence over the stream format's rate.
    const int32_t rate = gEncodeSampleRate.load() != 0
                             ? gEncodeSampleRate.load()
                             : static_cast<int32_t>(gEncodeStreamFormat.audio.samplesPerSec);
    const int32_t r = StartMpegAudioEncoder(gEncodeStreamFormat.audio.channels, rate);
    if (r != 1) return r;
    start.queue = gEncodedAudioQueue;
    start.done = &gAudioEncoderDone;
    return 1;
  };
  stages.stopMpegAudioEncoder = [] {
    StopMpegAudioEncoder();
    Mp2SettingsJob* job = InstalledSettingsJob();
    if (job != nullptr && gMuxAudioCleared) job->output.audioSwitch = 1;
    gMuxAudioCleared = false;
  };
  stages.disableMuxAudio = [] {
    Mp2SettingsJob* job = InstalledSettingsJob();
    // Leaving early when the switch is already 0 keeps the flag unset, so a later stop does not
    // turn on audio the job never had.
    if (job == nullptr || job->output.audioSwitch == 0) return;
    job->output.audioSwitch = 0;
    gMuxAudioCleared = true;
  };
}
