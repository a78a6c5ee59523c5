// The padding cache: every answer handed out, by controller key (HpcPciAddress
// with the root bridge bit applied). A key of 0 marks an empty entry and is never
// found. Entries are never removed or updated.
#pragma once

#include "hotplug/padding.h"

namespace hotplug {

[[nodiscard]] bool cache_lookup(UINT64 key, Padding* values);
// Stores the values at the next free entry. A key of 0 could never be found and is
// not stored; once all entries are used, answers are no longer cached.
void cache_append(UINT64 key, const Padding& values);

}  // namespace hotplug
