#pragma once
// Code lengths of the CAVLC twin: what the Exp-Golomb codes of the
// macroblock layer take, in bits, by the closed rules of their structure.
#include <cstdint>

// ue(v): 2 floor(log2(v + 1)) + 1.
inline int32_t est_ue_bits(uint32_t v) { return 2 * (63 - __builtin_clzll(uint64_t(v) + 1)) + 1; }
// se(v): the ue length of its codeNum 2|v| - 1 or 2|v|, which is
// 2 x (significant bits of |v|) + 1 for every v but 0.
inline int32_t est_se_bits(int32_t v) {
  const uint32_t a = v < 0 ? uint32_t(-int64_t(v)) : uint32_t(v);
  return a == 0 ? 1 : 2 * (32 - __builtin_clz(a)) + 1;
}
