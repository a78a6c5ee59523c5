// Base UEFI data types, status codes and GUIDs (UEFI specification, "Data Types"
// and "Status Codes"). Shared by the firmware build and the native build.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every function pointer of a firmware table uses the Microsoft x64 convention in
// both builds, so the simulated platform serves native and loaded images alike.
#define EFIAPI __attribute__((ms_abi))

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT8 = int8_t;
using INT16 = int16_t;
using INT32 = int32_t;
using INT64 = int64_t;
using UINTN = uint64_t;
using INTN = int64_t;
using BOOLEAN = uint8_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using VOID = void;

using EFI_STATUS = UINTN;
using EFI_HANDLE = void*;
using EFI_EVENT = void*;
using EFI_TPL = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;

// UINTN and INTN are fixed at 64 bits above, so a target with another pointer size must fail here
// instead of misplacing table members.
static_assert(sizeof(UINTN) == sizeof(void*), "x64 only");

// BOOLEAN is a plain byte, so any nonzero value is true in a condition, yet only 1 equals TRUE;
// test the value itself rather than comparing it with TRUE.
constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// The first three members are integers, stored little-endian on x64, while Data4 is bytes in
// written order. EFI_GLOBAL_VARIABLE therefore starts in memory with 61 DF E4 8B.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

// Compares member by member rather than with memcmp, which keeps it usable in constant
// expressions.
constexpr bool guid_equal(const EFI_GUID& a, const EFI_GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// Status codes: errors have the high bit set.
constexpr EFI_STATUS EFI_ERROR_BIT = 0x8000000000000000ull;
// Sets the high bit over the code: efi_error_code(14) is 0x800000000000000E, the value of
// EFI_NOT_FOUND.
constexpr EFI_STATUS efi_error_code(UINTN n) { return EFI_ERROR_BIT | n; }
// Looks at the high bit only, so warnings count as no error, just like EFI_SUCCESS. Code that must
// tell a warning from full success has to compare with EFI_SUCCESS.
constexpr bool EFI_ERROR(EFI_STATUS s) { return (s & EFI_ERROR_BIT) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_code(1);
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_code(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_code(3);
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = efi_error_code(4);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_code(5);
constexpr EFI_STATUS EFI_NOT_READY = efi_error_code(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = efi_error_code(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = efi_error_code(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_code(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = efi_error_code(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = efi_error_code(11);
constexpr EFI_STATUS EFI_NO_MEDIA = efi_error_code(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = efi_error_code(13);
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_code(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = efi_error_code(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = efi_error_code(16);
constexpr EFI_STATUS EFI_NO_MAPPING = efi_error_code(17);
constexpr EFI_STATUS EFI_TIMEOUT = efi_error_code(18);
constexpr EFI_STATUS EFI_NOT_STARTED = efi_error_code(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = efi_error_code(20);
constexpr EFI_STATUS EFI_ABORTED = efi_error_code(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = efi_error_code(22);
constexpr EFI_STATUS EFI_TFTP_ERROR = efi_error_code(23);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = efi_error_code(24);
constexpr EFI_STATUS EFI_INCOMPATIBLE_VERSION = efi_error_code(25);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = efi_error_code(26);
constexpr EFI_STATUS EFI_CRC_ERROR = efi_error_code(27);
constexpr EFI_STATUS EFI_END_OF_MEDIA = efi_error_code(28);
constexpr EFI_STATUS EFI_END_OF_FILE = efi_error_code(31);
constexpr EFI_STATUS EFI_INVALID_LANGUAGE = efi_error_code(32);
constexpr EFI_STATUS EFI_COMPROMISED_DATA = efi_error_code(33);

// Warnings reuse small numbers without the high bit: 4 is a warning here, while
// EFI_BAD_BUFFER_SIZE is 4 with the bit set. Comparing only the low bits would mix the two up.
constexpr EFI_STATUS EFI_WARN_UNKNOWN_GLYPH = 1;
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;
constexpr EFI_STATUS EFI_WARN_WRITE_FAILURE = 3;
constexpr EFI_STATUS EFI_WARN_BUFFER_TOO_SMALL = 4;

// Task priority levels.
constexpr EFI_TPL TPL_APPLICATION = 4;
// Higher levels interrupt lower ones, so the numeric order matters.
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// UEFI variable attributes.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Attributes are bits to be combined with OR. Runtime access is valid only together with boot
// service access, so a non-volatile variable that stays visible to the operating system uses 0x7.
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x4;
constexpr UINT32 EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS = 0x20;

// EFI_TIME (UEFI specification, GetTime).
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  // Brings Nanosecond to offset 8, its natural alignment; Pad2 likewise fills the record to 16
  // bytes.
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16);

// GUID of the global variable namespace.
constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
