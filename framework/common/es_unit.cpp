/*
 * Creates, grows and releases the reference-counted units that own a malloc-family buffer. A unit
 * starts unshared with one reference, and release takes the lock only once shared is set.
 */
#include "common/es_unit.h"

#include <cstdlib>
#include <new>

#include "probecommon/job_error.h"

plat::CriticalSection& EsUnitLock() {
  static plat::CriticalSection lock;
  return lock;
}

int32_t CreateEmptyEsUnit(EsUnit** unit) {
  *unit = new (std::nothrow) EsUnit;
  return *unit != nullptr ? 1 : SetErrorNoMemory();
}

int32_t CreateEsUnit(EsUnit** unit, const EsUnit* templateUnit) {
  *unit = new (std::nothrow) EsUnit(*templateUnit);
  if (*unit == nullptr) return SetErrorNoMemory();
  EsUnit* u = *unit;
  // The struct copy brought over the template's buffer pointer; keeping it would free the same
  // memory twice.
  u->data = nullptr;
  u->capacity = 0;
  u->used = 0;
  u->refCount = 1;
  u->shared = 0;
  u->info = PictureInfo{};
  return 1;
}

namespace {
void FreeEsUnit(EsUnit* unit) {
  free(unit->data);
  delete unit;
}
}  // namespace

void ReleaseEsUnit(EsUnit* unit) {
  if (unit == nullptr) return;
  if (unit->shared == 0) {
    FreeEsUnit(unit);
    return;
  }
  bool last;
  {
    plat::Guard<plat::CriticalSection> guard(EsUnitLock());
    // Decided under the lock, so exactly one holder sees the last reference; the freeing itself
    // happens outside.
    last = unit->refCount <= 1;
    if (!last) --unit->refCount;
  }
  if (last) FreeEsUnit(unit);
}

int32_t GrowEsUnit(EsUnit* unit, uint32_t n, uint32_t step) {
  uint64_t need = uint64_t(unit->used) + n;
  if (need <= unit->capacity) return 1;
  // Rounds n up to whole steps: 70000 with step 65536 adds 131072.
  uint64_t grown = uint64_t(unit->capacity) + (uint64_t(n) + step - 1) / step * step;
  if (grown > UINT32_MAX) return SetErrorNoMemory();
  void* data = realloc(unit->data, grown);
  // The failed realloc leaves the old buffer valid and still owned by the unit.
  if (data == nullptr) return SetErrorNoMemory();
  unit->data = static_cast<uint8_t*>(data);
  unit->capacity = static_cast<uint32_t>(grown);
  return 1;
}
