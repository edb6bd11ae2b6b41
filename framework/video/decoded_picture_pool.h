#pragma once
// Records for the pictures the MPEG video decoders copy out: the three planes
// in one block. A block comes from those the job's pictures gave back, or
// from a small stock a helper thread has touched page by page ahead of time,
// so that a decoder thread does not itself take the first-touch faults of
// fresh memory (a quarter of its time otherwise). FreeVideoPicture gives a
// pool record back.
#include <cstdint>

#include "video/video_picture.h"

constexpr uint32_t kDecodedPoolStock = 8;
constexpr uint32_t kDecodedPoolKept = 32;

// Starts the helper for a decoder that starts; each open is matched by a
// close. Without an open, records are made and freed as plain ones are.
// kept bounds the blocks given back that wait for a take (at least the
// stock; the largest any open asked while the pool stays open): decoders
// that a slower reader often holds back would otherwise keep that many
// idle blocks resident.
void OpenDecodedPicturePool(uint32_t kept = kDecodedPoolKept);
// Stops the helper and frees the blocks kept; records given back after the
// last close are freed at once.
void CloseDecodedPicturePool();

// A planar record with planes of the given sizes (contents undefined); 1, or
// 0 after SetErrorNoMemory with nothing allocated.
int32_t TakeDecodedPicture(VideoPicture** out, uint32_t lumaBytes, uint32_t chromaBytes);

// Blocks kept ready (touched ahead or given back) and the most kept.
uint32_t DecodedPicturePoolReady();
