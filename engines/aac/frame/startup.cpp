/*
 * Builds the library's routine tables in a pending copy and publishes them together at the end.
 * Attach seeds the copy from the live tables, passes it through the handlers in order and copies
 * it back only after the last one succeeds. Detach walks the handlers in reverse over a local copy
 * that is then dropped, so nothing written to it reaches the live tables.
 */
#include "frame/startup.h"

#include "dsp/transform_tables.h"
#include "dsp/window_tables.h"
#include "frame/aac_alloc.h"
#include "frame/cpu_level.h"

const aac_startup_handler aac_startup_handlers[kAacStartupHandlers] = {
    aac_startup_noop, aac_install_default_allocators, aac_startup_noop, aac_select_kernels,
    aac_select_pcm_routines};

int aac_startup_noop(int, AacLoadState*) { return 1; }

int aac_install_default_allocators(int flag, AacLoadState* state) {
  if (flag) state->allocators = aac_default_malloc_funcs();
  return 1;
}

int aac_select_kernels(int flag, AacLoadState* state) {
  if (flag) {
    aacTransformInit(state->tableLevel, &state->transforms);
    aacVectorInit(state->tableLevel, &state->vectors);
    aacWarmTransformTables();
    aacWindowTables();
  }
  return 1;
}

int aac_select_pcm_routines(int flag, AacLoadState* state) {
  if (flag) aacPcmInit(state->tableLevel, &state->pcm);
  return 1;
}

int aac_library_attach(int aacLevel, plat::CpuLevel tableLevel, const aac_startup_handler* handlers,
                       int count) {
  if (aacLevel < kAacLevelSse2) return 0;
  // Seeding from the live tables means that a table no handler writes is copied back unchanged.
  AacLoadState state{tableLevel, aac_malloc_funcs, aac_transforms, aac_vectors, aac_pcm};
  for (int i = 0; i < count; ++i)
    if (!handlers[i](1, &state)) return 0;
  aac_malloc_funcs = state.allocators;
  aac_transforms = state.transforms;
  aac_vectors = state.vectors;
  aac_pcm = state.pcm;
  return 1;
}

void aac_library_detach(const aac_startup_handler* handlers, int count) {
  AacLoadState state{plat::CpuLevel::Plain, aac_malloc_funcs, aac_transforms, aac_vectors, aac_pcm};
  for (int i = count - 1; i >= 0; --i) handlers[i](0, &state);
}
