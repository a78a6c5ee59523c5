// Firmware volumes (PI specification, volume 3, "Firmware Storage Code
// Definitions"; volume 2, "Firmware Volume2 Protocol" and "Firmware Volume Block2
// Protocol"): the volume header, FFS file and section headers, section types and
// the two protocols. Members the drivers never call stay opaque.
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/protocol_guid.h"

using EFI_FV_FILETYPE = UINT8;
using EFI_FV_FILE_ATTRIBUTES = UINT32;
using EFI_FV_ATTRIBUTES = UINT64;
using EFI_SECTION_TYPE = UINT8;
using EFI_FVB_ATTRIBUTES_2 = UINT32;

// Volume header.
struct EFI_FV_BLOCK_MAP_ENTRY {
  // One run of NumBlocks equal blocks, each Length bytes long; an entry with both members zero
  // ends the map.
  UINT32 NumBlocks;
  UINT32 Length;
};
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8);

// The fixed part of a variable-length header. BlockMap[1] is just the first entry, so sizeof gives
// 64, while a map of one run plus its zero terminator takes 56 + 2 * 8 = 72 bytes. Use
// HeaderLength, not sizeof, to find the end.
struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  EFI_FVB_ATTRIBUTES_2 Attributes;
  UINT16 HeaderLength;
  // Chosen so that the header's 16-bit words, HeaderLength bytes in all, sum to zero modulo 65536;
  // changing a header member means recomputing it.
  UINT16 Checksum;
  // Counted from the start of the volume; 0 means there is no extended header.
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 64);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature) == 40);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 48);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, ExtHeaderOffset) == 52);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 56);

// Extended header: the volume's name.
struct EFI_FIRMWARE_VOLUME_EXT_HEADER {
  EFI_GUID FvName;
  UINT32 ExtHeaderSize;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20);

constexpr UINT32 EFI_FVH_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr UINT8 EFI_FVH_REVISION = 0x02;
constexpr UINTN EFI_FV_FIELD_FVLENGTH = offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength);

// Volume attributes (EFI_FVB_ATTRIBUTES_2).
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_DISABLED_CAP = 0x00000001;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_ENABLED_CAP = 0x00000002;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_READ_STATUS = 0x00000004;
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_MEMORY_MAPPED = 0x00000200;
// When set, erased flash reads as ones, and file State bits are stored inverted.
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ERASE_POLARITY = 0x00000800;
// The alignment is a power of two whose exponent is held from bit 16 up: 0x00030000 >> 16 is 3,
// and 2^3 is 8.
constexpr EFI_FVB_ATTRIBUTES_2 EFI_FVB2_ALIGNMENT_8 = 0x00030000;

constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM2_GUID = {
    0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}};
// Unlike version 2, this format allows files too large for the 24-bit Size.
constexpr EFI_GUID EFI_FIRMWARE_FILE_SYSTEM3_GUID = {
    0x5473C07A, 0x3DCB, 0x4DCA, {0xBD, 0x6F, 0x1E, 0x96, 0x89, 0xE7, 0x34, 0x9A}};

// FFS file header (24 bytes; files are 8-byte aligned inside the volume).
struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  // Makes the header bytes sum to zero modulo 256 with State and FileChecksum counted as zero, so
  // State can advance without a new checksum.
  UINT8 HeaderChecksum;
  // Covers the file's contents only when FFS_ATTRIB_CHECKSUM is set in Attributes; otherwise it
  // holds FFS_FIXED_CHECKSUM.
  UINT8 FileChecksum;
  EFI_FV_FILETYPE Type;
  UINT8 Attributes;
  // A 24-bit little-endian byte count, header included: 34 12 00 is 0x1234, so the contents take
  // 4660 - 24 = 4636 bytes and, after rounding up to 8, the next file starts 0x1238 bytes after
  // this one.
  UINT8 Size[3];
  UINT8 State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Type) == 18);
static_assert(offsetof(EFI_FFS_FILE_HEADER, Size) == 20);
static_assert(offsetof(EFI_FFS_FILE_HEADER, State) == 23);

constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_RAW = 0x01;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FREEFORM = 0x02;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_DRIVER = 0x07;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_APPLICATION = 0x09;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B;
constexpr EFI_FV_FILETYPE EFI_FV_FILETYPE_FFS_PAD = 0xF0;

constexpr UINT8 FFS_ATTRIB_CHECKSUM = 0x40;
constexpr UINT8 FFS_FIXED_CHECKSUM = 0xAA;

// File states, as stored with erase polarity 0; with polarity 1 the bits are inverted.
constexpr UINT8 EFI_FILE_HEADER_CONSTRUCTION = 0x01;
// States add up as writing proceeds: a complete file has 0x01, 0x02 and 0x04 set, 0x07 together,
// which is stored as 0xF8 under polarity 1.
constexpr UINT8 EFI_FILE_HEADER_VALID = 0x02;
constexpr UINT8 EFI_FILE_DATA_VALID = 0x04;

// Section header (4 bytes; sections are 4-byte aligned inside a file).
struct EFI_COMMON_SECTION_HEADER {
  // Little-endian, and counts the 4-byte header but not the padding after the section: a size of
  // 29 puts the next section 32 bytes on.
  UINT8 Size[3];
  EFI_SECTION_TYPE Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

// Compression, GUID-defined and disposable sections wrap further sections, so a full search has to
// descend into them.
constexpr EFI_SECTION_TYPE EFI_SECTION_COMPRESSION = 0x01;
constexpr EFI_SECTION_TYPE EFI_SECTION_GUID_DEFINED = 0x02;
constexpr EFI_SECTION_TYPE EFI_SECTION_DISPOSABLE = 0x03;
constexpr EFI_SECTION_TYPE EFI_SECTION_PE32 = 0x10;
constexpr EFI_SECTION_TYPE EFI_SECTION_PIC = 0x11;
constexpr EFI_SECTION_TYPE EFI_SECTION_TE = 0x12;
constexpr EFI_SECTION_TYPE EFI_SECTION_DXE_DEPEX = 0x13;
constexpr EFI_SECTION_TYPE EFI_SECTION_VERSION = 0x14;
constexpr EFI_SECTION_TYPE EFI_SECTION_USER_INTERFACE = 0x15;
constexpr EFI_SECTION_TYPE EFI_SECTION_COMPATIBILITY16 = 0x16;
constexpr EFI_SECTION_TYPE EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17;
constexpr EFI_SECTION_TYPE EFI_SECTION_FREEFORM_SUBTYPE_GUID = 0x18;
constexpr EFI_SECTION_TYPE EFI_SECTION_RAW = 0x19;
constexpr EFI_SECTION_TYPE EFI_SECTION_PEI_DEPEX = 0x1B;
constexpr EFI_SECTION_TYPE EFI_SECTION_SMM_DEPEX = 0x1C;

// EFI_FIRMWARE_VOLUME2_PROTOCOL.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL;

using EFI_FV_READ_FILE = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                             void** Buffer, UINTN* BufferSize, EFI_FV_FILETYPE* FoundType,
                                             EFI_FV_FILE_ATTRIBUTES* FileAttributes, UINT32* AuthenticationStatus);
using EFI_FV_READ_SECTION = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* NameGuid,
                                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, void** Buffer,
                                                UINTN* BufferSize, UINT32* AuthenticationStatus);
using EFI_FV_GET_ATTRIBUTES = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This,
                                                  EFI_FV_ATTRIBUTES* FvAttributes);

// Callers find members by position, so the opaque pointers must stay in place: ReadFile has to be
// the third slot, at offset 16.
struct EFI_FIRMWARE_VOLUME2_PROTOCOL {
  EFI_FV_GET_ATTRIBUTES GetVolumeAttributes;
  void* SetVolumeAttributes;
  // When *Buffer is NULL on entry the callee allocates the memory and the caller must free it.
  EFI_FV_READ_FILE ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  void* WriteFile;
  void* GetNextFile;
  // Ends at offset 52; four bytes of padding follow, so ParentHandle lands at 56.
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  void* GetInfo;
  void* SetInfo;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME2_PROTOCOL) == 80);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadFile) == 16);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ReadSection) == 24);
static_assert(offsetof(EFI_FIRMWARE_VOLUME2_PROTOCOL, ParentHandle) == 56);

constexpr EFI_GUID EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

// EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL.
struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL;

using EFI_FVB_GET_PHYSICAL_ADDRESS = EFI_STATUS(EFIAPI*)(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This,
                                                         EFI_PHYSICAL_ADDRESS* Address);

struct EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL {
  void* GetAttributes;
  void* SetAttributes;
  // Gives the base address of a memory-mapped volume, where its header can be read directly.
  EFI_FVB_GET_PHYSICAL_ADDRESS GetPhysicalAddress;
  void* GetBlockSize;
  void* Read;
  void* Write;
  void* EraseBlocks;
  EFI_HANDLE ParentHandle;
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL) == 64);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, GetPhysicalAddress) == 16);
static_assert(offsetof(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, ParentHandle) == 56);

constexpr EFI_GUID EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID = {
    0x8F644FA9, 0xE850, 0x4DB1, {0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4}};

EFI_PROTOCOL_GUID_OF(EFI_FIRMWARE_VOLUME2_PROTOCOL, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID)
EFI_PROTOCOL_GUID_OF(EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL, EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID)
