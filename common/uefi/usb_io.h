// EFI_USB_IO_PROTOCOL (UEFI specification, "USB I/O Protocol"): only its GUID,
// used as the marker that a handle is a USB device.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"

constexpr EFI_GUID EFI_USB_IO_PROTOCOL_GUID = {
    0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}};

// Never dereferenced: only whether a handle carries it matters.
struct EFI_USB_IO_PROTOCOL;

EFI_PROTOCOL_GUID_OF(EFI_USB_IO_PROTOCOL, EFI_USB_IO_PROTOCOL_GUID)
