// Load options in memory and in their variables: the record, its name
// ("SysPrep000A"), the content check and the conversions between the two.
#pragma once

#include "common/efi/byte_view.h"
#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace launch {

enum LoadOptionType : UINT32 {
  kDriverOption = 0,
  kSysPrepOption = 1,
  kBootOption = 2,
  kPlatformRecoveryOption = 3,
  kOptionTypeCount = 4,
};

constexpr UINTN kNoOptionNumber = 0x10000;
constexpr UINTN kHighestOptionNumber = 0xFFFF;
// "PlatformRecovery" and four digits, with the terminator.
constexpr UINTN kOptionNameBytes = 42;
constexpr UINT32 kOptionVariableAttributes = 7;

struct LoadOption {
  UINTN OptionNumber;
  UINT32 OptionType;
  UINT32 Attributes;
  CHAR16* Description;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  UINT8* OptionalData;
  UINT32 OptionalDataSize;
  EFI_GUID VendorGuid;
};

// "Driver", "SysPrep", "Boot", "PlatformRecovery"; NULL for any other type.
const CHAR16* option_prefix(UINT32 type);
// "DriverOrder", "SysPrepOrder", "BootOrder"; NULL for types without one.
const CHAR16* order_variable_name(UINT32 type);

// Writes prefix and four upper-case hex digits into name (kOptionNameBytes).
// False for a type without prefix or a number above 0xFFFF.
[[nodiscard]] bool format_option_name(UINT32 type, UINTN number, CHAR16* name);
// A name is a type prefix followed by exactly four digits 0-9 / A-F.
[[nodiscard]] bool parse_option_name(const CHAR16* name, UINT32* type, UINTN* number);

// True when the bytes hold a whole EFI_LOAD_OPTION: a terminated description
// and a file path list whose nodes reach an end node inside its stated length.
[[nodiscard]] bool validate_option_content(const void* buffer, UINTN size);

// Fills the record with its own copies of description, path and data.
// EFI_INVALID_PARAMETER for missing or inconsistent arguments or an invalid
// path; EFI_OUT_OF_RESOURCES when a copy cannot be allocated (nothing is kept).
[[nodiscard]] EFI_STATUS init_option(LoadOption* option, UINTN number, UINT32 type, UINT32 attributes,
                                     const CHAR16* description, const EFI_DEVICE_PATH_PROTOCOL* path, const void* data,
                                     UINT32 data_size);
// The same with the path's size given (a path read from a variable is kept as
// stored, up to its end node).
[[nodiscard]] EFI_STATUS init_option_with_path_size(LoadOption* option, UINTN number, UINT32 type, UINT32 attributes,
                                                    const CHAR16* description, const EFI_DEVICE_PATH_PROTOCOL* path,
                                                    UINTN path_size, const void* data, UINT32 data_size);
// Releases the record's copies and clears it.
void release_option(LoadOption* option);
// Releases each record, then the array.
void release_options(LoadOption* options, UINTN count);

// Reads, checks and decodes the variable named `name`. EFI_INVALID_PARAMETER for
// a name that does not parse or content that does not validate, EFI_NOT_FOUND
// when the variable is missing, EFI_OUT_OF_RESOURCES when memory runs out, and
// the read's own error when the store cannot give the variable.
[[nodiscard]] EFI_STATUS read_option_variable(const CHAR16* name, const EFI_GUID& vendor, LoadOption* option);
// Checks and decodes the content of the variable named `name`, already read:
// EFI_INVALID_PARAMETER for a name that does not parse or content that does not
// validate, EFI_OUT_OF_RESOURCES when memory runs out.
[[nodiscard]] EFI_STATUS decode_option_variable(const CHAR16* name, const EFI_GUID& vendor, efi::ByteView content,
                                                LoadOption* option);
// Packs the record into its variable (attributes 7). EFI_OUT_OF_RESOURCES and
// nothing written when the content buffer cannot be allocated.
[[nodiscard]] EFI_STATUS write_option_variable(const LoadOption& option);

}  // namespace launch
