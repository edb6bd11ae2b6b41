// The PCM exports: each checks its arguments and calls one entry of the
// routine table. An index outside the table or a range outside the planes
// would call or write whatever lies beyond, so such calls do nothing.
#include "aac/aaccodec.h"
#include "pcm/pcm_routines.h"

namespace {

bool formatOk(int32_t format) { return format >= 0 && format < kAacPcmFormats; }
bool channelsOk(int32_t channels) { return channels >= 1 && channels <= kAacPcmMaxChannels; }
bool rangeOk(int32_t start, int32_t end) {
  return start >= 0 && start <= end && end <= AAC_FRAME_SAMPLES;
}

}  // namespace

extern "C" {

AAC_API void aac_convert_single_to_raw_range(const float* frame, void* raw, int32_t format,
                                             int32_t start, int32_t end) {
  if (frame && raw && formatOk(format) && rangeOk(start, end))
    aac_pcm.single_to_raw[format](frame, raw, start, end);
}

AAC_API void aac_convert_single_from_raw_range(float* frame, const void* raw, int32_t format,
                                               int32_t start, int32_t end) {
  if (frame && raw && formatOk(format) && rangeOk(start, end))
    aac_pcm.single_from_raw[format](frame, raw, start, end);
}

AAC_API void aac_convert_pair_to_raw_range(const float* frame, void* raw, int32_t format,
                                           int32_t start, int32_t end) {
  if (frame && raw && formatOk(format) && rangeOk(start, end))
    aac_pcm.pair_to_raw[format](frame, raw, start, end);
}

AAC_API void aac_convert_pair_from_raw_range(float* frame, const void* raw, int32_t format,
                                             int32_t start, int32_t end) {
  if (frame && raw && formatOk(format) && rangeOk(start, end))
    aac_pcm.pair_from_raw[format](frame, raw, start, end);
}

AAC_API void aac_convert_single_to_raw(const float* frame, void* raw, int32_t format) {
  aac_convert_single_to_raw_range(frame, raw, format, 0, AAC_FRAME_SAMPLES);
}

AAC_API void aac_convert_single_from_raw(float* frame, const void* raw, int32_t format) {
  aac_convert_single_from_raw_range(frame, raw, format, 0, AAC_FRAME_SAMPLES);
}

AAC_API void aac_convert_pair_to_raw(const float* frame, void* raw, int32_t format) {
  aac_convert_pair_to_raw_range(frame, raw, format, 0, AAC_FRAME_SAMPLES);
}

AAC_API void aac_convert_pair_from_raw(float* frame, const void* raw, int32_t format) {
  aac_convert_pair_from_raw_range(frame, raw, format, 0, AAC_FRAME_SAMPLES);
}

AAC_API void aac_downmix_3_2_to_pair_raw_range(const float* frame, void* raw, int32_t format,
                                               int32_t start, int32_t end) {
  if (frame && raw && formatOk(format) && rangeOk(start, end))
    aac_pcm.downmix_to_raw[format](frame, raw, start, end);
}

AAC_API void aac_downmix_3_2_to_pair_raw(const float* frame, void* raw, int32_t format) {
  aac_downmix_3_2_to_pair_raw_range(frame, raw, format, 0, AAC_FRAME_SAMPLES);
}

AAC_API void aac_downmix_3_2_to_pair(const float* frame, float* output) {
  if (frame && output) aac_pcm.downmix_to_pair(frame, output);
}

AAC_API void aac_fade_in_channels(float* frame, int32_t channels) {
  if (frame && channelsOk(channels)) aac_pcm.fade_in[channels - 1](frame);
}

AAC_API void aac_fade_out_channels(float* frame, int32_t channels) {
  if (frame && channelsOk(channels)) aac_pcm.fade_out[channels - 1](frame);
}

AAC_API void aac_mute_channels_range(float* frame, int32_t channels, int32_t start, int32_t end) {
  if (frame && channelsOk(channels) && rangeOk(start, end))
    aac_pcm.mute[channels - 1](frame, start, end);
}

AAC_API void aac_mute_channels(float* frame, int32_t channels) {
  aac_mute_channels_range(frame, channels, 0, AAC_FRAME_SAMPLES);
}

}  // extern "C"
