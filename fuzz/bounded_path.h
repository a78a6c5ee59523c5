// Any bytes as a device path that stays inside its buffer: a device path has no
// size of its own (its nodes' lengths lead to its end node), so node lengths that
// would run past the bytes given are cut to end at an end node put after them.
// The nodes' types, subtypes, contents and short lengths stay as fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_support {

inline std::vector<uint8_t> bounded_path(const uint8_t* bytes, size_t size) {
  std::vector<uint8_t> path(bytes, bytes + size);
  if (!path.empty() && path.size() < 4) path.resize(4, 0);  // no header may straddle the end node
  const size_t end = path.size();
  for (size_t at = 0; at < end;) {
    const size_t length = path[at + 2] | (path[at + 3] << 8);
    if (length < 4 || (path[at] == 0x7F && path[at + 1] == 0xFF)) break;
    const size_t left = end - at;
    size_t kept = length;
    if (kept > left || left - kept < 4) kept = left;  // reach the end node exactly
    path[at + 2] = static_cast<uint8_t>(kept);
    path[at + 3] = static_cast<uint8_t>(kept >> 8);
    at += kept;
  }
  path.insert(path.end(), {0x7F, 0xFF, 4, 0});
  return path;
}

}  // namespace fuzz_support
