// The two protocols of quillon-boot-driver and the platform feature protocol it
// reads. Their members take no protocol-instance argument.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"

// Launch request: published on the driver's image handle at entry.
constexpr EFI_GUID QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID = {
    0x6801ACDD, 0x0EB2, 0x48F7, {0xBE, 0xD9, 0x8F, 0xAB, 0xA3, 0x06, 0x6E, 0x9D}};

struct QUILLON_LAUNCH_REQUEST_PROTOCOL {
  UINT64 Revision;
  BOOLEAN(EFIAPI* IsLaunchRequested)(UINT8 Flags);
  EFI_STATUS(EFIAPI* RequestLaunch)(UINT32 LaunchEnabled, UINTN Reserved, UINT8 Flags, UINT8 ApplicationFlag);
  void(EFIAPI* GetSupportedFlags)(UINT32* Mask);
};
static_assert(sizeof(QUILLON_LAUNCH_REQUEST_PROTOCOL) == 32);
static_assert(offsetof(QUILLON_LAUNCH_REQUEST_PROTOCOL, RequestLaunch) == 16);

constexpr UINT64 QUILLON_LAUNCH_REQUEST_REVISION = 1;

// Launch services: published on a new handle by each launch request.
constexpr EFI_GUID QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID = {
    0x855A45B1, 0x36B7, 0x42C5, {0x89, 0x97, 0xEC, 0xEC, 0xF8, 0x1A, 0x47, 0x9C}};

struct QUILLON_LAUNCH_SERVICES_PROTOCOL {
  UINT64 Revision;
  BOOLEAN(EFIAPI* IsActive)();
  BOOLEAN(EFIAPI* GetApplicationFlag)();
  EFI_STATUS(EFIAPI* RestoreConsoleInput)();
  EFI_STATUS(EFIAPI* DisableConsoleInput)();
  EFI_STATUS(EFIAPI* SetApplicationDisplayMode)();
};
static_assert(sizeof(QUILLON_LAUNCH_SERVICES_PROTOCOL) == 48);
static_assert(offsetof(QUILLON_LAUNCH_SERVICES_PROTOCOL, SetApplicationDisplayMode) == 40);

constexpr UINT64 QUILLON_LAUNCH_SERVICES_REVISION = 3;

// Flags byte of RequestLaunch and of byte 7 of the platform feature block.
constexpr UINT8 QUILLON_LAUNCH_FLAG = 0x40;
constexpr UINT8 QUILLON_CONSOLE_LOCKOUT_FLAG = 0x80;
constexpr UINT32 QUILLON_SUPPORTED_FLAGS = 0x1C0;

// Platform feature protocol: its interface pointer designates a 13-byte block
// whose byte 7 has the layout of the flags byte.
constexpr EFI_GUID PLATFORM_FEATURE_PROTOCOL_GUID = {
    0x45DE9920, 0xCD54, 0x446A, {0xA0, 0x3C, 0x22, 0xE6, 0xFB, 0xB4, 0x51, 0xE4}};
constexpr UINTN PLATFORM_FEATURE_BLOCK_SIZE = 13;
constexpr UINTN PLATFORM_FEATURE_FLAGS_OFFSET = 7;
struct PLATFORM_FEATURE_BLOCK {
  UINT8 Bytes[PLATFORM_FEATURE_BLOCK_SIZE];
};
static_assert(sizeof(PLATFORM_FEATURE_BLOCK) == 13);

EFI_PROTOCOL_GUID_OF(QUILLON_LAUNCH_REQUEST_PROTOCOL, QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID)
EFI_PROTOCOL_GUID_OF(QUILLON_LAUNCH_SERVICES_PROTOCOL, QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID)
EFI_PROTOCOL_GUID_OF(PLATFORM_FEATURE_BLOCK, PLATFORM_FEATURE_PROTOCOL_GUID)
