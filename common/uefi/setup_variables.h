// The platform's setup variables and the fields the hot-plug driver reads from
// them. Offsets are from the start of the variable's data.
#pragma once

#include "common/uefi/base.h"

namespace setup_var {

constexpr EFI_GUID kSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr EFI_GUID kSaSetupGuid = {0x72C5E28C, 0x7783, 0x43A1, {0x87, 0x67, 0xFA, 0xD7, 0x3F, 0xCC, 0xAF, 0xA4}};
constexpr EFI_GUID kPchSetupGuid = {0x4570B7F1, 0xADE8, 0x4943, {0x8D, 0xC3, 0x40, 0x64, 0x72, 0x84, 0x23, 0x84}};

// Buffer sizes the variables are read with; a larger variable cannot be read.
constexpr UINTN kSetupBufferSize = 3214;
constexpr UINTN kSaSetupBufferSize = 1400;
constexpr UINTN kPchSetupBufferSize = 2047;

// "SaSetup": processor root port with function number f.
constexpr UINTN kSaBusCount = 101;    // + f, UINT8
constexpr UINTN kSaMemorySize = 105;  // + 2f, UINT16 MB
constexpr UINTN kSaIoSize = 113;      // + f, UINT8 KB
constexpr UINTN kSaPrefetch64 = 126;  // UINT8, 1: prefetchable padding is 64-bit
constexpr unsigned kSaPorts = 4;

// "PchSetup": chipset root port with port number n + 1, and the list switches.
constexpr UINTN kPchHotPlug = 591;      // + i, UINT8 per chipset root port index
constexpr UINTN kPchBusCount = 1311;    // + n, UINT8
constexpr UINTN kPchMemorySize = 1339;  // + 2n, UINT16 MB
constexpr UINTN kPchIoSize = 1395;      // + n, UINT8 KB
constexpr unsigned kPchPorts = 28;

// "Setup": override switches.
constexpr UINTN kAttachedOverrides = 1947;  // 1: attached controller overrides on
constexpr UINTN kDevice7Overrides = 1948;   // 1: device-7 overrides on
constexpr UINTN kAttachedEnabled = 1960;    // + c, c = 0..1
constexpr UINTN kDevice7Enabled = 1998;     // + c, c = 0..3

}  // namespace setup_var
