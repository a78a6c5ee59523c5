// EFI_BLOCK_IO_PROTOCOL and EFI_BLOCK_IO2_PROTOCOL with their media record (UEFI
// specification, "Block I/O Protocol", "Block I/O 2 Protocol"). The transfer
// members are opaque: the drivers read only the media record.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"

using EFI_LBA = UINT64;

// Not packed: the five flags end just before offset 9 and the compiler adds three bytes ahead of
// BlockSize, then four after IoAlign so that LastBlock is 8-byte aligned. The asserts below guard
// those gaps.
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  UINT32 IoAlign;
  // Address of the last block, not a count: 2047 with 512-byte blocks means 2048 blocks, or 1 MiB.
  EFI_LBA LastBlock;
  EFI_LBA LowestAlignedLba;
  UINT32 LogicalBlocksPerPhysicalBlock;
  UINT32 OptimalTransferLengthGranularity;
};
static_assert(sizeof(EFI_BLOCK_IO_MEDIA) == 48);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, RemovableMedia) == 4);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12);
static_assert(offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24);

// The untyped pointers keep the record at its full six slots.
struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA* Media;
  void* Reset;
  void* ReadBlocks;
  void* WriteBlocks;
  void* FlushBlocks;
};
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == 48);
static_assert(offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8);

// Has no Revision, so Media sits at offset 0 instead of 8; a pointer to one protocol must not be
// read as the other.
struct EFI_BLOCK_IO2_PROTOCOL {
  EFI_BLOCK_IO_MEDIA* Media;
  void* Reset;
  void* ReadBlocksEx;
  void* WriteBlocksEx;
  void* FlushBlocksEx;
};
static_assert(sizeof(EFI_BLOCK_IO2_PROTOCOL) == 40);
static_assert(offsetof(EFI_BLOCK_IO2_PROTOCOL, Media) == 0);

constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = {
    0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID EFI_BLOCK_IO2_PROTOCOL_GUID = {
    0xA77B2472, 0xE282, 0x4E9F, {0xA2, 0x45, 0xC2, 0xC0, 0xE2, 0x7B, 0xBC, 0xC1}};

EFI_PROTOCOL_GUID_OF(EFI_BLOCK_IO_PROTOCOL, EFI_BLOCK_IO_PROTOCOL_GUID)
EFI_PROTOCOL_GUID_OF(EFI_BLOCK_IO2_PROTOCOL, EFI_BLOCK_IO2_PROTOCOL_GUID)
