#include "sim/fv_descriptor_record.h"

#include <cstring>

#include "common/uefi/fv_descriptor_table.h"

namespace sim {
namespace {

template <typename T>
void put_struct(std::vector<uint8_t>& out, size_t at, const T& value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

}  // namespace

std::vector<uint8_t> fv_volume_descriptor(const FvDescriptor& descriptor) {
  fv_descriptor::VolumeDescriptor d{};
  d.Name = descriptor.name;
  d.Base = descriptor.base;
  d.Size = descriptor.size;
  d.Attributes = descriptor.attributes;
  std::vector<uint8_t> out(sizeof d);
  put_struct(out, 0, d);
  return out;
}

std::vector<uint8_t> fv_descriptor_record(const std::vector<FvDescriptor>& descriptors) {
  constexpr size_t kHeader = sizeof(fv_descriptor::RecordHeader);
  std::vector<uint8_t> out(kHeader + fv_descriptor::kBuiltSlotSize * descriptors.size(), 0);
  fv_descriptor::RecordHeader header{};
  header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  header.Length = static_cast<UINT16>(out.size());
  header.Name = fv_descriptor::kTableGuid;
  header.PayloadSize = sizeof(fv_descriptor::VolumeDescriptor);
  header.SlotSize = fv_descriptor::kBuiltSlotSize;
  put_struct(out, 0, header);
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const size_t slot = kHeader + fv_descriptor::kBuiltSlotSize * i;
    fv_descriptor::SlotHeader slot_header{};
    slot_header.Offset = static_cast<UINT32>(slot);
    put_struct(out, slot, slot_header);
    const std::vector<uint8_t> d = fv_volume_descriptor(descriptors[i]);
    std::memcpy(out.data() + slot + sizeof slot_header, d.data(), d.size());
  }
  return out;
}

std::vector<uint8_t> fv_descriptor_section_header(uint32_t signature, uint32_t carried, uint32_t entry_size,
                                                  uint32_t entry_count) {
  fv_descriptor::SectionHeader header{};
  header.Signature = signature;
  header.Carried = carried;
  header.EntrySize = entry_size;
  header.EntryCount = entry_count;
  std::vector<uint8_t> out(sizeof header);
  put_struct(out, 0, header);
  return out;
}

}  // namespace sim
