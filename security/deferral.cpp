#include "security/deferral.h"

#include "common/device_path.h"
#include "common/mem.h"
#include "common/platform.h"
#include "security/grow_array.h"
#include "security/state.h"

namespace security {

constinit EFI_DEFERRED_IMAGE_LOAD_PROTOCOL deferred_image_load_protocol = {GetImageInfo};

namespace {

// An invalid path (size 0) matches the first entry. Otherwise an entry matches
// when it is the same path or has the same bytes; the list's copies are valid
// paths, so equal bytes up to the end node means equal sizes.
[[nodiscard]] bool matches(const DeferredImage& entry, const EFI_DEVICE_PATH_PROTOCOL* file, UINTN file_size) {
  if (file_size == 0 || entry.path == file) return true;
  return device_path::size(entry.path) == file_size && mem::compare(entry.path, file, file_size) == 0;
}

DeferredImage* find_entry(const EFI_DEVICE_PATH_PROTOCOL* file, UINTN file_size) {
  for (UINTN i = 0; i < state.deferred_count; ++i)
    if (matches(state.deferred[i], file, file_size)) return &state.deferred[i];
  return nullptr;
}

// Grows the list by exactly one entry and remembers the image; the list is
// unchanged when either allocation fails.
void remember(const EFI_DEVICE_PATH_PROTOCOL* file, BOOLEAN boot_policy) {
  const UINTN count = state.deferred_count;
  if (!grow_array(&state.deferred, count, count + 1)) return;
  EFI_DEVICE_PATH_PROTOCOL* copy = device_path::copy(file);
  if (copy == nullptr) return;
  state.deferred[count] = DeferredImage{copy, boot_policy, FALSE};
  state.deferred_count = count + 1;
}

void drop_handled_entries() {
  UINTN kept = 0;
  for (UINTN i = 0; i < state.deferred_count; ++i) {
    if (state.deferred[i].handled) {
      platform::free_pool(state.deferred[i].path);
      continue;
    }
    state.deferred[kept++] = state.deferred[i];
  }
  state.deferred_count = kept;
}

}  // namespace

EFI_STATUS deferral_check(const EFI_DEVICE_PATH_PROTOCOL* File, BOOLEAN BootPolicy) {
  if (File == nullptr) return EFI_SUCCESS;
  const UINTN file_size = device_path::size(File);
  DeferredImage* entry = find_entry(File, file_size);
  if (state.end_of_dxe) {
    state.late_image = true;
    if (entry != nullptr) entry->handled = TRUE;
    return EFI_SUCCESS;
  }
  if (entry == nullptr) remember(File, BootPolicy);
  return EFI_ACCESS_DENIED;
}

EFI_STATUS EFIAPI GetImageInfo(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN ImageIndex,
                               EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, void** Image, UINTN* ImageSize,
                               BOOLEAN* BootOption) {
  if (This == nullptr || ImageSize == nullptr || Image == nullptr || ImageDevicePath == nullptr ||
      BootOption == nullptr)
    return EFI_INVALID_PARAMETER;
  if (ImageIndex == 0) drop_handled_entries();
  if (ImageIndex >= state.deferred_count) return EFI_NOT_FOUND;
  const DeferredImage& entry = state.deferred[ImageIndex];
  *ImageDevicePath = entry.path;
  *BootOption = entry.boot_option;
  *Image = nullptr;
  *ImageSize = 0;
  return EFI_SUCCESS;
}

}  // namespace security
