/*
 * Searches the used entries in order and appends without looking for the key first, so when a key
 * is stored twice the earlier values keep being returned.
 */
#include "hotplug/padding_cache.h"

#include "hotplug/state.h"

namespace hotplug {

bool cache_lookup(UINT64 key, Padding* values) {
  if (key == 0) return false;
  for (UINTN i = 0; i < state.cache.used; ++i) {
    if (state.cache.entries[i].key != key) continue;
    *values = state.cache.entries[i].values;
    return true;
  }
  return false;
}

void cache_append(UINT64 key, const Padding& values) {
  if (key == 0 || state.cache.used >= kCacheEntries) return;
  state.cache.entries[state.cache.used++] = CacheEntry{key, values};
}

}  // namespace hotplug
