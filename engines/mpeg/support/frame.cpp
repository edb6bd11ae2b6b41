// Extension chains, processor level and load-time set-up.
#include <cstring>

#include "plat/cpu.h"
#include "support/cpu_level.h"
#include "support/io_head.h"

int ext_chain_copy(const ext_node* first, const ext_slot* slots, int slot_count) {
  int copied = 0;
  // A chain that loops back on itself would never end; callers build short
  // chains, so stop after a generous number of nodes.
  int guard = 4096;
  for (const ext_node* n = first; n && guard-- > 0; n = n->next) {
    for (int i = 0; i < slot_count; ++i) {
      if (slots[i].tag == n->tag) {
        std::memcpy(slots[i].dest, n, slots[i].size);
        ++copied;
        break;
      }
    }
  }
  return copied;
}

static cpu_level from_plat(plat::CpuLevel l) {
  switch (l) {
    case plat::CpuLevel::Plain:
      return cpu_plain;
    case plat::CpuLevel::MMX:
      return cpu_mmx;
    case plat::CpuLevel::SSE:
      return cpu_sse;
    default:
      return cpu_sse2;
  }
}

cpu_level sys_cpu_level() {
  static const cpu_level level = from_plat(plat::cpuLevel());
  return level;
}

int sys_available_levels(cpu_level out[4]) {
  plat::CpuLevel levels[5];
  int n = plat::availableCpuLevels(levels);
  int k = 0;
  for (int i = 0; i < n && k < 4; ++i) {
    cpu_level l = from_plat(levels[i]);
    if (k == 0 || out[k - 1] != l) out[k++] = l;
  }
  return k;
}

engine_load_hook::engine_load_hook(void (*init)(cpu_level)) { init(sys_cpu_level()); }
