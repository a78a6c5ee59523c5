// GUID extension HOBs the platform leaves for the hot-plug driver: the device-7
// port HOB (functions and enables of the four device-7 ports), the device-7
// listing HOB (which of them are root hot-plug controllers) and the attached
// controller HOB. Offsets are from the start of the HOB's data.
#pragma once

#include "common/uefi/base.h"

namespace port_hob {

constexpr EFI_GUID kDevice7PortGuid = {0x455702CE, 0x4ADB, 0x45D9, {0x8B, 0x27, 0xF7, 0xB0, 0xD9, 0x79, 0x8A, 0xE0}};
constexpr UINTN kDevice7Flags = 0;       // bit 0: the port data are valid
constexpr UINTN kDevice7Functions = 20;  // UINT32: port k's function in bits 3k..3k+2
constexpr UINTN kDevice7Enables = 24;    // UINT8 per port
constexpr UINT8 kDevice7Valid = 1u << 0;

constexpr EFI_GUID kDevice7ListingGuid = {0x74A81EAA, 0x033C, 0x4783, {0xBE, 0x2B, 0x84, 0x85, 0x74, 0xA6, 0x97, 0xB7}};
constexpr UINTN kDevice7ListingStride = 4;  // byte 4k: port k is a root hot-plug controller

constexpr EFI_GUID kAttachedControllerGuid = {
    0xC2D628A1, 0xDD7A, 0x4865, {0xA8, 0xEC, 0x89, 0x61, 0xF3, 0x57, 0xF8, 0x63}};
constexpr UINTN kAttachedFirstRecord = 8;
constexpr UINTN kAttachedRecordSize = 32;
constexpr UINTN kAttachedRecords = 2;
// Record fields.
constexpr UINTN kAttachedValid = 0;       // 1 = valid
constexpr UINTN kAttachedKind = 1;        // 1 chipset, 2 processor root port
constexpr UINTN kAttachedPortNumber = 2;  // 1-based root port number

constexpr unsigned kDevice7Ports = 4;

}  // namespace port_hob
