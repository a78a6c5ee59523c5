// A volume is trusted when the descriptor table marks it trusted, or when the
// volume its block protocol or a volume HOB names as its parent is trusted.
#include "security/trusted_volumes.h"

#include "common/bytes.h"
#include "common/device_path.h"
#include "common/efi/pool.h"
#include "common/efi/protocol.h"
#include "common/hob.h"
#include "common/platform.h"
#include "common/uefi/event_groups.h"
#include "common/uefi/firmware_volume.h"
#include "common/uefi/hob.h"
#include "security/descriptor_record.h"
#include "security/descriptor_table.h"
#include "security/grow_array.h"
#include "security/path_nodes.h"
#include "security/protocol_notify.h"
#include "security/state.h"

namespace security {
namespace {

constexpr UINTN kFvNodeNameOffset = 4;
constexpr UINTN kMemoryMappedStartOffset = 8;

const EFI_DEVICE_PATH_PROTOCOL* handle_device_path(EFI_HANDLE handle) {
  return efi::protocol_of<EFI_DEVICE_PATH_PROTOCOL>(handle);
}

const UINT8* node_descriptor(const EFI_DEVICE_PATH_PROTOCOL* node) {
  if (is_node(node, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP)) {
    EFI_GUID name;
    return node_guid(node, kFvNodeNameOffset, &name) ? find_descriptor_by_name(name) : nullptr;
  }
  if (is_node(node, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) {
    UINT64 start = 0;
    return node_u64(node, kMemoryMappedStartOffset, &start) ? find_descriptor_by_address(start) : nullptr;
  }
  return nullptr;
}

// Both walks stop at the first node of the end type, whatever its subtype.
[[nodiscard]] bool is_end_type(const EFI_DEVICE_PATH_PROTOCOL* node) { return node->Type == END_DEVICE_PATH_TYPE; }

enum class Verdict { kTrusted, kUntrusted, kUndecided };

// The descriptors named by the path's nodes, up to the first end node: trusted
// when one of them is; untrusted when the last node named one that is not.
Verdict verdict_by_descriptor(const EFI_DEVICE_PATH_PROTOCOL* path) {
  device_path::Walker walker(path);
  const EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  bool last_had_descriptor = false;
  while (walker.next(&node) && !is_end_type(node)) {
    const UINT8* descriptor = node_descriptor(node);
    if (descriptor != nullptr && (descriptor_attributes(descriptor) & fv_descriptor::kTrustedAttribute) != 0)
      return Verdict::kTrusted;
    last_had_descriptor = descriptor != nullptr;
  }
  return last_had_descriptor ? Verdict::kUntrusted : Verdict::kUndecided;
}

[[nodiscard]] bool read_volume_length(EFI_PHYSICAL_ADDRESS base, UINT64* length) {
  const UINT64 field = base + EFI_FV_FIELD_FVLENGTH;
  if (field < base || field + 8 < field) return false;
  const UINT64 low = platform::phys_read32(field);
  const UINT64 high = platform::phys_read32(field + 4);
  *length = (high << 32) | low;
  return true;
}

[[nodiscard]] bool trust_check_at(EFI_HANDLE handle, UINTN depth);

// The first volume HOB of this type with the volume's base and length whose
// name leads to an installed volume.
EFI_HANDLE parent_from_hobs(UINT16 type, EFI_PHYSICAL_ADDRESS base, UINT64 length) {
  const bool fv3 = type == EFI_HOB_TYPE_FV3;
  const UINTN name_offset =
      fv3 ? offsetof(EFI_HOB_FIRMWARE_VOLUME3, FvName) : offsetof(EFI_HOB_FIRMWARE_VOLUME2, FvName);
  const void* list = platform::firmware.hob_list;
  hob::Cursor cursor(list, hob::list_extent(list));
  hob::View view;
  while (cursor.next(&view)) {
    UINT64 hob_base = 0;
    UINT64 hob_length = 0;
    UINT8 extracted = 0;
    EFI_GUID name;
    if (view.type != type || !bytes::read_u64(view.bytes, view.length, 8, &hob_base) ||
        !bytes::read_u64(view.bytes, view.length, 16, &hob_length) ||
        !bytes::read_guid(view.bytes, view.length, name_offset, &name))
      continue;
    if (fv3 && (!bytes::read_u8(view.bytes, view.length, offsetof(EFI_HOB_FIRMWARE_VOLUME3, ExtractedFv), &extracted) ||
                extracted == FALSE))
      continue;
    if (hob_base != base || hob_length != length) continue;
    if (EFI_HANDLE parent = find_volume_by_name(name)) return parent;
  }
  return nullptr;
}

// A volume no descriptor decides is as trusted as its parent: the one its block
// protocol names, else the one a volume HOB (FV3 first, then FV2) names for its
// base and length.
[[nodiscard]] bool trusted_through_parent(EFI_HANDLE handle, UINTN depth) {
  EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* block = efi::protocol_of<EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL>(handle);
  if (block == nullptr) return false;
  if (block->ParentHandle != nullptr) return trust_check_at(block->ParentHandle, depth + 1);
  EFI_PHYSICAL_ADDRESS base = 0;
  UINT64 length = 0;
  if (EFI_ERROR(block->GetPhysicalAddress(block, &base)) || !read_volume_length(base, &length)) return false;
  if (EFI_HANDLE parent = parent_from_hobs(EFI_HOB_TYPE_FV3, base, length)) return trust_check_at(parent, depth + 1);
  if (EFI_HANDLE parent = parent_from_hobs(EFI_HOB_TYPE_FV2, base, length)) return trust_check_at(parent, depth + 1);
  return false;
}

[[nodiscard]] bool trust_check_at(EFI_HANDLE handle, UINTN depth) {
  if (is_trusted_volume(handle)) return true;
  // Parent relations are expected to be acyclic; a cycle or a very deep chain ends untrusted.
  if (depth > kMaxParentDepth) return false;
  const EFI_DEVICE_PATH_PROTOCOL* path = handle_device_path(handle);
  if (path == nullptr) return false;
  switch (verdict_by_descriptor(path)) {
    case Verdict::kTrusted: return true;
    case Verdict::kUntrusted: return false;
    case Verdict::kUndecided: break;
  }
  return trusted_through_parent(handle, depth);
}

// Room for one more handle: grows by kTrustedListGrowth when full.
[[nodiscard]] bool make_room() {
  if (state.trusted_count < state.trusted_capacity) return true;
  const UINTN capacity = state.trusted_capacity + kTrustedListGrowth;
  if (!grow_array(&state.trusted, state.trusted_count, capacity)) return false;
  state.trusted_capacity = capacity;
  return true;
}

// The last node before the first end node, or nullptr when the path starts with one.
const EFI_DEVICE_PATH_PROTOCOL* last_node(const EFI_DEVICE_PATH_PROTOCOL* path) {
  device_path::Walker walker(path);
  const EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* last = nullptr;
  while (walker.next(&node) && !is_end_type(node)) last = node;
  return last;
}

[[nodiscard]] bool volume_has_name(EFI_HANDLE handle, const EFI_GUID& name) {
  const EFI_DEVICE_PATH_PROTOCOL* path = handle_device_path(handle);
  if (path == nullptr) return false;
  const EFI_DEVICE_PATH_PROTOCOL* last = last_node(path);
  EFI_GUID found;
  return is_node(last, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP) && node_guid(last, kFvNodeNameOffset, &found) &&
         guid_equal(found, name);
}

}  // namespace

bool is_trusted_volume(EFI_HANDLE handle) {
  for (UINTN i = 0; i < state.trusted_count; ++i)
    if (state.trusted[i] == handle) return true;
  return false;
}

bool volume_trust_check(EFI_HANDLE handle) { return trust_check_at(handle, 0); }

EFI_HANDLE find_volume_by_name(const EFI_GUID& name) {
  efi::HandleBuffer volumes;
  if (EFI_ERROR(volumes.locate<EFI_FIRMWARE_VOLUME2_PROTOCOL>())) return nullptr;
  for (EFI_HANDLE volume : volumes)
    if (volume_has_name(volume, name)) return volume;
  return nullptr;
}

void EFIAPI volume_notification(EFI_EVENT, void*) {
  for (;;) {
    EFI_HANDLE handle = nullptr;
    UINTN size = sizeof(handle);
    if (EFI_ERROR(platform::bs()->LocateHandle(ByRegisterNotify, nullptr, state.volume_registration, &size, &handle)))
      return;
    if (volume_trust_check(handle) && make_room()) state.trusted[state.trusted_count++] = handle;
  }
}

void EFIAPI trusted_volumes_ready_to_boot(EFI_EVENT, void*) {
  // Closing only stops further notifications: its status changes nothing.
  if (state.volume_event != nullptr) (void)platform::bs()->CloseEvent(state.volume_event);
  state.volume_event = nullptr;
  if (state.ready_to_boot_event != nullptr) (void)platform::bs()->CloseEvent(state.ready_to_boot_event);
  state.ready_to_boot_event = nullptr;
}

// Start-up reports no failure: without the ReadyToBoot event the volume
// notification simply stays armed.
void start_trusted_volume_tracking() {
  (void)platform::bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, trusted_volumes_ready_to_boot, nullptr,
                                      &EFI_EVENT_GROUP_READY_TO_BOOT, &state.ready_to_boot_event);
  state.volume_event =
      notify_on_protocol(EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, volume_notification, &state.volume_registration);
}

}  // namespace security
