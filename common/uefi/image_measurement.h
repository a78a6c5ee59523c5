// The platform's image measurement service: takes images, and the disks they
// come from, into the TPM event log. Its members are called without a protocol
// instance argument. How it measures (PCRs, event types, event data) is its own.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/device_path.h"
#include "common/uefi/protocol_guid.h"

constexpr EFI_GUID IMAGE_MEASUREMENT_PROTOCOL_GUID = {
    0x8C4C9A41, 0xBF56, 0x4627, {0x9E, 0x0A, 0xC8, 0x38, 0x6D, 0x66, 0x11, 0x5C}};

constexpr UINT32 IMAGE_MEASUREMENT_FLAGS_NONE = 0;
constexpr UINTN IMAGE_MEASUREMENT_RESERVED = 0;

// Measures an image held in memory. The security driver passes
// IMAGE_MEASUREMENT_FLAGS_NONE and IMAGE_MEASUREMENT_RESERVED; FilePath may be NULL.
using IMAGE_MEASUREMENT_MEASURE_IMAGE_BUFFER = EFI_STATUS(EFIAPI*)(UINT32 Flags, const void* ImageBuffer,
                                                                   UINTN ImageSize, UINT64 LinkTimeBase,
                                                                   UINT16 ImageSubsystem, UINTN Reserved,
                                                                   const EFI_DEVICE_PATH_PROTOCOL* FilePath);
// Measures a block of event data into a PCR (not used by the drivers).
using IMAGE_MEASUREMENT_MEASURE_DATA = EFI_STATUS(EFIAPI*)(UINT32 PcrIndex, UINT32 EventType, const void* Data,
                                                           UINTN DataSize);
// Measures the disk whose device path is given (the path ends before the partition).
using IMAGE_MEASUREMENT_MEASURE_BOOT_DISK = EFI_STATUS(EFIAPI*)(const EFI_DEVICE_PATH_PROTOCOL* DiskPath);

struct IMAGE_MEASUREMENT_PROTOCOL {
  IMAGE_MEASUREMENT_MEASURE_IMAGE_BUFFER MeasureImageBuffer;
  IMAGE_MEASUREMENT_MEASURE_DATA MeasureData;
  IMAGE_MEASUREMENT_MEASURE_BOOT_DISK MeasureBootDisk;
};
static_assert(sizeof(IMAGE_MEASUREMENT_PROTOCOL) == 24);
static_assert(offsetof(IMAGE_MEASUREMENT_PROTOCOL, MeasureImageBuffer) == 0);
static_assert(offsetof(IMAGE_MEASUREMENT_PROTOCOL, MeasureBootDisk) == 16);

EFI_PROTOCOL_GUID_OF(IMAGE_MEASUREMENT_PROTOCOL, IMAGE_MEASUREMENT_PROTOCOL_GUID)
