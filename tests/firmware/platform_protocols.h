// What the platform protocols of platform_protocols.cpp saw.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"

namespace fwtest {

constexpr unsigned kMaxTokenWrites = 16;
struct TokenWrite {
  UINTN token;
  UINT32 value;
};
struct PlatformRecord {
  TokenWrite tokens[kMaxTokenWrites];
  unsigned token_writes;
  unsigned section_reads;
};
extern constinit PlatformRecord platform_record;

// Name of the firmware volume that holds the preparation application.
constexpr EFI_GUID kVolumeName = {0x5C0B6A42, 0x1F3D, 0x4E57, {0x9A, 0x21, 0x7E, 0x55, 0x0C, 0x3B, 0x88, 0x14}};
struct __attribute__((packed)) FvDevicePath {
  EFI_DEVICE_PATH_PROTOCOL header;
  EFI_GUID name;
  EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(FvDevicePath) == 24);
extern constinit FvDevicePath volume_path;

}  // namespace fwtest
