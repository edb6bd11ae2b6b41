#pragma once
// Damage and additions for ffmpeg-made MP4/MOV clips in tests: words of the
// video track's tables, its avcC and the audio track's esds, and the
// camcorder's vendor boxes in front of the clip with its chunk offsets
// moved along. Each returns false when the clip lacks what it changes.
#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The big-endian word at byte at of the payload of the video track's box.
bool SetVideoWord(Bytes& clip, const char* box, size_t at, uint32_t value);
bool PatchVideoWord(Bytes& clip, const char* box, size_t at, int32_t delta);
// The second stsc entry starts at the first one's chunk.
bool RepeatFirstStscChunk(Bytes& clip);
bool ZeroVideoDeltas(Bytes& clip);
bool SetVideoTimescale(Bytes& clip, uint32_t timescale);
// The length prefix of the first NAL unit of the first video sample.
bool SetFirstNalLength(Bytes& clip, uint32_t length);
bool SetAvcLengthSize(Bytes& clip, int size);
// The ES descriptor claims more bytes than its box holds.
bool CutEsds(Bytes& clip);

// The clip behind the camcorder's 'free' box with pifo, sifo (previous file
// number) and satt (divided flag, positions, overlap); empty on failure.
Bytes WithCamcorderBoxes(const Bytes& clip, uint8_t divided, uint16_t horizontal, uint16_t vertical,
                         uint8_t overlap, uint16_t previousFile);

// The avc1 entry's height and its horizontal and vertical resolution
// (16.16).
bool SetVisualEntry(Bytes& clip, uint16_t height, uint32_t horizontal, uint32_t vertical);
