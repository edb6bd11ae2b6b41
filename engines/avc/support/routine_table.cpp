// The routine table of this process, filled once by its processor level.
// It has a file of its own so that a test program can link a table of its
// own in its place (one that counts the calls of a member, say) without
// touching the engine's code paths.
#include "support/avce_routines.h"

const avce_routines& avce_rt_load() {
  static const avce_routines table = [] {
    avce_routines t;
    avce_select_routines(plat::cpuLevel(), &t);
    return t;
  }();
  avce_rt_table.store(&table, std::memory_order_release);
  return table;
}
