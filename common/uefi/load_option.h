// EFI_LOAD_OPTION (UEFI specification, "Load Options"): attribute bits, the
// offsets of the packed record, and the firmware-file media node that names a
// file inside a firmware volume; also the OsIndications bit the drivers touch.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

constexpr UINT32 LOAD_OPTION_ACTIVE = 0x00000001;
constexpr UINT32 LOAD_OPTION_FORCE_RECONNECT = 0x00000002;
constexpr UINT32 LOAD_OPTION_HIDDEN = 0x00000008;
constexpr UINT32 LOAD_OPTION_CATEGORY = 0x00001F00;
constexpr UINT32 LOAD_OPTION_CATEGORY_BOOT = 0x00000000;
constexpr UINT32 LOAD_OPTION_CATEGORY_APP = 0x00000100;

// The packed record: Attributes (UINT32), FilePathListLength (UINT16), then the
// NUL-terminated Description, the FilePathList and the OptionalData.
constexpr UINTN EFI_LOAD_OPTION_ATTRIBUTES_OFFSET = 0;
constexpr UINTN EFI_LOAD_OPTION_FILE_PATH_LIST_LENGTH_OFFSET = 4;
constexpr UINTN EFI_LOAD_OPTION_DESCRIPTION_OFFSET = 6;

// Media device path, PIWG firmware file: the header then the file's name GUID.
struct MEDIA_FW_VOL_FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID FvFileName;
};
static_assert(sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH) == 20);
static_assert(offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName) == 4);

// OsIndications / OsIndicationsSupported bits.
constexpr UINT64 EFI_OS_INDICATIONS_BOOT_TO_FW_UI = 0x0000000000000001ull;
