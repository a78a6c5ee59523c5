// Bounded steps along a device path that was not validated first: a node shorter
// than its 4-byte header, or one that runs past the limit, ends the walk.
#pragma once

#include "common/device_path.h"
#include "common/uefi/base.h"

namespace security {

struct PathView {
  const EFI_DEVICE_PATH_PROTOCOL* start;
  UINTN limit;  // bytes readable from start (device_path::kNoLimit when unknown)
};

// The node after `node` (a node of `path`), or nullptr when `node` is an
// end-of-entire-path node or the walk cannot go on.
const EFI_DEVICE_PATH_PROTOCOL* node_after(const PathView& path, const EFI_DEVICE_PATH_PROTOCOL* node);

[[nodiscard]] bool is_node(const EFI_DEVICE_PATH_PROTOCOL* node, UINT8 type, UINT8 subtype);
// Reads a field of a node inside the node's own length.
[[nodiscard]] bool node_guid(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN offset, EFI_GUID* out);
[[nodiscard]] bool node_u64(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN offset, UINT64* out);

}  // namespace security
