#include "frame/aac_alloc.h"

#include <cstdlib>

#include "frame/aac_error.h"

namespace {

constexpr aac_malloc_func_table kRuntime = {std::malloc, std::calloc, std::realloc, std::free};

}  // namespace

aac_malloc_func_table aac_default_malloc_funcs() { return kRuntime; }

// The C runtime's routines until the start-up or the caller installs others,
// so code linked without the module works too. Constant-initialised: the
// start-up may run before any dynamic initialiser.
constinit aac_malloc_func_table aac_malloc_funcs = kRuntime;

void* aac_malloc_or_raise(size_t bytes) {
  void* p = aac_malloc_funcs.malloc_fn(bytes);
  if (!p) aac_raise(AAC_ERR_NO_MEMORY);
  return p;
}

void* aac_calloc_or_raise(size_t count, size_t size) {
  void* p = aac_malloc_funcs.calloc_fn(count, size);
  if (!p) aac_raise(AAC_ERR_NO_MEMORY);
  return p;
}

extern "C" AAC_API void aac_set_malloc_func_table(const aac_malloc_func_table* table) {
  // A table without the routines the library calls would crash it later,
  // far from the cause.
  if (!table || !table->malloc_fn || !table->calloc_fn || !table->free_fn) return;
  aac_malloc_funcs = *table;
}
