/*
 * Decodes tables found through the platform's configuration tables into plain records. A walk over
 * the entries steps by each InfoSize, and each entry is split in turn into action, name, device
 * path and signature list, every part starting where the previous one ended. Parsing stops at the
 * first entry whose size does not fit and keeps the records read before it.
 */
#include "sim/image_execution_table.h"

#include <cstring>

#include "common/uefi/image_execution_info.h"
#include "common/uefi/signature.h"
#include "sim/platform.h"

namespace sim {

namespace {

uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t u64(const uint8_t* p) { return u32(p) | (static_cast<uint64_t>(u32(p + 4)) << 32); }

// Bytes of the device path at the start of [p, p + size), end node included.
size_t device_path_length(const uint8_t* p, size_t size) {
  // The end node counts as 4 bytes whatever its length field says. A node shorter than its header
  // or longer than the rest stops the walk before it, so the bytes from there on go to the
  // signature list.
  size_t at = 0;
  while (at + 4 <= size) {
    const size_t length = p[at + 2] | (p[at + 3] << 8);
    if (p[at] == 0x7F && p[at + 1] == 0xFF) return at + 4;
    if (length < 4 || length > size - at) return at;
    at += length;
  }
  return at;
}

// The raw bytes are kept even when the list is too short or inconsistent to take apart; type and
// data then stay at their defaults as far as they were not reached.
void take_signature_list(ExecutionRecord& r, const uint8_t* p, size_t size) {
  r.signature_list.assign(p, p + size);
  if (size < 28) return;
  std::memcpy(&r.signature_type, p, sizeof(EFI_GUID));
  const uint32_t header = u32(p + 20);
  const uint32_t entry = u32(p + 24);
  // The fixed part is 28 bytes: type GUID, list size, header size and signature size. With no
  // extra header and a signature size of 48, the data is bytes 44 to 75, after the 16-byte owner
  // GUID.
  const size_t first = 28 + static_cast<size_t>(header);
  if (entry < 16 || first > size || entry > size - first) return;
  r.signature_data.assign(p + first + 16, p + first + entry);
}

// Needs info_size of at least 8, which the caller checks, because the name starts after the action
// and InfoSize fields.
ExecutionRecord parse_entry(const uint8_t* e, size_t info_size) {
  ExecutionRecord r;
  r.action = u32(e);
  size_t at = 8;
  // A name without a terminator runs to the end of the entry, leaving nothing for the path.
  while (at + 2 <= info_size) {
    const char16_t c = static_cast<char16_t>(e[at] | (e[at + 1] << 8));
    at += 2;
    if (c == 0) break;
    r.name.push_back(c);
  }
  const size_t path = device_path_length(e + at, info_size - at);
  r.device_path.assign(e + at, e + at + path);
  at += path;
  if (at < info_size) take_signature_list(r, e + at, info_size - at);
  return r;
}

}  // namespace

size_t image_execution_table_size(const uint8_t* table, size_t limit) {
  if (table == nullptr || limit < 8) return 0;
  const uint64_t count = u64(table);
  size_t at = 8;
  for (uint64_t i = 0; i < count && at + 8 <= limit; ++i) {
    const uint32_t info = u32(table + at + 4);
    // A size below 8 could not even cover the entry's own two fields, and zero would never
    // advance. Two entries of 40 and 60 bytes give 8 + 40 + 60 = 108.
    if (info < 8 || info > limit - at) break;
    at += info;
  }
  return at;
}

std::vector<ExecutionRecord> parse_image_execution_table(const uint8_t* table, size_t size) {
  std::vector<ExecutionRecord> out;
  if (table == nullptr || size < 8) return out;
  const uint64_t count = u64(table);
  size_t at = 8;
  for (uint64_t i = 0; i < count && at + 8 <= size; ++i) {
    const uint32_t info = u32(table + at + 4);
    if (info < 8 || info > size - at) break;
    out.push_back(parse_entry(table + at, info));
    at += info;
  }
  return out;
}

std::vector<ExecutionRecord> image_execution_records(const Platform& p) {
  const auto* table = static_cast<const uint8_t*>(p.config_tables.find(EFI_IMAGE_SECURITY_DATABASE_GUID));
  if (table == nullptr) return {};
  // The table is a pool block: its size bounds every read.
  const Pool::Block* block = p.pool.find(table);
  // Without a pool block, the table's own counts are the only bound left.
  const size_t limit = block != nullptr ? block->size : image_execution_table_size(table, SIZE_MAX);
  return parse_image_execution_table(table, limit);
}

std::optional<AuthorizingEntry> authorizing_db_entry(const Platform& p) {
  const auto* table = static_cast<const uint8_t*>(p.config_tables.find(AUTHORIZING_DB_ENTRY_TABLE_GUID));
  if (table == nullptr) return std::nullopt;
  return AuthorizingEntry{u32(table), u32(table + 4)};
}

std::string action_name(uint32_t action) {
  static const char* const kNames[] = {"EFI_IMAGE_EXECUTION_AUTH_UNTESTED",   "EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED",
                                       "EFI_IMAGE_EXECUTION_AUTH_SIG_PASSED", "EFI_IMAGE_EXECUTION_AUTH_SIG_NOT_FOUND",
                                       "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND",  "EFI_IMAGE_EXECUTION_POLICY_FAILED"};
  // The low bits select the outcome and the initialized flag is separate: 9 gives the name at
  // index 1 plus the flag. Outcomes past the six names are printed as numbers.
  const uint32_t base = action & EFI_IMAGE_EXECUTION_AUTHENTICATION;
  std::string text = base < 6 ? kNames[base] : "action " + std::to_string(base);
  if ((action & EFI_IMAGE_EXECUTION_INITIALIZED) != 0) text += " | EFI_IMAGE_EXECUTION_INITIALIZED";
  return text;
}

}  // namespace sim
