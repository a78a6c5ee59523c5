// PE/COFF and TE header validation, the image information record, and the walk
// over an image's certificate table.
#pragma once

#include "common/uefi/base.h"

namespace security::verify {

// Reads *size bytes at a file offset into destination. A read succeeds only when
// it returns a success status and leaves *size equal to the size asked.
using ImageReadFunction = EFI_STATUS (*)(void* handle, UINTN offset, UINTN* size, void* destination);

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
[[nodiscard]]
EFI_STATUS bounded_read(const void* buffer, UINTN buffer_size, UINTN offset, UINTN* size, void* destination);

// The verification reader: the handle is the image buffer, bounded by the
// context's image size.
[[nodiscard]] EFI_STATUS read_verified_image(void* handle, UINTN offset, UINTN* size, void* destination);

// Validates the DOS/PE32/PE32+/TE headers and the section table through
// info->read and fills the record. EFI_UNSUPPORTED for a malformed header.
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
