#pragma once
// One libavcodec H.264 decoder fed NAL by NAL: the units are gathered into
// one Annex B access unit, which is sent when the next one begins (a
// delimiter, a parameter set or SEI behind a slice, or a slice that starts
// a new picture) and at a flush. The decoder layer runs one of these; a
// layer that decodes two views runs one per view.
#include <cstdint>

#include "avcdecoder/avcd.h"

namespace avcd_lavc {

struct Stream;

// Where the decoded pictures go: the callback, with the decoder's user word
// and the view number in each record.
struct Sink {
  avcd_decoder* decoder;
  avcd_picture_out_fn out;
  int32_t view;
};

// Null when memory fails.
Stream* CreateStream();
void DestroyStream(Stream* stream);
// The threads libavcodec decodes with, taken when the first unit is sent.
void SetThreadCount(Stream* stream, int threads);

// A NAL unit that is not a slice.
void AddParameter(Stream* stream, const Sink& sink, const uint8_t* nal, uint32_t size);
// A slice of type 1 or 5; 0 for anything else.
int32_t AddSlice(Stream* stream, const Sink& sink, const uint8_t* nal, uint32_t size);
// Sends what is gathered, outputs every picture still held and readies the
// decoder for a new sequence.
void Flush(Stream* stream, const Sink& sink);
// Drops the gathered unit and the pictures held, outputting nothing; the
// context and its buffers stay for the next stream.
void Reset(Stream* stream);

}  // namespace avcd_lavc
