// A view of outside bytes (data, size) with two kinds of little-endian reads:
//  - checked reads, which say whether the field lies wholly inside the data and
//    must be looked at ([[nodiscard]]);
//  - "or zero" reads, named so, for data where a field beyond the bytes actually
//    present reads as 0 by rule (a short setup variable, a short HOB).
// Nothing reads outside the view; a null view holds no bytes.
#pragma once

#include "common/bytes.h"
#include "common/uefi/base.h"

namespace efi {

class ByteView {
 public:
  constexpr ByteView() = default;
  constexpr ByteView(const void* data, UINTN size)
      : data_(static_cast<const UINT8*>(data)), size_(data == nullptr ? 0 : size) {}

  const UINT8* data() const { return data_; }
  UINTN size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // True when `length` bytes from `offset` lie inside the view.
  [[nodiscard]] bool fits(UINTN offset, UINTN length) const { return bytes::fits(size_, offset, length); }

  [[nodiscard]] bool read_u8(UINTN offset, UINT8* out) const { return bytes::read_u8(data_, size_, offset, out); }
  [[nodiscard]] bool read_u16(UINTN offset, UINT16* out) const { return bytes::read_u16(data_, size_, offset, out); }
  [[nodiscard]] bool read_u32(UINTN offset, UINT32* out) const { return bytes::read_u32(data_, size_, offset, out); }
  [[nodiscard]] bool read_u64(UINTN offset, UINT64* out) const { return bytes::read_u64(data_, size_, offset, out); }
  [[nodiscard]] bool read_guid(UINTN offset, EFI_GUID* out) const {
    return bytes::read_guid(data_, size_, offset, out);
  }

  // A read outside leaves the preset 0 (the readers do not touch the value then).
  // The wide ones stay out of line: one copy in an image instead of one a field.
  UINT8 u8_or_zero(UINTN offset) const {
    UINT8 v = 0;
    (void)read_u8(offset, &v);
    return v;
  }
  UINT16 u16_or_zero(UINTN offset) const {
    UINT16 v = 0;
    (void)read_u16(offset, &v);
    return v;
  }
  UINT32 u32_or_zero(UINTN offset) const {
    UINT32 v = 0;
    (void)read_u32(offset, &v);
    return v;
  }
  [[gnu::noinline]] UINT64 u64_or_zero(UINTN offset) const {
    UINT64 v = 0;
    (void)read_u64(offset, &v);
    return v;
  }
  [[gnu::noinline]] EFI_GUID guid_or_zero(UINTN offset) const {
    EFI_GUID v = {};
    (void)read_guid(offset, &v);
    return v;
  }

  // The bytes from `offset` to the end (none when `offset` lies beyond it).
  ByteView from(UINTN offset) const { return offset >= size_ ? ByteView() : ByteView(data_ + offset, size_ - offset); }
  // At most `length` bytes from `offset`: the part of that range inside the view.
  ByteView window(UINTN offset, UINTN length) const {
    const ByteView rest = from(offset);
    return ByteView(rest.data_, length < rest.size_ ? length : rest.size_);
  }

 private:
  const UINT8* data_ = nullptr;
  UINTN size_ = 0;
};

}  // namespace efi
