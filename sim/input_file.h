// Files the user names (scenarios, data files, efivarfs folders, signature
// databases, updates, configuration dumps) are read whole through one door with
// a bound on their size: only a regular file is read (sim/regular_file.h). A
// folder, a FIFO, a socket or a device is refused with what it is before a byte
// is read, and nothing is opened in a way that can block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class FileRead { kRead, kCannotRead, kTooLarge };

// Past limit bytes the file is refused (kTooLarge) instead of filling memory.
// On kCannotRead, *why gives the reason ("a FIFO, not a regular file", or the
// system's reason for a failed open or read).
FileRead read_input_file(const std::string& path, size_t limit, std::vector<uint8_t>* bytes,
                         std::string* why = nullptr);
FileRead read_input_file(const std::string& path, size_t limit, std::string* text, std::string* why = nullptr);

// Standard input, which a user names on purpose ("-"): read to its end whatever
// it is (a pipe, a file, a terminal), with the same bound.
FileRead read_standard_input(size_t limit, std::vector<uint8_t>* bytes, std::string* why = nullptr);
FileRead read_standard_input(size_t limit, std::string* text, std::string* why = nullptr);

}  // namespace sim
