// Reads what the security driver published: the image execution information
// table (every entry, its signature list taken apart) and the authorizing db
// entry table. Every read stays inside the table's recorded sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/uefi/base.h"

namespace sim {

class Platform;

struct ExecutionRecord {
  uint32_t action = 0;
  std::u16string name;                  // without its NUL
  std::vector<uint8_t> device_path;     // up to and including the end node
  std::vector<uint8_t> signature_list;  // the whole EFI_SIGNATURE_LIST, empty when none
  EFI_GUID signature_type = {};
  std::vector<uint8_t> signature_data;  // the first entry's data, after its owner GUID
};

// Entries of the installed table, oldest first; empty when there is none.
std::vector<ExecutionRecord> image_execution_records(const Platform& p);
// The same from table bytes: NumberOfImages, then the entries.
std::vector<ExecutionRecord> parse_image_execution_table(const uint8_t* table, size_t size);
// The table's size from its own counts (8 plus every InfoSize), bounded by limit.
size_t image_execution_table_size(const uint8_t* table, size_t limit);

struct AuthorizingEntry {
  uint32_t offset;
  uint32_t signature_size;
};
std::optional<AuthorizingEntry> authorizing_db_entry(const Platform& p);

// "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED | EFI_IMAGE_EXECUTION_INITIALIZED", ...
std::string action_name(uint32_t action);

}  // namespace sim
