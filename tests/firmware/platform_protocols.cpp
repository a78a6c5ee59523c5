// The platform's own protocols that the drivers consume and that this firmware
// does not have, installed by the application before the drivers start (as a
// platform's DXE drivers would): the processor port configuration table for the
// hot-plug driver; the platform feature block, the configuration database (PCD)
// and a firmware volume holding the preparation application for the launch
// driver. Each records what the drivers asked of it, for the answer lines.
#include "tests/firmware/platform_protocols.h"
#include "common/uefi/firmware_volume.h"
#include "common/uefi/pcd.h"
#include "common/uefi/port_protocols.h"
#include "common/uefi/preparation_application.h"
#include "common/uefi/quillon_launch.h"
#include "tests/firmware/app.h"
#include "tests/firmware/platform_values.h"
#include "tests/firmware/serial.h"

namespace fwtest {

constinit PlatformRecord platform_record = {};

namespace {

// The platform feature block: launch and console lock-out bits in byte 7, so the
// launch driver deletes a pending BootNext at entry.
constinit UINT8 feature_block[PLATFORM_FEATURE_BLOCK_SIZE] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0};

// Configuration block table: total size at 2, block count at 30, blocks from 36;
// a block's size at 2, its GUID at 8, the processor port switches at 32.
constexpr UINTN kTableHeader = 36;
constexpr UINTN kBlockSize = 36;
alignas(8) constinit UINT8 processor_port_table[kTableHeader + kBlockSize] = {};

void build_processor_port_table() {
  UINT8* t = processor_port_table;
  t[2] = sizeof(processor_port_table);
  t[30] = 1;
  UINT8* block = t + kTableHeader;
  block[2] = kBlockSize;
  copy(block + 8, &port_protocol::kProcessorPortBlockGuid, sizeof(EFI_GUID));
  copy(block + port_protocol::kProcessorPortSwitches, values::kProcessorPortSwitches, 4);
  answer_hex("platform.processor_port_switches", values::kProcessorPortSwitches, 4);
  answer_hex("platform.feature_block", feature_block, sizeof(feature_block));
}

EFI_STATUS EFIAPI pcd_set_bool(UINTN token, BOOLEAN value) {
  if (platform_record.token_writes < kMaxTokenWrites) {
    platform_record.tokens[platform_record.token_writes] = {token, value};
    ++platform_record.token_writes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI pcd_set32(UINTN token, UINT32 value) {
  if (platform_record.token_writes < kMaxTokenWrites) {
    platform_record.tokens[platform_record.token_writes] = {token, value};
    ++platform_record.token_writes;
  }
  return EFI_SUCCESS;
}

constinit PCD_PROTOCOL pcd = {};

// A firmware volume that holds the preparation application's PE32 section.
EFI_STATUS EFIAPI read_section(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID* name, EFI_SECTION_TYPE type,
                               UINTN instance, void** buffer, UINTN* size, UINT32* authentication) {
  ++platform_record.section_reads;
  if (name == nullptr || buffer == nullptr || size == nullptr || authentication == nullptr)
    return EFI_INVALID_PARAMETER;
  if (!same(name, &preparation_application::kFileGuid, sizeof(EFI_GUID)) || type != EFI_SECTION_PE32 || instance != 0)
    return EFI_NOT_FOUND;
  constexpr UINTN kSectionSize = 512;
  if (*buffer == nullptr) {
    *buffer = allocate(kSectionSize);
    if (*buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  } else if (*size < kSectionSize) {
    *size = kSectionSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  zero(*buffer, kSectionSize);
  static_cast<UINT8*>(*buffer)[0] = 'M';
  static_cast<UINT8*>(*buffer)[1] = 'Z';
  *size = kSectionSize;
  *authentication = 0;
  return EFI_SUCCESS;
}

constinit EFI_FIRMWARE_VOLUME2_PROTOCOL volume = {};

}  // namespace

// Fv(<volume name>): the volume handle's device path, the same in the dxe-host scenario.
constinit FvDevicePath volume_path = {
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {20, 0}},
    kVolumeName,
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}},
};

void install_platform_protocols() {
  build_processor_port_table();
  EFI_HANDLE ports = nullptr;
  check_status("platform.install_processor_port_table",
               app.bs->InstallProtocolInterface(&ports, &port_protocol::kProcessorPortConfigGuid, EFI_NATIVE_INTERFACE,
                                                processor_port_table),
               EFI_SUCCESS);
  EFI_HANDLE feature = nullptr;
  check_status(
      "platform.install_feature_block",
      app.bs->InstallProtocolInterface(&feature, &PLATFORM_FEATURE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, feature_block),
      EFI_SUCCESS);
  pcd.SetBool = pcd_set_bool;
  pcd.Set32 = pcd_set32;
  EFI_HANDLE pcd_handle = nullptr;
  check_status("platform.install_pcd",
               app.bs->InstallProtocolInterface(&pcd_handle, &PCD_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &pcd),
               EFI_SUCCESS);
  volume.ReadSection = read_section;
  EFI_HANDLE volume_handle = nullptr;
  check_status("platform.install_volume",
               app.bs->InstallMultipleProtocolInterfaces(&volume_handle, &EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &volume,
                                                         &EFI_DEVICE_PATH_PROTOCOL_GUID, &volume_path, nullptr),
               EFI_SUCCESS);
}

}  // namespace fwtest
