#pragma once
// The checks of a completed PES packet of an H.264 source: start code,
// header length and PES_packet_length within the bytes held, the stamps
// unwrapped into the job's running count.
#include <cstdint>

#include "avcsource/avc_es_buffer.h"
#include "reader/reader_state.h"

// Fills headerLength, payloadLength, ptsDtsFlags, pts and dts (-1 absent).
// 1; -8 for a malformed header or a length that does not match; -7 with
// last when the packet is cut short. Nothing is read beyond used.
int32_t ParseAvcPes(AvcEsBuffer* buffer, bool last, StampUnwrapper& stamps);

// The offset of the NAL header byte behind the start code that begins the
// payload (00 00 01 or 00 00 00 01), or -1.
int32_t LeadingNalOffset(const uint8_t* payload, uint32_t length);
// Access unit delimiters (NAL 9) in the payload.
uint32_t CountDelimiters(const uint8_t* payload, uint32_t length);
