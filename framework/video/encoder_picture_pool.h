#pragma once
// Records for the encoder pictures the picture stage's workers convert: the
// encoder copies each picture's planes and frees it, so the stage takes the
// blocks again instead of faulting a fresh picture in for every one. The
// encoders hold whole runs, so many takes still find none given back: a
// helper thread keeps a small stock touched ahead, and the workers, which
// set the picture rate, do not take those first-touch faults themselves.
// Opened while a stage runs (each open matched by a close); without an
// open, records are made and freed as plain ones are.
#include <cstdint>

#include "video/video_picture.h"

// The encoders hold whole runs of pictures and give them back a run at a
// time, so most takes find nothing given back whatever the bound (64 kept
// reused about a third more blocks than 8 but held ≈130 MiB more at the
// peak for no measurable gain): the stock touched ahead is what keeps the
// faults off the workers.
constexpr uint32_t kEncoderPoolStock = 8;
constexpr uint32_t kEncoderPoolKept = 8;

// kept bounds the blocks given back that wait for a take (the largest any
// open asked while the pool stays open).
void OpenEncoderPicturePool(uint32_t kept = kEncoderPoolKept);
// At the last close frees the blocks kept; records given back after it are
// freed at once.
void CloseEncoderPicturePool();

// A planar record of the encoder's plane sizes (contents undefined); 1, or
// 0 after SetErrorNoMemory with nothing allocated.
int32_t TakeEncoderPicture(VideoPicture** out);

// Blocks given back that wait for a take.
uint32_t EncoderPicturePoolReady();
