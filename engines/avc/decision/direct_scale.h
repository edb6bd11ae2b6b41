#pragma once
// The scale factors of temporal direct prediction: how far the co-located
// vector is stretched for each list-0 reference, from order counts.
#include <cstdint>

struct avce_ref_lists;

// Fills direct_scale of every active list-0 index of `lists` for a current
// picture (or field of an MBAFF frame) with order count `poc`; list 1 must
// hold its first entry.
void direct_scale_list(avce_ref_lists* lists, int32_t poc);
