// The platform's device-path veto protocol: the platform keeps a verdict per
// device path, and the security driver refuses a path whose verdict is 1.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "common/uefi/protocol_guid.h"

struct PLATFORM_DEVICE_PATH_VETO_PROTOCOL;

constexpr UINT32 DEVICE_PATH_VERDICT_NONE = 0;
constexpr UINT32 DEVICE_PATH_VERDICT_VETO = 1;
constexpr UINT32 DEVICE_PATH_VERDICT_ALLOW = 2;

// Records the verdict for a path (the platform's own use).
using PLATFORM_SET_DEVICE_PATH_VERDICT = EFI_STATUS(EFIAPI*)(PLATFORM_DEVICE_PATH_VETO_PROTOCOL* This,
                                                             const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                             UINT32 Verdict);
// Returns the verdict for a path.
using PLATFORM_CHECK_DEVICE_PATH = EFI_STATUS(EFIAPI*)(PLATFORM_DEVICE_PATH_VETO_PROTOCOL* This,
                                                       const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINT32* Verdict);

struct PLATFORM_DEVICE_PATH_VETO_PROTOCOL {
  PLATFORM_SET_DEVICE_PATH_VERDICT SetDevicePathVerdict;
  PLATFORM_CHECK_DEVICE_PATH CheckDevicePath;
};
static_assert(sizeof(PLATFORM_DEVICE_PATH_VETO_PROTOCOL) == 16);
static_assert(offsetof(PLATFORM_DEVICE_PATH_VETO_PROTOCOL, CheckDevicePath) == 8);

constexpr EFI_GUID PLATFORM_DEVICE_PATH_VETO_PROTOCOL_GUID = {
    0x38D65EC3, 0x8F39, 0x4660, {0xB8, 0xA6, 0xF3, 0x6A, 0xA3, 0x92, 0x54, 0x75}};

EFI_PROTOCOL_GUID_OF(PLATFORM_DEVICE_PATH_VETO_PROTOCOL, PLATFORM_DEVICE_PATH_VETO_PROTOCOL_GUID)
