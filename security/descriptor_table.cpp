#include "security/descriptor_table.h"

#include "common/bytes.h"
#include "common/efi/byte_view.h"
#include "common/efi/pool.h"
#include "common/efi/protocol.h"
#include "common/hob.h"
#include "common/mem.h"
#include "common/platform.h"
#include "common/startup.h"
#include "common/uefi/firmware_volume.h"
#include "common/uefi/hob.h"
#include "common/uefi/loaded_image.h"
#include "security/descriptor_record.h"
#include "security/state.h"

namespace security {
namespace {

const UINT8* record_from_configuration_table(UINTN* available) {
  const auto* record = static_cast<const UINT8*>(startup::find_configuration_table(fv_descriptor::kTableGuid));
  UINT16 length = 0;
  // The record's own length field says how far it reaches.
  if (record == nullptr || !bytes::read_u16(record, kRecordHeaderSize, kRecordLengthOffset, &length)) return nullptr;
  *available = length;
  return record;
}

const UINT8* record_from_hob(UINTN* available) {
  UINTN data_size = 0;
  const UINT8* data = hob::find_guid_data(fv_descriptor::kTableGuid, &data_size);
  if (data == nullptr) return nullptr;
  *available = data_size + sizeof(EFI_HOB_GUID_TYPE);
  return data - sizeof(EFI_HOB_GUID_TYPE);
}

// The volume the driver was loaded from; none without its loaded image protocol.
EFI_HANDLE own_volume_handle() {
  const EFI_LOADED_IMAGE_PROTOCOL* image = efi::protocol_of<EFI_LOADED_IMAGE_PROTOCOL>(platform::firmware.image_handle);
  return image == nullptr ? nullptr : image->DeviceHandle;
}

// ReadSection of the descriptor file on one volume; true when the read succeeded.
[[nodiscard]] bool read_descriptor_section(EFI_HANDLE volume, void** section, UINTN* size) {
  if (volume == nullptr) return false;
  EFI_FIRMWARE_VOLUME2_PROTOCOL* fv = efi::protocol_of<EFI_FIRMWARE_VOLUME2_PROTOCOL>(volume);
  if (fv == nullptr) return false;
  *section = nullptr;
  *size = 0;
  UINT32 authentication = 0;
  return !EFI_ERROR(fv->ReadSection(fv, &fv_descriptor::kFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0, section, size,
                                    &authentication));
}

// The first volume whose read succeeds: the driver's own volume, then every
// other volume in handle order.
[[nodiscard]] bool read_first_descriptor_section(void** section, UINTN* size) {
  const EFI_HANDLE own = own_volume_handle();
  if (read_descriptor_section(own, section, size)) return true;
  efi::HandleBuffer volumes;
  if (EFI_ERROR(volumes.locate<EFI_FIRMWARE_VOLUME2_PROTOCOL>())) return false;
  for (EFI_HANDLE volume : volumes)
    if (volume != own && read_descriptor_section(volume, section, size)) return true;
  return false;
}

// That section alone decides: when it is refused there is no table.
UINT8* record_from_descriptor_file() {
  void* section = nullptr;
  UINTN size = 0;
  if (!read_first_descriptor_section(&section, &size)) return nullptr;
  UINT8* record = section == nullptr ? nullptr : build_record_from_section(static_cast<const UINT8*>(section), size);
  platform::free_pool(section);
  return record;
}

void keep_descriptors(const DescriptorArray& array) {
  state.descriptors = array.start;
  state.descriptors_end = array.start + array.count * kDescriptorSize;
  state.descriptor_size = kDescriptorSize;
}

// A copy of the whole HOB, header included, for later drivers; freed again when
// it cannot be published, since nothing else would ever reach it.
void publish_record(const UINT8* record, UINTN length) {
  void* copy = platform::allocate_pool(length, EfiRuntimeServicesData);
  if (copy == nullptr) return;
  mem::copy(copy, record, length);
  if (EFI_ERROR(platform::bs()->InstallConfigurationTable(&fv_descriptor::kTableGuid, copy))) platform::free_pool(copy);
}

}  // namespace

void load_descriptor_table() {
  DescriptorArray array;
  UINTN available = 0;
  if (const UINT8* record = record_from_configuration_table(&available)) {
    if (flatten_record(record, available, &array)) keep_descriptors(array);
    return;
  }
  if (const UINT8* record = record_from_hob(&available)) {
    if (!flatten_record(record, available, &array)) return;
    keep_descriptors(array);
    publish_record(record, available);
    return;
  }
  UINT8* built = record_from_descriptor_file();
  if (built == nullptr) return;
  // A built record always holds its 40-byte header.
  const UINT16 length = efi::ByteView(built, kRecordHeaderSize).u16_or_zero(kRecordLengthOffset);
  if (flatten_record(built, length, &array)) keep_descriptors(array);
  platform::free_pool(built);
}

const UINT8* next_descriptor(const UINT8* descriptor) {
  if (descriptor == nullptr || descriptor < state.descriptors || descriptor >= state.descriptors_end) return nullptr;
  const UINT8* next = descriptor + state.descriptor_size;
  return next < state.descriptors_end ? next : nullptr;
}

static const UINT8* first_descriptor() {
  return state.descriptors != nullptr && state.descriptors < state.descriptors_end ? state.descriptors : nullptr;
}

const UINT8* find_descriptor_by_name(const EFI_GUID& name) {
  for (const UINT8* d = first_descriptor(); d != nullptr; d = next_descriptor(d)) {
    // Every descriptor of the array is kDescriptorSize bytes long.
    EFI_GUID guid = {};
    (void)efi::ByteView(d, kDescriptorSize).read_guid(kDescriptorNameOffset, &guid);
    if (guid_equal(guid, name)) return d;
  }
  return nullptr;
}

const UINT8* find_descriptor_by_address(UINT64 address) {
  for (const UINT8* d = first_descriptor(); d != nullptr; d = next_descriptor(d)) {
    const efi::ByteView descriptor(d, kDescriptorSize);
    const UINT64 base = descriptor.u64_or_zero(kDescriptorBaseOffset);
    const UINT32 length = descriptor.u32_or_zero(kDescriptorLengthOffset);
    // Both bounds inclusive, without overflow at the top of the address space.
    if (address >= base && address - base <= length) return d;
  }
  return nullptr;
}

UINT32 descriptor_attributes(const UINT8* descriptor) {
  return efi::ByteView(descriptor, kDescriptorSize).u32_or_zero(kDescriptorAttributesOffset);
}

}  // namespace security
