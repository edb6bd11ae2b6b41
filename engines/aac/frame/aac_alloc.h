#pragma once
// The process-wide allocation table. Everything the library allocates goes
// through it; the raising forms are for code below an entry point.
#include <cstddef>

#include "aac/aaccodec.h"

extern aac_malloc_func_table aac_malloc_funcs;

// The C runtime's routines.
aac_malloc_func_table aac_default_malloc_funcs();

// Raise AAC_ERR_NO_MEMORY instead of returning null.
void* aac_malloc_or_raise(size_t bytes);
void* aac_calloc_or_raise(size_t count, size_t size);
inline void aac_free(void* block) { aac_malloc_funcs.free_fn(block); }

// True for an allocator made by aac_frame_alloc_create, whose buffer size
// the library may trust.
bool aac_is_library_frame_alloc(const aac_frame_alloc* alloc);
