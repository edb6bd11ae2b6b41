#pragma once
// A macroblock's coefficient area copied for a trial kept or taken back:
// only the parts its coding sends, which are all that the entropy writers
// and the bit counts read of it. The rest of the destination keeps what it
// held.
#include <cstdint>

struct avce_coeffs;

// The DC counts and lists when the macroblock is intra 16x16 or sends
// chroma DC, the luma records of each 8x8 block the pattern sends (all 16
// AC records for intra 16x16 with luma AC), and the `chroma_records`
// chroma AC records (both planes) when it sends chroma AC.
void tq_copy_sent(avce_coeffs* dst, const avce_coeffs* src, bool intra16x16, int32_t cbp,
                  int32_t chroma_records);
