/*
 * Walks the HOB list by each entry's own length and searches it for GUID extension data. A caller
 * holding only the list pointer gets its bound from list_extent, and Cursor checks each header and
 * length against the bound before handing out a View.
 */
#include "common/hob.h"

#include "common/bytes.h"
#include "common/platform.h"

namespace hob {

bool Cursor::next(View* out) {
  if (done_) return false;
  UINT16 type = 0;
  UINT16 length = 0;
  // The minimum length also rules out 0, which would leave offset_ in place and repeat the same
  // HOB forever.
  if (!bytes::read_u16(base_, size_, offset_, &type) || !bytes::read_u16(base_, size_, offset_ + 2, &length) ||
      type == EFI_HOB_TYPE_END_OF_HOB_LIST || length < sizeof(EFI_HOB_GENERIC_HEADER) ||
      !bytes::fits(size_, offset_, length)) {
    done_ = true;
    return false;
  }
  *out = View{type, base_ + offset_, length};
  offset_ += length;
  return true;
}

UINTN list_extent(const void* list) {
  if (list == nullptr) return 0;
  const UINTN start = reinterpret_cast<UINTN>(list);
  // The largest size for which start + size does not wrap.
  const UINTN unbounded = ~static_cast<UINTN>(0) - start;
  UINT16 type = 0;
  UINT16 length = 0;
  UINT64 end = 0;
  if (!bytes::read_u16(list, sizeof(EFI_HOB_GENERIC_HEADER), 0, &type) ||
      !bytes::read_u16(list, sizeof(EFI_HOB_GENERIC_HEADER), 2, &length) || type != EFI_HOB_TYPE_HANDOFF ||
      length < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) ||
      !bytes::read_u64(list, length, offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &end))
    return unbounded;
  // An end below the start, or one so high that the 8 bytes of the end HOB would pass the top of
  // the address space, is ignored. With start 0x1000 and end 0x1200 the result is 0x208.
  if (end < start || end - start > unbounded - sizeof(EFI_HOB_GENERIC_HEADER)) return unbounded;
  return end - start + sizeof(EFI_HOB_GENERIC_HEADER);
}

const UINT8* find_guid_data(const void* list, UINTN size, const EFI_GUID& name, UINTN* data_size) {
  Cursor cursor(list, size);
  View view;
  while (cursor.next(&view)) {
    if (view.type != EFI_HOB_TYPE_GUID_EXTENSION || view.length < sizeof(EFI_HOB_GUID_TYPE)) continue;
    EFI_GUID guid;
    if (!bytes::read_guid(view.bytes, view.length, sizeof(EFI_HOB_GENERIC_HEADER), &guid) || !guid_equal(guid, name))
      continue;
    if (data_size != nullptr) *data_size = view.length - sizeof(EFI_HOB_GUID_TYPE);
    return view.bytes + sizeof(EFI_HOB_GUID_TYPE);
  }
  return nullptr;
}

const UINT8* find_guid_data(const EFI_GUID& name, UINTN* data_size) {
  const void* list = platform::firmware.hob_list;
  return find_guid_data(list, list_extent(list), name, data_size);
}

}  // namespace hob
