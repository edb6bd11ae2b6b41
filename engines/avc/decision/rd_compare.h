#pragma once
// The cost function of the macroblock decisions: a trial coding in the
// working record is charged its distortion (sum of squared differences of
// the reconstruction against the source) plus its exact bit count times
// lambda_mode, and kept when it costs no more than the best so far (the
// later of two equal trials wins).
#include <cstdint>

struct avce_picture_encoder;
struct avce_mb_trial;

// Copies the working record's span, its coefficients (when cbp is nonzero
// or the shape is intra 16x16, never for I_PCM) and the working
// reconstruction blocks into a trial buffer.
void md_save_trial(avce_picture_encoder* pe, avce_mb_trial* t);
// Compares the trial in the working record with the best: 1 when it is
// rejected, or accepted and saved into `best` (given); 0 when accepted with
// no buffer given (it stays in the working record).
int32_t md_rd_compare(avce_picture_encoder* pe, avce_mb_trial* best);
// The most luma distortion a trial coded now over the working chroma may
// have and still be kept by md_rd_compare (INT_MAX with no best yet, or
// with the test hook set, which wants every trial's cost).
int32_t md_luma_distortion_limit(avce_picture_encoder* pe);
// A pending trial known to lose (its distortion already over the limit)
// is dropped as md_rd_compare would reject it.
void md_drop_pending(avce_picture_encoder* pe);
// Around the second coding of one motion with the other transform size.
// The pending first coding, when it has no luma residual and would be the
// first trial kept (no best yet, no test hook), is saved into `best`
// uncounted and true is returned; otherwise it is compared as usual and
// false is returned. md_settle_deferred, after the second coding, counts
// the deferred one only when the second has luma residual: two codings of
// one motion without luma residual have the same reconstruction (the
// prediction) and the same syntax (the transform size is not sent), so
// they cost the same and the later one is kept, as md_rd_compare keeps it.
// So the second coding must be compared as it was coded: a caller that
// turns it into another macroblock type first (P_Skip) cannot defer.
bool md_defer_pending(avce_picture_encoder* pe, avce_mb_trial* best);
void md_settle_deferred(avce_picture_encoder* pe, avce_mb_trial* best);
// Test hook: called with every compared trial's cost and whether it was
// kept (it became the best).
extern void (*md_compare_hook)(const avce_picture_encoder* pe, int32_t cost, int32_t kept);
