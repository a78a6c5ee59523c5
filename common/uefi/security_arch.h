// Security and Security2 architectural protocols (PI specification, volume 2,
// "Security Architectural Protocols"): the DXE core asks them before it starts
// an image.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "common/uefi/protocol_guid.h"

// Declares the two interface records through which an image's file is judged before it is started,
// and binds each to its GUID for lookup by type. Both names are declared first because each
// function type takes its own record as This, while the record in turn holds a pointer of that
// function type. The first check sees an authentication status and a device path; the second also
// gets the file's bytes, their size and the boot policy.
struct EFI_SECURITY_ARCH_PROTOCOL;
struct EFI_SECURITY2_ARCH_PROTOCOL;

using EFI_SECURITY_FILE_AUTHENTICATION_STATE = EFI_STATUS(EFIAPI*)(const EFI_SECURITY_ARCH_PROTOCOL* This,
                                                                   UINT32 AuthenticationStatus,
                                                                   const EFI_DEVICE_PATH_PROTOCOL* File);
using EFI_SECURITY2_FILE_AUTHENTICATION = EFI_STATUS(EFIAPI*)(const EFI_SECURITY2_ARCH_PROTOCOL* This,
                                                              const EFI_DEVICE_PATH_PROTOCOL* File, void* FileBuffer,
                                                              UINTN FileSize, BOOLEAN BootPolicy);

struct EFI_SECURITY_ARCH_PROTOCOL {
  EFI_SECURITY_FILE_AUTHENTICATION_STATE FileAuthenticationState;
};
// The single pointer must be 8 bytes wide, so a build for a 32-bit target stops here.
static_assert(sizeof(EFI_SECURITY_ARCH_PROTOCOL) == 8);

struct EFI_SECURITY2_ARCH_PROTOCOL {
  EFI_SECURITY2_FILE_AUTHENTICATION FileAuthentication;
};
static_assert(sizeof(EFI_SECURITY2_ARCH_PROTOCOL) == 8);

constexpr EFI_GUID EFI_SECURITY_ARCH_PROTOCOL_GUID = {
    0xA46423E3, 0x4617, 0x49F1, {0xB9, 0xFF, 0xD1, 0xBF, 0xA9, 0x11, 0x58, 0x39}};
constexpr EFI_GUID EFI_SECURITY2_ARCH_PROTOCOL_GUID = {
    0x94AB2F58, 0x1438, 0x4EF1, {0x91, 0x52, 0x18, 0x94, 0x1A, 0x3A, 0x0E, 0x68}};

EFI_PROTOCOL_GUID_OF(EFI_SECURITY_ARCH_PROTOCOL, EFI_SECURITY_ARCH_PROTOCOL_GUID)
EFI_PROTOCOL_GUID_OF(EFI_SECURITY2_ARCH_PROTOCOL, EFI_SECURITY2_ARCH_PROTOCOL_GUID)
