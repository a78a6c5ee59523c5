#include "hotplug/padding_cache.h"

#include "hotplug/state.h"

namespace hotplug {

bool cache_lookup(UINT64 key, Padding* values) {
  if (key == 0) return false;
  for (UINTN i = 0; i < state.cache_used; ++i) {
    if (state.cache[i].key != key) continue;
    *values = state.cache[i].values;
    return true;
  }
  return false;
}

void cache_append(UINT64 key, const Padding& values) {
  if (key == 0 || state.cache_used >= kCacheEntries) return;
  state.cache[state.cache_used++] = CacheEntry{key, values};
}

}  // namespace hotplug
