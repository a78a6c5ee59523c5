#include "security/descriptor_record.h"

#include "common/bytes.h"
#include "common/efi/byte_view.h"
#include "common/mem.h"
#include "common/platform.h"

namespace security {
namespace {

struct RecordShape {
  UINTN length;
  UINT32 payload_size;
  UINT32 slot_size;
  UINTN count;
};

[[nodiscard]] bool read_shape(const UINT8* record, UINTN available, RecordShape* shape) {
  const efi::ByteView view(record, available);
  UINT16 length = 0;
  // The lower bound also keeps the subtraction of the header size below from wrapping.
  if (!view.read_u16(kRecordLengthOffset, &length) || length < kRecordHeaderSize || length > available) return false;
  // Both fields lie inside the record's 40-byte header.
  const efi::ByteView header = view.window(0, kRecordHeaderSize);
  const UINT32 payload = header.u32_or_zero(kRecordPayloadSizeOffset);
  const UINT32 slot = header.u32_or_zero(kRecordSlotSizeOffset);
  // The slot size is tested first, so slot minus 8 cannot wrap and the division below never
  // divides by zero. That division drops a partial last slot: length 140 with 48-byte slots gives
  // 100 / 48 = 2.
  if (slot < kSlotHeaderSize || payload == 0 || payload > slot - kSlotHeaderSize) return false;
  *shape = RecordShape{length, payload, slot, (length - kRecordHeaderSize) / slot};
  return true;
}

}  // namespace

bool flatten_record(const UINT8* record, UINTN available, DescriptorArray* out) {
  RecordShape shape;
  if (record == nullptr || !read_shape(record, available, &shape)) return false;
  // The zeroed pool supplies the fill behind payloads shorter than a descriptor.
  auto* array = static_cast<UINT8*>(platform::allocate_zero_pool(shape.count * kDescriptorSize));
  if (array == nullptr) return false;
  const UINTN copied = shape.payload_size < kDescriptorSize ? shape.payload_size : kDescriptorSize;
  for (UINTN i = 0; i < shape.count; ++i) {
    // Skips the slot's own header; with 48-byte slots the payloads start at 48, 96 and so on.
    const UINTN payload = kRecordHeaderSize + i * shape.slot_size + kSlotHeaderSize;
    mem::copy(array + i * kDescriptorSize, record + payload, copied);
  }
  *out = DescriptorArray{array, shape.count};
  return true;
}

UINT8* build_record_from_section(const UINT8* section, UINTN size) {
  UINT32 signature = 0;
  UINT32 carried = 0;
  UINT32 entry_size = 0;
  UINT32 count = 0;
  if (!bytes::read_u32(section, size, kSectionSignatureOffset, &signature) ||
      signature != fv_descriptor::kSectionSignature ||
      !bytes::read_u32(section, size, kSectionCarriedOffset, &carried) ||
      !bytes::read_u32(section, size, kSectionEntrySizeOffset, &entry_size) ||
      !bytes::read_u32(section, size, kSectionCountOffset, &count))
    return nullptr;
  if (entry_size == 0 || entry_size > kDescriptorSize || count > kMaxSectionEntries ||
      !bytes::fits(size, kSectionHeaderSize, static_cast<UINTN>(count) * entry_size))
    return nullptr;

  const UINTN length = kRecordHeaderSize + static_cast<UINTN>(count) * kBuiltSlotSize;
  auto* record = static_cast<UINT8*>(platform::allocate_zero_pool(length));
  if (record == nullptr) return nullptr;
  bytes::write_u16(record, 0, 0x0004);
  bytes::write_u16(record, kRecordLengthOffset, static_cast<UINT16>(length));
  mem::copy(record + kRecordGuidOffset, &fv_descriptor::kTableGuid, sizeof(EFI_GUID));
  bytes::write_u32(record, kRecordCarriedOffset, carried);
  bytes::write_u32(record, kRecordPayloadSizeOffset, entry_size);
  bytes::write_u32(record, kRecordSlotSizeOffset, kBuiltSlotSize);
  for (UINTN i = 0; i < count; ++i) {
    const UINTN slot = kRecordHeaderSize + i * kBuiltSlotSize;
    bytes::write_u32(record, slot, static_cast<UINT32>(slot));
    mem::copy(record + slot + kSlotHeaderSize, section + kSectionHeaderSize + i * entry_size, entry_size);
  }
  return record;
}

}  // namespace security
