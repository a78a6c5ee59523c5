// EFI_DEFERRED_IMAGE_LOAD_PROTOCOL (UEFI specification, "Deferred Image Load
// Protocol"): the images refused before End of DXE, for the boot manager.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "common/uefi/protocol_guid.h"

struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL;

using EFI_DEFERRED_IMAGE_INFO = EFI_STATUS(EFIAPI*)(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL* This, UINTN ImageIndex,
                                                    EFI_DEVICE_PATH_PROTOCOL** ImageDevicePath, void** Image,
                                                    UINTN* ImageSize, BOOLEAN* BootOption);

struct EFI_DEFERRED_IMAGE_LOAD_PROTOCOL {
  EFI_DEFERRED_IMAGE_INFO GetImageInfo;
};
static_assert(sizeof(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL) == 8);

constexpr EFI_GUID EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID = {
    0x15853D7C, 0x3DDF, 0x43E0, {0xA1, 0xCB, 0xEB, 0xF8, 0x5B, 0x8F, 0x87, 0x2C}};

EFI_PROTOCOL_GUID_OF(EFI_DEFERRED_IMAGE_LOAD_PROTOCOL, EFI_DEFERRED_IMAGE_LOAD_PROTOCOL_GUID)
