/*
 * Codes the end-of-slice flag as a terminate bin, touching no context state.
 */
#include "picture/picture_encoder.h"

void cabac_encode_end_of_slice(avce_picture_encoder* pe, int32_t flag) {
  cabac_encode_terminate(&pe->slice_writer, flag);
}
