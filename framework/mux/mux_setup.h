#pragma once
// The end of the encode side: one multiplexer over the sequential video
// encoder and the multiplexer's own MPEG audio encoders, its thread that
// writes the output file, and the transport-stream tables and patches.
#include <cstdint>

#include "job/job_stages.h"
#include "mux/psi_tables.h"
#include "probecommon/segmented_file.h"
#include "settings/output_stream_params.h"
#include "video/picture_stage.h"

struct mve_instance;
struct mae_instance;
struct mxe_instance;
struct VideoEsSource;
struct MpegAudioEsSource;
struct Ac3EsSource;

// What one multiplexer run holds; cleared before a set-up and after the
// thread's end.
class AudioLookAhead;

struct MuxStreamSources {
  mve_instance* videoEncoder = nullptr;
  mae_instance* audioEncoder = nullptr;
  mae_instance* secondAudioEncoder = nullptr;
  // The audio encoders coded ahead of the multiplexer's pulls (each owned).
  AudioLookAhead* audioAhead = nullptr;
  AudioLookAhead* secondAudioAhead = nullptr;
  VideoEsSource* videoEs = nullptr;
  MpegAudioEsSource* mpegAudioEs = nullptr;
  Ac3EsSource* ac3Es = nullptr;
  mxe_instance* multiplexer = nullptr;
  PsiTableBlock* pat = nullptr;
  PsiTableBlock* pmt = nullptr;
  PcrTimeRecord* pcr = nullptr;
  SegmentedFile* output = nullptr;
  MuxStreamTable table;
};
extern MuxStreamSources gMuxSources;

// The sequential set-up: the video encoder and its picture stage, the
// output file, the audio encoders, the stream table and the multiplexer,
// then the multiplexer thread. 1, or the first recorded failure after
// everything made is freed again.
int32_t RunSequentialEncode(const mp2::OutputStreamParams& out,
                            const EncodeInputDescriptor& descriptor,
                            const PictureStageConfig& pictures);
// The GOP-parallel set-up: the encoder's pool with its picture stage, then
// the multiplexer over the pool's coded pictures. Same result rule.
int32_t RunGopParallelEncode(const mp2::OutputStreamParams& out,
                             const EncodeInputDescriptor& descriptor,
                             const PictureStageConfig& pictures, int32_t workers,
                             int32_t runsFactor);
// Waits for the multiplexer thread (which has ended the job) and joins it.
void JoinMuxThread();
// For tests: called by the GOP-parallel set-up after the encoders' pool
// has started and before the multiplexer is set up (null: none).
void SetGopEncodeStartedHook(void (*hook)());

// The multiplexer's video buffer for the sequential encoder's stream.
int32_t VideoBufferBytes(const mp2::OutputStreamParams& out, int32_t bitRate);
// The same for video taken over as it is, by its profile_and_level.
int32_t VideoEsBufferBytes(const mp2::OutputStreamParams& out, uint8_t profileLevel,
                           int32_t bitRate);
// The transport-stream rate the set-up asks for: the streams' sum scaled by
// the factor in thousandths; 0 (the factor 0 of the shorter entry points)
// leaves the rate to the multiplexer.
int32_t RequestedMuxRate(const MuxStreamTable& table, int32_t factor);
