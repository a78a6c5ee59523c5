// Reads a file the user named, whole, with a bound on its size: a regular file, a
// pipe or /dev/stdin alike. A folder cannot be read, and a file or device that
// goes on past the bound (/dev/zero) is refused after bound + 1 bytes instead of
// filling memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class FileRead { kRead, kCannotRead, kTooLarge };

// On kCannotRead, *why gives the system's reason ("Is a directory", ...).
FileRead read_input_file(const std::string& path, size_t limit, std::vector<uint8_t>* bytes, std::string* why = nullptr);
FileRead read_input_file(const std::string& path, size_t limit, std::string* text, std::string* why = nullptr);

}  // namespace sim
