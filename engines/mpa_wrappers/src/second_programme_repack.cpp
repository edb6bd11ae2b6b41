/*
 * Parses a multichannel Layer II frame and, if its extension holds a second stereo programme,
 * writes that programme's fields behind a new plain stereo header. The coded values are carried
 * over without being decoded, so nothing is quantised again. The parsed frame is freed on both
 * outcomes.
 */
#include "second_programme_repack.h"

#include "layer2_body_writer.h"

int32_t RepackSecondProgramme(const uint8_t* frame, uint32_t length, uint8_t* buffer,
                              uint32_t room) {
  sp::Layer2McFrame* f = sp::ParseLayer2McFrame(frame, length);
  if (f == nullptr) return 0;
  const bool form = f->extension_channels == 2 &&
                    (f->configuration == 5 || f->configuration == 6) &&
                    f->mc_header[sp::kMcSurround] == 3;
  int32_t bytes = 0;
  if (form) {
    const uint8_t* h = f->header;
    BoundedBitWriter w{buffer, room, 0};
    BitWriterPutBounded(&w, 0xFFF, 12);
    BitWriterPutBounded(&w, 1, 1);
    BitWriterPutBounded(&w, 2, 2);
    BitWriterPutBounded(&w, 1, 1);  // no error check
    // Rate, sampling frequency and padding are copied, so the new header announces the source
    // frame's length although the fields may end earlier.
    BitWriterPutBounded(&w, h[sp::kL2BitrateIndex], 4);
    BitWriterPutBounded(&w, h[sp::kL2SamplingFrequency], 2);
    BitWriterPutBounded(&w, h[sp::kL2Padding], 1);
    BitWriterPutBounded(&w, 0, 1);  // private
    BitWriterPutBounded(&w, 0, 2);  // stereo
    BitWriterPutBounded(&w, 0, 2);
    BitWriterPutBounded(&w, 0, 1);
    BitWriterPutBounded(&w, h[sp::kL2Original], 1);
    BitWriterPutBounded(&w, h[sp::kL2Emphasis], 2);
    PutLayer2AllocationAndScfsi(&w, f->ext, 2, f->mc_sblimit, f->mc_nbal);
    PutLayer2ScalefactorsAndSamples(&w, f->ext, 2, f->mc_sblimit);
    bytes = static_cast<int32_t>((w.bits + 7) / 8);
    // A count beyond the room means that the frame was not written whole.
    if (static_cast<uint32_t>(bytes) > room) bytes = 0;
  }
  sp::FreeLayer2McFrame(f);
  return bytes;
}
