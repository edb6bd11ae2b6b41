#pragma once
// The library's load-time set-up: the level check and the five start-up
// handlers. The handlers fill a pending state, which becomes the library's
// only when every one of them succeeds, so a refused load installs nothing.
#include "aac/aaccodec.h"
#include "dsp/kernels.h"
#include "pcm/pcm_routines.h"
#include "plat/cpu.h"

struct AacLoadState {
  plat::CpuLevel tableLevel;  // the level the routine tables follow
  aac_malloc_func_table allocators;
  aac_transform_kernels transforms;
  aac_vector_kernels vectors;
  aac_pcm_routines pcm;
};

// flag 1 at load, 0 at unload; non-zero answers success.
using aac_startup_handler = int (*)(int flag, AacLoadState* state);

constexpr int kAacStartupHandlers = 5;
extern const aac_startup_handler aac_startup_handlers[kAacStartupHandlers];

int aac_startup_noop(int flag, AacLoadState* state);
int aac_install_default_allocators(int flag, AacLoadState* state);
int aac_select_kernels(int flag, AacLoadState* state);
int aac_select_pcm_routines(int flag, AacLoadState* state);

// Refuses (0) below the SSE2 level `aacLevel` or when a handler answers 0;
// otherwise installs the handlers' work and answers 1. The tables follow
// `tableLevel`, which may be lower than the processor's for tests.
int aac_library_attach(int aacLevel, plat::CpuLevel tableLevel,
                       const aac_startup_handler* handlers = aac_startup_handlers,
                       int count = kAacStartupHandlers);
// The handlers from the last to the first with flag 0.
void aac_library_detach(const aac_startup_handler* handlers = aac_startup_handlers,
                        int count = kAacStartupHandlers);
