// PE/COFF and TE image headers (Microsoft PE/COFF specification; UEFI PI "TE
// image"). The drivers read these through the bounded readers of common/bytes.h at
// the offsets below; the records document the layout and pin it down.
#pragma once

#include "common/uefi/base.h"

constexpr UINT16 EFI_IMAGE_DOS_SIGNATURE = 0x5A4D;     // "MZ"
constexpr UINT16 EFI_TE_IMAGE_SIGNATURE = 0x5A56;      // "VZ"
// Fields are little-endian, so the file bytes 50 45 00 00 read as this number.
constexpr UINT32 EFI_IMAGE_NT_SIGNATURE = 0x00004550;  // "PE\0\0"

// Magic must be checked before any field whose position differs between the two optional headers.
constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x010B;
constexpr UINT16 EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x020B;

constexpr UINT16 IMAGE_FILE_MACHINE_I386 = 0x014C;
constexpr UINT16 IMAGE_FILE_MACHINE_EBC = 0x0EBC;
constexpr UINT16 IMAGE_FILE_MACHINE_X64 = 0x8664;
constexpr UINT16 IMAGE_FILE_MACHINE_ARM64 = 0xAA64;

// Sizes the arrays below. An image states its own count in NumberOfRvaAndSizes, which may be
// smaller, so an index has to be below that count before its entry is read.
constexpr UINT32 EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES = 16;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC = 5;
// Unlike the other directories, this one holds a file offset in VirtualAddress, because the
// certificate data is not mapped with the image.
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_SECURITY = 4;
constexpr UINT32 EFI_IMAGE_DIRECTORY_ENTRY_DEBUG = 6;

constexpr UINT32 EFI_IMAGE_DEBUG_TYPE_CODEVIEW = 2;
constexpr UINT32 EFI_IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20;

struct EFI_IMAGE_DOS_HEADER {
  UINT16 e_magic;
  UINT16 e_cblp, e_cp, e_crlc, e_cparhdr, e_minalloc, e_maxalloc, e_ss, e_sp, e_csum, e_ip, e_cs, e_lfarlc, e_ovno;
  UINT16 e_res[4];
  UINT16 e_oemid, e_oeminfo;
  UINT16 e_res2[10];
  // File offset of the NT signature, the base to which the pe_offsets values are added.
  UINT32 e_lfanew;
};
static_assert(sizeof(EFI_IMAGE_DOS_HEADER) == 64);
static_assert(offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew) == 60);

struct EFI_IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  // Locates the section table, which starts at the NT headers plus 24 plus this size. With a full
  // 64-bit header that is 24 + 240 = 264.
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_FILE_HEADER) == 20);

struct EFI_IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};
static_assert(sizeof(EFI_IMAGE_DATA_DIRECTORY) == 8);

struct EFI_IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion, MinorLinkerVersion;
  // BaseOfData exists only in this layout. Together with the 4-byte ImageBase it fills the same 8
  // bytes as the 64-bit ImageBase, so SectionAlignment is at offset 32 in both.
  UINT32 SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData, AddressOfEntryPoint, BaseOfCode, BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment, FileAlignment;
  UINT16 MajorOperatingSystemVersion, MinorOperatingSystemVersion, MajorImageVersion, MinorImageVersion;
  UINT16 MajorSubsystemVersion, MinorSubsystemVersion;
  UINT32 Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
  UINT16 Subsystem, DllCharacteristics;
  UINT32 SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  UINT32 LoaderFlags, NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER32) == 224);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase) == 28);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, CheckSum) == 64);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, Subsystem) == 68);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes) == 92);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96);

struct EFI_IMAGE_OPTIONAL_HEADER64 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion, MinorLinkerVersion;
  UINT32 SizeOfCode, SizeOfInitializedData, SizeOfUninitializedData, AddressOfEntryPoint, BaseOfCode;
  UINT64 ImageBase;
  UINT32 SectionAlignment, FileAlignment;
  UINT16 MajorOperatingSystemVersion, MinorOperatingSystemVersion, MajorImageVersion, MinorImageVersion;
  UINT16 MajorSubsystemVersion, MinorSubsystemVersion;
  UINT32 Win32VersionValue, SizeOfImage, SizeOfHeaders, CheckSum;
  UINT16 Subsystem, DllCharacteristics;
  // These four fields are 8 bytes wide here and 4 in the 32-bit layout. The extra 16 bytes move
  // NumberOfRvaAndSizes from 92 to 108 and DataDirectory from 96 to 112.
  UINT64 SizeOfStackReserve, SizeOfStackCommit, SizeOfHeapReserve, SizeOfHeapCommit;
  UINT32 LoaderFlags, NumberOfRvaAndSizes;
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[EFI_IMAGE_NUMBER_OF_DIRECTORY_ENTRIES];
};
static_assert(sizeof(EFI_IMAGE_OPTIONAL_HEADER64) == 240);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase) == 24);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage) == 56);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, CheckSum) == 64);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem) == 68);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes) == 108);
static_assert(offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory) == 112);

// Byte offsets inside the NT headers (signature, file header, optional header).
namespace pe_offsets {
constexpr UINT32 kFileHeader = 4;
constexpr UINT32 kMachine = kFileHeader + offsetof(EFI_IMAGE_FILE_HEADER, Machine);
constexpr UINT32 kNumberOfSections = kFileHeader + offsetof(EFI_IMAGE_FILE_HEADER, NumberOfSections);
constexpr UINT32 kSizeOfOptionalHeader = kFileHeader + offsetof(EFI_IMAGE_FILE_HEADER, SizeOfOptionalHeader);
// The 4-byte signature plus the 20-byte file header.
constexpr UINT32 kOptionalHeader = 24;
constexpr UINT32 kMagic = kOptionalHeader;
constexpr UINT32 kImageBase32 = kOptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, ImageBase);
constexpr UINT32 kImageBase64 = kOptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, ImageBase);
// The 64-bit record serves for both layouts from here to kSubsystem, since these fields have equal
// offsets in each; SizeOfImage is at 24 + 56 = 80 either way.
constexpr UINT32 kSizeOfImage = kOptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfImage);
constexpr UINT32 kSizeOfHeaders = kOptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, SizeOfHeaders);
// Authenticode hashing leaves out the four bytes at this position, since the checksum changes when
// a signature is attached.
constexpr UINT32 kCheckSum = kOptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, CheckSum);
constexpr UINT32 kSubsystem = kOptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem);
// From here on the layouts differ, so each needs its own constant: 24 + 92 = 116 against 24 + 108
// = 132.
constexpr UINT32 kNumberOfRvaAndSizes32 = kOptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
constexpr UINT32 kNumberOfRvaAndSizes64 = kOptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes);
constexpr UINT32 kDataDirectory32 = kOptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory);
constexpr UINT32 kDataDirectory64 = kOptionalHeader + offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);
// The optional header's size without its data directories.
constexpr UINT32 kOptionalFixed32 = offsetof(EFI_IMAGE_OPTIONAL_HEADER32, DataDirectory);
// Each directory adds 8 bytes to this 112, so sixteen of them give the full 240.
constexpr UINT32 kOptionalFixed64 = offsetof(EFI_IMAGE_OPTIONAL_HEADER64, DataDirectory);
static_assert(kCheckSum == 88 && kNumberOfRvaAndSizes32 == 116 && kNumberOfRvaAndSizes64 == 132);
}  // namespace pe_offsets

struct EFI_IMAGE_SECTION_HEADER {
  // A name of exactly eight characters has no terminating NUL, so reads must stop at eight bytes.
  UINT8 Name[8];
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  // Bytes present in the file. Where VirtualSize is larger, the loader fills the rest with zeros.
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(EFI_IMAGE_SECTION_HEADER) == 40);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, VirtualSize) == 8);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, VirtualAddress) == 12);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, SizeOfRawData) == 16);
static_assert(offsetof(EFI_IMAGE_SECTION_HEADER, PointerToRawData) == 20);

struct EFI_TE_IMAGE_HEADER {
  UINT16 Signature;
  UINT16 Machine;
  UINT8 NumberOfSections;
  UINT8 Subsystem;
  // Bytes cut from the front of the original PE image. Addresses and file offsets still count from
  // the original start, so a position in the TE file is offset - StrippedSize + 40. With 0x200
  // stripped, offset 0x400 is found at 0x228.
  UINT16 StrippedSize;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT64 ImageBase;
  // Indexed 0 and 1, not by the PE directory numbers 5 and 6.
  EFI_IMAGE_DATA_DIRECTORY DataDirectory[2];  // base relocation, debug
};
static_assert(sizeof(EFI_TE_IMAGE_HEADER) == 40);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, StrippedSize) == 6);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, BaseOfCode) == 12);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, ImageBase) == 16);
static_assert(offsetof(EFI_TE_IMAGE_HEADER, DataDirectory) == 24);

// The debug directory is an array of these, so its Size divided by 28 gives the count; 56 bytes
// hold two entries.
struct EFI_IMAGE_DEBUG_DIRECTORY_ENTRY {
  UINT32 Characteristics;
  UINT32 TimeDateStamp;
  UINT16 MajorVersion;
  UINT16 MinorVersion;
  UINT32 Type;
  UINT32 SizeOfData;
  UINT32 RVA;
  // Finds the data in the raw file, while RVA finds it in the loaded image.
  UINT32 FileOffset;
};
static_assert(sizeof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY) == 28);
static_assert(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, Type) == 12);
static_assert(offsetof(EFI_IMAGE_DEBUG_DIRECTORY_ENTRY, FileOffset) == 24);
