// SSE2 members of the block-matching kernels (motion/sad_sse2.h). The 2x2
// searches stay plain: a block of four samples gains nothing from wide
// registers.
#include "motion/match_kernels.h"
#include "motion/match_members.h"
#include "motion/sad_sse2.h"

void avce_match_kernels_sse2(avce_match_kernels* k) {
  avce_match_members<avce_sse2::Sse2Sad>::fill_full(k);
  avce_match_members<avce_sse2::Sse2Sad>::fill_subpel(k);
}
