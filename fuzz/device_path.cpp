// Device path validity, size, walk, copy and node append over any bytes, read
// from an exact-size copy so AddressSanitizer sees any read past the input.
// Invariants: size <= buffer, size != 0 exactly when valid, the walk stays inside,
// copy gives the same bytes, append gives path + node + end, no pool block is left.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/device_path.h"
#include "common/platform.h"
#include "common/startup.h"
#include "sim/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sim::Platform* p = new sim::Platform;
  startup::cache_firmware_tables(nullptr, p->system_table());
  p->calls.clear();  // one platform for the whole run: keep its call log from growing
  if (size > 4096) return 0;
  // The first byte splits the rest into a path and a node to append.
  const size_t split = size == 0 ? 0 : 1 + data[0] % size;
  std::vector<uint8_t> path_bytes(data + (size == 0 ? 0 : 1), data + split);
  std::vector<uint8_t> node_bytes(data + split, data + size);
  const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path_bytes.data());
  const UINTN limit = path_bytes.size();

  const UINTN bytes = device_path::size(path, limit);
  if (bytes > limit || (bytes != 0) != device_path::is_valid(path, limit)) std::abort();

  device_path::Walker walker(path, limit);
  const EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  UINTN walked = 0;
  while (walker.next(&node)) walked += device_path_node_length(node);
  if (walked > limit || (bytes != 0 && walked != bytes)) std::abort();
  if (bytes == 0) return 0;

  EFI_DEVICE_PATH_PROTOCOL* copy = device_path::copy(path);
  if (copy == nullptr || std::memcmp(copy, path, bytes) != 0) std::abort();
  platform::free_pool(copy);

  // append_node reads the node's own length: only hand it nodes that hold it.
  const auto* extra = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(node_bytes.data());
  if (node_bytes.size() >= 4 && device_path_node_length(extra) <= node_bytes.size()) {
    const UINT16 length = device_path_node_length(extra);
    EFI_DEVICE_PATH_PROTOCOL* appended = device_path::append_node(path, extra);
    if (appended != nullptr) {
      // Append checks only the node's kind and length; the result is a valid path
      // exactly when the node alone would be one (a file path node needs its NUL).
      std::vector<uint8_t> alone(node_bytes.begin(), node_bytes.begin() + length);
      alone.insert(alone.end(), {0x7F, 0xFF, 4, 0});
      const bool node_valid =
          device_path::is_valid(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(alone.data()), alone.size());
      if (device_path::size(appended) != (node_valid ? bytes + length : 0)) std::abort();
      platform::free_pool(appended);
    }
  }
  if (p->pool.outstanding() != 0) std::abort();
  return 0;
}
