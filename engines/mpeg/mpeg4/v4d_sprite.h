#pragma once
// Static sprites: the sprite picture of a VOL and the S-VOPs warped from it.
#include "mpeg4/v4d_state.h"

// After a VOL with a static sprite: the sprite picture, its data decoded
// from the VOP that follows (low-latency sprites stay empty).
void v4d_decode_initial_sprite(v4d_state* st);
// The low-latency pieces in an S-VOP header, up to a pause or the stop.
void v4d_read_sprite_pieces(v4d_state* st, const v4c_picture* pic);
// An S-VOP of a static-sprite VOL, warped from the sprite by its trajectory.
void v4d_warp_static(v4d_state* st, v4c_picture* pic);
