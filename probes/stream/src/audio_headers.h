// Recognition and frame sizes of MPEG audio, ADTS and AC-3 headers.
#pragma once

#include <cstdint>

namespace sp {

// Bit rate in kbit/s by ID (1 MPEG-1, 0 lower rates), layer code (3 Layer I,
// 2 Layer II, 1 Layer III) and bitrate_index 1..14; 0 otherwise.
int MpaBitrate(int id, int layer_code, int index);
// Sampling rate in Hz by ID and sampling_frequency 0..2; 0 otherwise.
int MpaSampleRate(int id, int sf);

// 0xFF, second byte >= 0xF0, layer code not 0, bitrate index 1..14,
// sampling frequency not 3. Needs 3 bytes.
bool IsMpaHeader(const uint8_t* p);
// Frame length without padding (Layer I rounded down to a multiple of 4).
uint32_t MpaFrameLength(const uint8_t* p);
// Equal in the first three bytes except protection_bit and padding_bit.
bool MpaHeadersAgree(const uint8_t* a, const uint8_t* b);

// 0xFF, high nibble 0xF with layer 00, profile not 3, sampling index <= 11.
bool IsAdtsHeader(const uint8_t* p);
uint32_t AdtsFrameLength(const uint8_t* p);  // needs 6 bytes
// Equal in the first three bytes and the top two bits of the fourth.
bool AdtsHeadersAgree(const uint8_t* a, const uint8_t* b);

// Frame size in bytes from byte 4 of an AC-3 frame (fscod, frmsizecod); 0
// when the code is not valid.
uint32_t Ac3FrameSize(uint8_t byte4);

}  // namespace sp
