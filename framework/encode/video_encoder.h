#pragma once
// The sequential MPEG video encoder of a job: its parameter record from the
// output description, its picture source (the picture stage) and the pull
// through which the multiplexer takes one coded picture at a time.
#include <atomic>
#include <cstdint>

#include "settings/output_stream_params.h"
#include "video/encoder/core/mve.h"
#include "video/video_picture.h"

// The extension nodes of an encoder's record; they must live as long as the
// record is read (mve_initialize copies them).
struct MpegVideoNodes {
  mve_mpeg2_ext mpeg2{};
  mve_vbr_ext rate{};
  mve_pulldown_ext pulldown{};
  mve_display_ext display{};
  mve_splice_ext splice{};
  mve_lent_source_ext lent{};
};

// What sets one run of whole groups apart from the whole stream: its
// pictures' numbers start at firstPicture, and the buffer occupancy is
// carried over from the run before.
struct MpegVideoRun {
  int32_t firstPicture = 0;
  bool firstRun = true;
  // Set, the encoder reads the source's pictures in place (the lent-source
  // node) instead of copying them through the record's source.
  mve_lend_fn lend = nullptr;
  mve_give_back_fn giveBack = nullptr;
};

// trial: only the MPEG-2 node (the encoder is made to learn its geometry).
// A run (null: the whole stream) takes its time-code start, and either the
// rate-control node without its byte budgets or the splice node.
void BuildMpegVideoParams(const mp2::OutputStreamParams& out, mve_params& params,
                          MpegVideoNodes& nodes, mve_source_fn source, bool trial,
                          const MpegVideoRun* run = nullptr);
// The MPEG-2 decoder buffer of a level, in bytes.
int32_t VbvBytesByLevel(int32_t level);
// The buffer level in bits at which a run starts and ends.
int32_t RunBufferTarget(const mp2::OutputStreamParams& out);
// A refused or failed set-up records -24 and sends the engine's reason; the
// instance is then already freed. Null on failure.
mve_instance* CreateMpegVideoEncoder(const mp2::OutputStreamParams& out, mve_source_fn source,
                                     bool trial, const MpegVideoRun* run = nullptr);
// The trial instance of the GOP-parallel start: it tells the encoder's
// picture geometry. Null on failure (the result recorded).
mve_instance* TryMpegVideoEncoder(const mp2::OutputStreamParams& out);
EncoderPictureHead EncoderPictureHeadOf(const mve_instance* instance);

// The encoder's picture source: the next picture of the picture stage,
// with its camera words attached. 1, or 0 at the end of the pictures.
int32_t MpegVideoInputCallback(mve_instance* instance, mve_planes* planes);
// Copies a picture's three planes at the encoder's plane sizes.
void CopyToEncoderPlanes(const VideoPicture* picture, uint8_t* y, uint8_t* cb, uint8_t* cr);

// VBV underflows and overflows the encoder reported in this job. They are
// reported as texts and counted; the encoding goes on.
extern std::atomic<uint32_t> gVbvEvents;
// Sends the texts of the encoder's VBV flags and clears them.
void ReportVbvFlags(mve_instance* instance);
