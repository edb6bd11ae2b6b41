#pragma once
// The inter-prediction kernels of the processor level, looked up once: the
// fetches and predictions run several times per partition trial, and the
// routine table's accessor is an out-of-line call.
#include "support/avce_routines.h"

inline const avce_mc_kernels& mc_kernels() {
  static const avce_mc_kernels& k = avce_rt().mc;
  return k;
}
