// A small stand-in for a firmware volume: an FV2 protocol whose ReadSection
// answers from a list of (file, section type) entries, installed on a handle
// with a device path.
#pragma once

#include <vector>

#include "common/uefi/firmware_volume.h"
#include "sim/platform.h"

namespace launch_test {

class FakeVolume {
 public:
  struct Section {
    EFI_GUID file;
    EFI_SECTION_TYPE type;
    std::vector<uint8_t> bytes;
  };

  FakeVolume(std::vector<uint8_t> path, std::vector<Section> sections)
      : path_(std::move(path)), sections_(std::move(sections)) {
    record_.protocol = {};
    record_.protocol.ReadSection = ReadSection;
    record_.owner = this;
  }
  EFI_HANDLE install(sim::Protocols& protocols) {
    EFI_HANDLE handle = nullptr;
    protocols.install(&handle, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &record_.protocol);
    if (!path_.empty()) protocols.install(&handle, EFI_DEVICE_PATH_PROTOCOL_GUID, path_.data());
    return handle;
  }
  unsigned reads = 0;

 private:
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* self, const EFI_GUID* file,
                                       EFI_SECTION_TYPE type, UINTN instance, void** buffer, UINTN* size,
                                       UINT32* authentication) {
    FakeVolume& v = *reinterpret_cast<const Record*>(self)->owner;
    ++v.reads;
    if (file == nullptr || buffer == nullptr || size == nullptr || authentication == nullptr)
      return EFI_INVALID_PARAMETER;
    UINTN seen = 0;
    for (const Section& s : v.sections_) {
      if (!guid_equal(s.file, *file) || s.type != type || seen++ != instance) continue;
      if (*buffer != nullptr) return EFI_INVALID_PARAMETER;  // only the allocating form is served
      EFI_STATUS status = sim::current().pool.allocate(EfiBootServicesData, s.bytes.size(), buffer);
      if (EFI_ERROR(status)) return status;
      std::copy(s.bytes.begin(), s.bytes.end(), static_cast<uint8_t*>(*buffer));
      *size = s.bytes.size();
      *authentication = 0;
      return EFI_SUCCESS;
    }
    return EFI_NOT_FOUND;
  }

  struct Record {
    EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
    FakeVolume* owner;
  };
  Record record_;
  std::vector<uint8_t> path_;
  std::vector<Section> sections_;
};

}  // namespace launch_test
