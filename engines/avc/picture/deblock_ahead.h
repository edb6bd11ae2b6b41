#pragma once
// The deblocking filter run on the reconstruction in pieces. A lender that
// waits for a helper's slice filters the slices above it meanwhile: they
// are final, and nothing coded later reads their unfiltered samples (a
// slice predicts only from its own macroblocks), so the body's tail, which
// its successor waits for, filters only what is left.
#include <cstdint>

struct avce_picture_encoder;

// A coding pass starts: nothing of it is filtered yet.
void avce_deblock_pass_start(avce_picture_encoder* pe);
// Filters the macroblocks up to `end` (all final) not yet done, when the
// picture is filtered at all and the filter's state could be had; true
// when it did.
bool avce_deblock_ahead(avce_picture_encoder* pe, int32_t end);
// Whether the picture is filtered and some of [done, end) is left.
bool avce_deblock_ahead_left(const avce_picture_encoder* pe, int32_t end);
// The tail: with `filter`, the rest of a picture that is filtered; the
// state is freed either way.
void avce_deblock_rest(avce_picture_encoder* pe, bool filter);
