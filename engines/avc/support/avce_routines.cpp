// Fills the engine's routine table by processor level.
#include "support/avce_routines.h"

void avce_select_routines(plat::CpuLevel level, avce_routines* t) {
  *t = avce_routines{};
  t->level = level;
}

const avce_routines& avce_rt() {
  static const avce_routines table = [] {
    avce_routines t;
    avce_select_routines(plat::cpuLevel(), &t);
    return t;
  }();
  return table;
}
