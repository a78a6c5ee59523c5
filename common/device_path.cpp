/*
 * Checks, measures, copies and extends UEFI device paths, which are packed runs of variable-length
 * nodes closed by an end node. Paths are traversed through Walker::next, which decides how far it
 * is legal to read; is_valid adds the rules on node contents, and size runs is_valid before it
 * sums, so a result of 0 covers null and malformed paths alike. copy and append_node rely on size
 * and return pool blocks that the caller owns.
 */
#include "common/device_path.h"

#include "common/mem.h"
#include "common/platform.h"

namespace device_path {

UINT8 highest_subtype(UINT8 type) {
  switch (type) {
    case HARDWARE_DEVICE_PATH: return 6;
    case ACPI_DEVICE_PATH: return 4;
    case MESSAGING_DEVICE_PATH: return 32;
    case MEDIA_DEVICE_PATH: return 9;
    case BBS_DEVICE_PATH: return 1;
    // With 0 as the highest, the range 1..0 is empty, so callers reject every subtype of an
    // unlisted type, end nodes included.
    default: return 0;
  }
}

bool is_end_entire(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

bool is_end(const EFI_DEVICE_PATH_PROTOCOL* node) {
  return node->Type == END_DEVICE_PATH_TYPE &&
         (node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE || node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE);
}

bool Walker::next(const EFI_DEVICE_PATH_PROTOCOL** node) {
  if (left_ < sizeof(EFI_DEVICE_PATH_PROTOCOL) || reached_end_) return false;
  const auto* current = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(at_);
  const UINT16 length = device_path_node_length(current);
  // A length below 4 would stall the walk or land inside the header. Clearing left_ makes the
  // failure permanent for later calls.
  if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || length > left_) {
    left_ = 0;
    return false;
  }
  if (is_end_entire(current)) reached_end_ = true;
  at_ += length;
  left_ -= length;
  *node = current;
  return true;
}

[[nodiscard]] static bool node_is_valid(const EFI_DEVICE_PATH_PROTOCOL* node, UINT16 length) {
  if (node->Type == MEDIA_DEVICE_PATH && node->SubType == MEDIA_FILEPATH_DP) {
    const auto* bytes = reinterpret_cast<const UINT8*>(node);
    return length >= sizeof(EFI_DEVICE_PATH_PROTOCOL) + 2 && bytes[length - 1] == 0 && bytes[length - 2] == 0;
  }
  // Must come before the range check, which refuses the end type.
  if (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_INSTANCE_DEVICE_PATH_SUBTYPE)
    return length == sizeof(EFI_DEVICE_PATH_PROTOCOL);
  return node->SubType >= 1 && node->SubType <= highest_subtype(node->Type);
}

bool is_valid(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN limit) {
  if (path == nullptr) return false;
  Walker walker(path, limit);
  const EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  UINTN total = 0;
  while (walker.next(&node)) {
    const UINT16 length = device_path_node_length(node);
    if (is_end_entire(node)) return length == sizeof(EFI_DEVICE_PATH_PROTOCOL);
    // Keeps room for this node and the closing end node, so the sum in size() cannot wrap.
    if (total > kNoLimit - sizeof(EFI_DEVICE_PATH_PROTOCOL) - length) return false;
    total += length;
    if (!node_is_valid(node, length)) return false;
  }
  // The walk stopped before an end-of-entire-path node: the path is truncated or a node length is
  // bad.
  return false;
}

UINTN size(const EFI_DEVICE_PATH_PROTOCOL* path, UINTN limit) {
  if (!is_valid(path, limit)) return 0;
  Walker walker(path, limit);
  const EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  UINTN total = 0;
  while (walker.next(&node)) total += device_path_node_length(node);
  return total;
}

EFI_DEVICE_PATH_PROTOCOL* copy(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const UINTN bytes = size(path);
  if (bytes == 0) return nullptr;
  void* buffer = platform::allocate_pool(bytes);
  if (buffer == nullptr) return nullptr;
  mem::copy(buffer, path, bytes);
  return static_cast<EFI_DEVICE_PATH_PROTOCOL*>(buffer);
}

static constexpr EFI_DEVICE_PATH_PROTOCOL kEndNode = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};

EFI_DEVICE_PATH_PROTOCOL* append_node(const EFI_DEVICE_PATH_PROTOCOL* path, const EFI_DEVICE_PATH_PROTOCOL* node) {
  if (node == nullptr) return copy(path != nullptr ? path : &kEndNode);
  UINTN path_size = kEndNodeSize;
  if (path != nullptr) {
    path_size = size(path);
    if (path_size == 0) return nullptr;
  }
  const UINT16 node_length = device_path_node_length(node);
  if (node_length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || path_size > kNoLimit - node_length) return nullptr;
  if (node->SubType < 1 || node->SubType > highest_subtype(node->Type)) return nullptr;

  auto* out = static_cast<UINT8*>(platform::allocate_pool(path_size + node_length));
  if (out == nullptr) return nullptr;
  // The new end node takes the old one's space: a 10-byte path plus a 6-byte node gives 16 bytes,
  // with the prefix at 0..5, the node at 6..11 and the end at 12..15. A null path has prefix 0 and
  // is not read.
  const UINTN prefix = path_size - kEndNodeSize;
  if (prefix != 0) mem::copy(out, path, prefix);
  mem::copy(out + prefix, node, node_length);
  mem::copy(out + prefix + node_length, &kEndNode, kEndNodeSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(out);
}

}  // namespace device_path
