// PE/COFF and TE header validation, the image information record, and the walk
// over an image's certificate table.
#pragma once

#include "common/efi/byte_view.h"
#include "common/uefi/base.h"

namespace security::verify {

// Reads *size bytes at a file offset into destination. A read succeeds only when
// it returns a success status and leaves *size equal to the size asked.
using ImageReadFunction = EFI_STATUS (*)(void* handle, UINTN offset, UINTN* size, void* destination);

// An image's headers as header validation decoded them, once per image: the one
// place where the PE32 and PE32+ optional-header layouts (and the TE header) are
// told apart. Everything after validation reads these fields, not the bytes.
enum class ImageLayout : UINT8 { kNone, kPe32, kPe32Plus, kTe };

struct DataDirectory {
  UINT32 address;  // RVA; a file offset for the certificate table
  UINT32 size;
};

struct ImageHeaders {
  ImageLayout layout;       // kNone until decoded
  UINT32 pe_header_offset;  // e_lfanew, or 0 without an MZ header
  UINT16 machine;
  UINT16 subsystem;
  UINT64 link_time_base;            // ImageBase (TE: ImageBase + StrippedSize - 40)
  UINT64 size_of_image;             // PE only
  UINT64 size_of_headers;           // SizeOfHeaders (TE: BaseOfCode - StrippedSize + 40)
  UINT32 optional_header_size;      // SizeOfOptionalHeader (PE)
  UINT32 directory_count;           // NumberOfRvaAndSizes (TE: its 2 directories)
  UINT32 directories_offset;        // of the data directories from the PE header offset (PE)
  UINT64 certificate_entry;         // file offset of data directory 4's 8-byte entry (PE)
  DataDirectory certificate_table;  // data directory 4; zero when there is none
  DataDirectory debug;              // data directory 6 (TE: its second); zero when there is none
  UINT64 section_table;             // file offset of the first section header
  UINT32 section_count;
  UINT32 te_adjust;  // StrippedSize - 40 for TE, 0 for PE
};

[[nodiscard]] inline bool is_pe(const ImageHeaders& h) {
  return h.layout == ImageLayout::kPe32 || h.layout == ImageLayout::kPe32Plus;
}

// The bytes of the NT headers that decoding reads: the signature, the file
// header and a PE32+ optional header with all 16 data directories.
constexpr UINTN kNtHeadersSize = 264;

// Decodes the NT headers at `nt` (the bytes from the PE header offset on) of a
// PE32 or PE32+ image. False, with `headers` of layout kNone, for another magic
// or when the view is shorter than the layout's headers. Nothing is validated.
[[nodiscard]] bool decode_pe_headers(efi::ByteView nt, UINT32 pe_header_offset, ImageHeaders* headers);

// Filled by header validation; the caller zero-fills it and sets read/handle.
struct ImageInfo {
  UINT64 link_time_base;
  ImageReadFunction read;
  void* handle;
  UINT32 pe_header_offset;
  UINT64 size_of_headers;
  UINT16 machine;
  UINT16 subsystem;
  UINT8 is_te;
};

// Copies from buffer[offset, offset + *size) when that lies inside a buffer of
// buffer_size bytes and below 4 GiB; EFI_INVALID_PARAMETER otherwise.
[[nodiscard]] EFI_STATUS bounded_read(const void* buffer, UINTN buffer_size, UINTN offset, UINTN* size,
                                      void* destination);

// Validates the DOS/PE32/PE32+/TE headers and the section table through
// info->read and fills the record, and `headers` with what it decoded (left of
// layout kNone on failure). EFI_UNSUPPORTED for a malformed header.
[[nodiscard]] EFI_STATUS validate_headers(ImageInfo* info, ImageHeaders* headers);
[[nodiscard]] EFI_STATUS validate_headers(ImageInfo* info);

// Header validation, the link-time base and the debug directory reads.
[[nodiscard]] EFI_STATUS image_information(ImageInfo* info);

// The signed-data blocks of a certificate table at [offset, offset + size) of
// the image buffer, in table order.
class CertificateWalk {
 public:
  CertificateWalk(const UINT8* image, UINTN image_size, UINT32 offset, UINT32 size);
  // The next PKCS#7 block; false when the walk has ended.
  [[nodiscard]] bool next(const UINT8** data, UINTN* size);
  // After next() gave false: the walk ended exactly at the end of the table.
  [[nodiscard]] bool complete() const { return !stopped_ && position_ == end_; }

 private:
  const UINT8* image_;
  UINTN image_size_;
  UINT64 position_;
  UINT64 end_;
  bool stopped_ = false;
};

}  // namespace security::verify
