/*
 * Tells a path from a group record by its first byte, then stores either a full path or a copied
 * group.
 */
#include "common/source_normalize.h"

#include <cstring>

int32_t NormalizeSourceSpec(const void* source, NormalizedSource* out) {
  if (source == nullptr) return 0;
  const char* path = static_cast<const char*>(source);
  if (path[0] == 0) {
    const SourceFileGroup* g = static_cast<const SourceFileGroup*>(source);
    if (g->count < 1 || g->count > kMaxSourceSegments) return 0;
    if (g->count > 1) {
      size_t head = offsetof(SourceFileGroup, items);
      // Only the pointers in use are copied: the fixed head plus count entries.
      memcpy(out->storage, g, head + g->count * sizeof(const char*));
      return 1;
    }
    path = g->items[0];
    if (path == nullptr) return 0;
  }
  return GetFullPathName(path, reinterpret_cast<char*>(out->storage), sizeof out->storage) != 0 ? 1
                                                                                                : 0;
}
