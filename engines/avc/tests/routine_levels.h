#pragma once
// The plain routine table and the table of every CPU level this machine
// runs, for the tests that hold each member against the plain one.
#include <vector>

#include "plat/cpu.h"
#include "support/avce_routines.h"

namespace avce_test {

struct RoutineLevels {
  avce_routines plain;
  std::vector<avce_routines> others;
  RoutineLevels() {
    avce_select_routines(plat::CpuLevel::Plain, &plain);
    plat::CpuLevel levels[5];
    const int n = plat::availableCpuLevels(levels);
    for (int i = 0; i < n; ++i) {
      avce_routines t;
      avce_select_routines(levels[i], &t);
      others.push_back(t);
    }
  }
};

}  // namespace avce_test
