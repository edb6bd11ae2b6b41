#pragma once
// The zero-vector inter prediction of a macroblock as a decoder forms it:
// whole samples of the listed references (for 4:2:0 chroma of a field the
// quarter-sample shift toward a reference field of the other parity),
// weighted as the slice's weights say.
#include <cstdint>

struct avce_picture_encoder;
struct avce_ref_picture;

namespace avce_test {

// uses[l]: list l predicts, from reference index idx[l] (ref[l] its
// store), displaced by mv[l] (quarter samples, multiples of 8 so that
// chroma stays on whole samples; edges clamped). Y, Cb, Cr go to dst with
// the given strides.
void whole_sample_prediction(const avce_picture_encoder* pe, int32_t addr, bool field_mb,
                             const bool uses[2], const int32_t idx[2],
                             const avce_ref_picture* const ref[2], uint8_t* const dst[3],
                             const int32_t dst_stride[3], const int32_t (*mv)[2] = nullptr);

}  // namespace avce_test
