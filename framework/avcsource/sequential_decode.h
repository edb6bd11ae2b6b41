#pragma once
// The sequential decode thread of an H.264 source and the decode steps it
// shares with the GOP workers.
#include <cstdint>

#include "avcdecoder/avcd.h"
#include "avcsource/nal_source.h"

// Passes the first SPS, every SPS and subset SPS up to the first PPS, and
// that PPS. 0; 1 no SPS; 2 no PPS.
int32_t FeedAvcParameterSets(avcd_decoder* decoder, NalSource* source);
// Decodes every further NAL unit, then flushes the decoder.
void DecodeAvcNalUnits(avcd_decoder* decoder, NalSource* source);

// The access units of the unit queue through one decoder (with slice
// threads when set) into the output rings; runs until the units end or the
// job stops, then sets the decoders-done word. Without an SPS or a PPS
// before the slices it records -8.
void AvcSequentialDecodeThread();
