#include "security/verify/records.h"

#include "common/bytes.h"
#include "common/efi/byte_view.h"
#include "common/mem.h"
#include "common/platform.h"
#include "common/startup.h"
#include "common/ucs2.h"
#include "common/uefi/image_execution_info.h"
#include "common/uefi/signature.h"
#include "security/verify/state.h"

namespace security::verify {
namespace {

constexpr UINT32 kEntryHead = sizeof(EFI_IMAGE_EXECUTION_INFO);
constexpr UINT32 kListHead = sizeof(EFI_SIGNATURE_LIST);
constexpr UINT32 kOwner = sizeof(EFI_GUID);

// Counts bytes with the terminator: "ab" takes 2 * (2 + 1) = 6.
UINTN name_size(const CHAR16* name) { return sizeof(CHAR16) * (ucs2::length(name) + 1); }

// Node lengths up to the end node, plus 4 for it. A node of type 0, or one too
// short to be a node, ends the count without the end node.
UINTN path_size(const EFI_DEVICE_PATH_PROTOCOL* path) {
  const auto* p = reinterpret_cast<const UINT8*>(path);
  UINTN size = 0;
  for (;;) {
    const auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p + size);
    if (node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      return size + sizeof(EFI_DEVICE_PATH_PROTOCOL);
    const UINT16 length = device_path_node_length(node);
    // A length of 0 would leave size unchanged and loop for ever, so a length below the node
    // header's 4 bytes stops the walk.
    if (node->Type == 0 || length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return size;
    // A node's length includes its header, so the sum lands on the next node: a 12-byte node puts
    // the end node at 12 and gives 16 in all.
    size += length;
  }
}

// The table stores no total, so the size is its 8-byte count plus each entry's own size: entries
// of 92 and 60 bytes give 160. The count and sizes are taken as they stand, so the table must be
// well formed.
UINTN table_size(const UINT8* table) {
  UINT64 count = 0;
  mem::copy(&count, table, sizeof(count));
  UINTN size = sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  for (UINT64 i = 0; i < count; ++i) {
    UINT32 info_size = 0;
    // The size field follows the 4-byte action. Entries are packed without padding, so it can be
    // unaligned and is copied out.
    mem::copy(&info_size, table + size + 4, sizeof(info_size));
    size += info_size;
  }
  return size;
}

// The variable parts of an entry, with pointers borrowed from the caller. The path is present by
// size only, which is_duplicate() needs to find the stored list.
struct NewEntry {
  const CHAR16* name;
  UINTN name_size;
  UINTN path_size;
  const UINT8* list;
  UINTN list_size;
};

// Compares the name, the list's type, its SignatureSize and that many bytes after the list head.
// Neither the action nor the path's bytes are compared; the new path's size only says where the
// stored list should start.
[[nodiscard]] bool is_duplicate(const UINT8* entry, const NewEntry& e) {
  UINT32 info_size = 0;
  mem::copy(&info_size, entry + 4, sizeof(info_size));
  const efi::ByteView list(e.list, e.list_size);
  // A list too short for its own SignatureSize field, or for S bytes after its
  // head, is never a duplicate.
  UINT32 s = 0;
  if (!list.read_u32(offsetof(EFI_SIGNATURE_LIST, SignatureSize), &s) || !list.fits(kListHead, s)) return false;
  if (info_size <= e.name_size + kEntryHead) return false;
  if (mem::compare(entry + kEntryHead, e.name, e.name_size) != 0) return false;
  const UINT64 list_at = kEntryHead + e.name_size + e.path_size;
  // With a 4-byte name, a 4-byte path and s = 48, list_at is 8 + 4 + 4 = 16, and the stored entry
  // needs 16 + 28 + 48 = 92 bytes before the compares below may read it.
  if (info_size < list_at + kListHead + s) return false;
  if (mem::compare(entry + list_at, e.list, sizeof(EFI_GUID)) != 0) return false;
  UINT32 stored = 0;
  mem::copy(&stored, entry + list_at + offsetof(EFI_SIGNATURE_LIST, SignatureSize), sizeof(stored));
  if (stored != s) return false;
  return mem::compare(entry + list_at + kListHead, e.list + kListHead, s) == 0;
}

[[nodiscard]] bool already_recorded(const UINT8* table, const NewEntry& e) {
  UINT64 count = 0;
  mem::copy(&count, table, sizeof(count));
  UINTN at = sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE);
  for (UINT64 i = 0; i < count; ++i) {
    if (is_duplicate(table + at, e)) return true;
    UINT32 info_size = 0;
    mem::copy(&info_size, table + at + 4, sizeof(info_size));
    at += info_size;
  }
  return false;
}

// Needs room at out for the whole entry, whose parts follow each other without padding. A null
// name leaves zeros in its place, so the path still starts where the name size says.
void write_entry(UINT8* out, UINT32 action, const NewEntry& e, const EFI_DEVICE_PATH_PROTOCOL* path) {
  const UINT32 info_size = static_cast<UINT32>(kEntryHead + e.name_size + e.path_size + e.list_size);
  bytes::write_u32(out, 0, action);
  bytes::write_u32(out, 4, info_size);
  UINT8* at = out + kEntryHead;
  if (e.name != nullptr)
    mem::copy(at, e.name, e.name_size);
  else
    mem::zero(at, e.name_size);
  at += e.name_size;
  mem::copy(at, path, e.path_size);
  at += e.path_size;
  if (e.list_size != 0) mem::copy(at, e.list, e.list_size);
}

}  // namespace

void record_image_execution(UINT32 action, const CHAR16* name, const EFI_DEVICE_PATH_PROTOCOL* path,
                            const void* signature_list, UINTN signature_list_size) {
  if (path == nullptr) return;
  NewEntry e = {name, name_size(name), path_size(path), static_cast<const UINT8*>(signature_list),
                signature_list == nullptr ? 0 : signature_list_size};
  auto* old_table = static_cast<UINT8*>(startup::find_configuration_table(EFI_IMAGE_SECURITY_DATABASE_GUID));
  const UINTN old_size = old_table == nullptr ? 0 : table_size(old_table);
  // An entry without a name or a list skips the duplicate search and is appended each time.
  if (old_table != nullptr && name != nullptr && e.list != nullptr && already_recorded(old_table, e)) return;
  const UINTN entry_size = kEntryHead + e.name_size + e.path_size + e.list_size;
  const UINTN new_size = (old_table == nullptr ? sizeof(EFI_IMAGE_EXECUTION_INFO_TABLE) : old_size) + entry_size;
  // Runtime services memory outlives boot services, so the operating system can still read the
  // table.
  auto* table = static_cast<UINT8*>(platform::allocate_pool(new_size, EfiRuntimeServicesData));
  if (table == nullptr) return;
  UINT64 count = 0;
  if (old_table != nullptr) {
    mem::copy(table, old_table, old_size);
    mem::copy(&count, old_table, sizeof(count));
  }
  // Must follow the copy of the old table, which brings the old count with it.
  bytes::write_u64(table, 0, count + 1);
  write_entry(table + new_size - entry_size, action, e, path);
  if (EFI_ERROR(platform::bs()->InstallConfigurationTable(&EFI_IMAGE_SECURITY_DATABASE_GUID, table))) {
    // The old table stays installed and valid; the new copy is dropped.
    platform::free_pool(table);
    return;
  }
  // Freed only once the new table is installed; earlier, a failed install would leave the system
  // table pointing at freed memory.
  if (old_table != nullptr) platform::free_pool(old_table);
}

EFI_STATUS build_signature_list(const void* data, UINTN data_size, const EFI_GUID& type, void** list,
                                UINTN* list_size) {
  *list = nullptr;
  *list_size = 0;
  const UINTN size = kListHead + kOwner + data_size;
  // The list's size fields are 32 bits wide, so data that would take the total past 0xFFFFFFFF is
  // refused. A sum that wrapped in size is caught here as well, before size is used.
  if (data_size > 0xFFFFFFFFull - kListHead - kOwner) return EFI_OUT_OF_RESOURCES;
  // The zeroed memory is what makes the owner GUID zero; nothing below writes it.
  auto* out = static_cast<UINT8*>(platform::allocate_zero_pool(size));
  if (out == nullptr) return EFI_OUT_OF_RESOURCES;
  mem::copy(out, &type, sizeof(type));
  bytes::write_u32(out, offsetof(EFI_SIGNATURE_LIST, SignatureListSize), static_cast<UINT32>(size));
  bytes::write_u32(out, offsetof(EFI_SIGNATURE_LIST, SignatureHeaderSize), 0);
  // One entry is owner plus data: a 32-byte digest gives SignatureSize 48 and SignatureListSize
  // 76.
  bytes::write_u32(out, offsetof(EFI_SIGNATURE_LIST, SignatureSize), static_cast<UINT32>(kOwner + data_size));
  if (data_size != 0) mem::copy(out + kListHead + kOwner, data, data_size);
  *list = out;
  *list_size = size;
  return EFI_SUCCESS;
}

EFI_STATUS build_digest_signature_list(const Context& c, void** list, UINTN* list_size) {
  return build_signature_list(c.digest, c.digest_size, c.digest_type, list, list_size);
}

// A record cut off by the end of the buffer ends the walk, while a list that cannot be built skips
// only its own certificate. Each address must point at length readable bytes.
void record_certificate_list(const void* buffer, UINTN buffer_size, UINT32 action, const CHAR16* name,
                             const EFI_DEVICE_PATH_PROTOCOL* path) {
  const efi::ByteView records(buffer, buffer_size);
  UINT8 count = 0;
  if (!records.read_u8(0, &count)) return;
  constexpr UINTN kRecord = 12;
  for (UINTN i = 0; i < count; ++i) {
    // Records follow the count byte directly, so the third one starts at 1 + 2 * 12 = 25.
    const UINTN at = 1 + i * kRecord;
    if (!records.fits(at, kRecord)) return;
    // Both fields lie inside the record, which lies inside the buffer.
    const UINT32 length = records.u32_or_zero(at);
    const UINT64 address = records.u64_or_zero(at + 4);
    void* list = nullptr;
    UINTN list_size = 0;
    if (EFI_ERROR(build_signature_list(reinterpret_cast<const void*>(address), length, EFI_CERT_X509_GUID, &list,
                                       &list_size)))
      continue;
    record_image_execution(action, name, path, list, list_size);
    platform::free_pool(list);
  }
}

void publish_authorizing_entry(Context& c) {
  if (c.db_entry_offset != 0 && c.db_entry_size != 0) {
    auto* table = static_cast<UINT8*>(startup::find_configuration_table(AUTHORIZING_DB_ENTRY_TABLE_GUID));
    if (table == nullptr) {
      table = static_cast<UINT8*>(platform::allocate_pool(sizeof(AUTHORIZING_DB_ENTRY_TABLE)));
      if (table != nullptr &&
          EFI_ERROR(platform::bs()->InstallConfigurationTable(&AUTHORIZING_DB_ENTRY_TABLE_GUID, table))) {
        platform::free_pool(table);
        table = nullptr;
      }
    }
    if (table != nullptr) {
      bytes::write_u32(table, offsetof(AUTHORIZING_DB_ENTRY_TABLE, Offset), c.db_entry_offset);
      bytes::write_u32(table, offsetof(AUTHORIZING_DB_ENTRY_TABLE, SignatureSize), c.db_entry_size);
    }
  }
  c.db_entry_offset = 0;
  c.db_entry_size = 0;
}

}  // namespace security::verify
