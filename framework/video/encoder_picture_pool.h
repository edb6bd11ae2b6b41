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

// The encoders hold whole runs of pictures, so most takes find nothing
// given back: the stock touched ahead is what keeps the faults off the
// workers. Each block is a mapping of its own, which goes back to the
// system as soon as it is freed; so that the blocks the encoders give back
// while the stage still converts are taken again rather than unmapped and
// faulted in anew, the bound is far above what a job has waiting (a block
// waits only while the encoders give back faster than the stage takes, so
// keeping them raises no peak), and once the stage has ended the helper
// unmaps them and every later one beside the encoders still at work.
constexpr uint32_t kEncoderPoolStock = 8;
constexpr uint32_t kEncoderPoolKept = 4096;

// kept bounds the blocks given back that wait for a take (the largest any
// open asked while the pool stays open).
void OpenEncoderPicturePool(uint32_t kept = kEncoderPoolKept);
// At the last close frees the blocks kept; records given back after it are
// freed at once.
void CloseEncoderPicturePool();

// A planar record of the encoder's plane sizes (contents undefined); 1, or
// 0 after SetErrorNoMemory with nothing allocated.
int32_t TakeEncoderPicture(VideoPicture** out);

// The stage that takes the pictures has ended: the blocks waiting and those
// given back from now on are unmapped by the pool's helper. A later take is
// served as before.
void EndEncoderPictureTakes();

// Blocks given back that wait for a take.
uint32_t EncoderPicturePoolReady();
