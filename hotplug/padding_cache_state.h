// State of the padding cache: every answer handed out (padding_cache.cpp).
#pragma once

#include "common/uefi/base.h"
#include "hotplug/padding.h"

namespace hotplug {

constexpr unsigned kCacheEntries = 384;

struct CacheEntry {
  UINT64 key;  // 0: empty
  Padding values;
};

struct PaddingCache {
  CacheEntry entries[kCacheEntries];
  UINTN used;
};

}  // namespace hotplug
