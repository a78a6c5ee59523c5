// Device path validity, size, copy, node walking and node append. Every walk is
// bounded: by the buffer size when one is given, and always by the node lengths,
// which must be at least the 4-byte header.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace device_path {

constexpr UINTN kNoLimit = ~static_cast<UINTN>(0);
constexpr UINTN kEndNodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);

// Highest known subtype of node types 1..5 (0 for any other type).
UINT8 highest_subtype(UINT8 type);

// Valid: nodes of known type and subtype, each at least 4 bytes, media file path
// nodes ending in a UCS-2 NUL, end-of-instance nodes of exactly 4 bytes, and an
// end-of-entire-path node of exactly 4 bytes; the whole inside `limit` bytes.
[[nodiscard]] bool is_valid(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN limit = kNoLimit);
// Bytes up to and including the end node; 0 for NULL or invalid.
UINTN size(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN limit = kNoLimit);
// A new boot-services pool copy, or NULL for size 0 or a failed allocation.
EFI_DEVICE_PATH_PROTOCOL* copy(const EFI_DEVICE_PATH_PROTOCOL* path);
// A new path: `path` (or a lone end node for NULL) without its end node, then
// `node`, then an end node. NULL when the path is invalid, the node is not of a
// known type and subtype or shorter than 4 bytes, or the allocation fails.
EFI_DEVICE_PATH_PROTOCOL* append_node(const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL* node);

[[nodiscard]] bool is_end_entire(const EFI_DEVICE_PATH_PROTOCOL* node);
[[nodiscard]] bool is_end(const EFI_DEVICE_PATH_PROTOCOL* node);  // either end subtype

// Walks the nodes of a path inside [path, path + limit). next() yields each node,
// the end-of-entire-path node included, and stops after it, at a node shorter
// than 4 bytes, or at a node that does not fit in the rest of the buffer.
class Walker {
 public:
  explicit Walker(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN limit = kNoLimit)
      : at_(reinterpret_cast<const UINT8*>(path)), left_(path == nullptr ? 0 : limit) {}
  [[nodiscard]] bool next(const EFI_DEVICE_PATH_PROTOCOL** node);
  // True when the walk stopped at a well-formed end-of-entire-path node.
  [[nodiscard]] bool reached_end() const { return reached_end_; }

 private:
  const UINT8* at_;
  UINTN left_;
  bool reached_end_ = false;
};

}  // namespace device_path
