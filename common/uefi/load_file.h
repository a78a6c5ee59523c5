// EFI_LOAD_FILE_PROTOCOL (UEFI specification, "Load File Protocol").
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "common/uefi/protocol_guid.h"

// Declares the single-call interface that loads a file from a device, named here first because the
// function type takes a pointer to it.
struct EFI_LOAD_FILE_PROTOCOL;

using EFI_LOAD_FILE = EFI_STATUS(EFIAPI*)(EFI_LOAD_FILE_PROTOCOL* This, EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                          BOOLEAN BootPolicy, UINTN* BufferSize, void* Buffer);

struct EFI_LOAD_FILE_PROTOCOL {
  // BufferSize goes in as capacity and comes back as the needed size when the buffer is too small.
  EFI_LOAD_FILE LoadFile;
};
static_assert(sizeof(EFI_LOAD_FILE_PROTOCOL) == 8);

constexpr EFI_GUID EFI_LOAD_FILE_PROTOCOL_GUID = {
    0x56EC3091, 0x954C, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

EFI_PROTOCOL_GUID_OF(EFI_LOAD_FILE_PROTOCOL, EFI_LOAD_FILE_PROTOCOL_GUID)
