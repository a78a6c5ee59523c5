#include "security/path_nodes.h"

#include "common/bytes.h"

namespace security {

const EFI_DEVICE_PATH_PROTOCOL* node_after(const PathView& path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  const UINTN offset =
      static_cast<UINTN>(reinterpret_cast<const UINT8*>(node) - reinterpret_cast<const UINT8*>(path.start));
  if (path.limit != device_path::kNoLimit && offset > path.limit) return nullptr;
  const UINTN left = path.limit == device_path::kNoLimit ? device_path::kNoLimit : path.limit - offset;
  device_path::Walker walker(node, left);
  const EFI_DEVICE_PATH_PROTOCOL* current = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* next = nullptr;
  if (!walker.next(&current) || !walker.next(&next)) return nullptr;
  return next;
}

bool is_node(const EFI_DEVICE_PATH_PROTOCOL* node, UINT8 type, UINT8 subtype) {
  return node != nullptr && node->Type == type && node->SubType == subtype;
}

bool node_guid(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN offset, EFI_GUID* out) {
  return bytes::read_guid(node, device_path_node_length(node), offset, out);
}

bool node_u64(const EFI_DEVICE_PATH_PROTOCOL* node, UINTN offset, UINT64* out) {
  return bytes::read_u64(node, device_path_node_length(node), offset, out);
}

}  // namespace security
