#pragma once
// LPCM sources: no codec, only checks, a byte swap and delivery. A program
// stream's accepted sub-stream carries bare samples of a fixed format; a
// transport stream's packets each start with their own header.
#include <cstdint>

#include "audio/lpcm_packets.h"

// The first header's codes, kept by the probe for the decoder.
extern LpcmReference gLpcmReference;

// By the reader's lpcmState: the header form (0 or -1) or the fixed form.
int32_t ProbeLpcmFormat();
int32_t ProbeLpcmHeader();
int32_t SetFixedLpcmFormat();

// Whether the probe found a format the decoders can deliver (16 bits, one
// or two channels at a known rate). A source without one is refused before
// the run starts, as nothing could size its queue or its frames.
bool LpcmFormatUsable();

// 1 or the job's stored result.
int32_t StartLpcmDecoder();
void StopLpcmDecoder();
