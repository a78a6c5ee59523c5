#include "sim/firmware_volume.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/uefi/system_table.h"
#include "sim/device_path_builder.h"
#include "sim/platform.h"
#include "sim/text.h"
#include "sim/volume_image.h"
#include "sim/volume_writer.h"

namespace sim {
namespace {

constexpr uint64_t kFlashBase = 0xF0000000;
constexpr uint32_t kBlockSize = 0x1000;

// Installed protocols point into these records, so each is held by pointer and keeps its address
// when the list grows.
struct Volumes {
  std::vector<std::shared_ptr<FirmwareVolume>> all;
  uint64_t next_base = kFlashBase;
};

// Rounds up; to must be a power of two for the mask to work. For example, align(5, 4) is (5 + 3) &
// ~3 = 8, and align(8, 4) stays 8.
size_t align(size_t value, size_t to) { return (value + to - 1) & ~(to - 1); }

std::vector<std::vector<uint8_t>> file_sections(const FvFile& file) {
  std::vector<std::vector<uint8_t>> sections;
  for (const FvSection& section : file.sections) sections.push_back(ffs_section(section.type, section.data));
  return sections;
}

std::vector<uint8_t> file_body(const FvFile& file) { return ffs_file_body(file_sections(file)); }

const FvFile* find_file(const FirmwareVolume& fv, const EFI_GUID* name) {
  if (name == nullptr) return nullptr;
  for (const FvFile& f : fv.files)
    if (guid_equal(f.name, *name)) return &f;
  return nullptr;
}

// The volume whose protocol record this is.
FirmwareVolume* owner_of(const void* protocol) {
  for (auto& fv : current().extension<Volumes>().all)
    if (protocol == &fv->fv2 || protocol == &fv->fvb2) return fv.get();
  std::abort();
}

// Hands data out the firmware way: a new pool buffer when *buffer is NULL, else a
// copy into the caller's buffer, cut short with a warning when it is too small.
EFI_STATUS hand_out(const std::vector<uint8_t>& data, void** buffer, UINTN* size) {
  if (*buffer == nullptr) {
    EFI_STATUS s = current().pool.allocate(EfiBootServicesData, data.size(), buffer);
    // Whatever error the pool gives, the caller sees this one, and *size is left alone.
    if (EFI_ERROR(s)) return EFI_OUT_OF_RESOURCES;
    if (!data.empty()) std::memcpy(*buffer, data.data(), data.size());
    *size = data.size();
    return EFI_SUCCESS;
  }
  const size_t n = *size < data.size() ? *size : data.size();
  if (n != 0) std::memcpy(*buffer, data.data(), n);
  // Must be worked out before *size is overwritten with the full length. A 16-byte section read
  // into a 10-byte buffer copies 10 bytes, sets *size to 16 and returns the warning.
  const bool short_buffer = *size < data.size();
  *size = data.size();
  return short_buffer ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, EFI_FV_ATTRIBUTES* attributes) {
  if (attributes == nullptr) return EFI_INVALID_PARAMETER;
  *attributes = 0x0004FEFF;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* name, void** buffer, UINTN* size,
                           EFI_FV_FILETYPE* type, EFI_FV_FILE_ATTRIBUTES* attributes, UINT32* authentication) {
  current().calls.add("FV2.ReadFile", "", 0);
  if (name == nullptr || size == nullptr || type == nullptr || attributes == nullptr || authentication == nullptr)
    return EFI_INVALID_PARAMETER;
  const FvFile* file = find_file(*owner_of(This), name);
  if (file == nullptr) return EFI_NOT_FOUND;
  const std::vector<uint8_t> body = file->stored_body.empty() ? file_body(*file) : file->stored_body;
  *type = file->type;
  *attributes = 0;
  *authentication = 0;
  if (buffer == nullptr) {
    *size = body.size();
    return EFI_SUCCESS;
  }
  return hand_out(body, buffer, size);
}

EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL* This, const EFI_GUID* name,
                              EFI_SECTION_TYPE section_type, UINTN instance, void** buffer, UINTN* size,
                              UINT32* authentication) {
  FirmwareVolume* fv = owner_of(This);
  ++fv->read_section_calls;
  current().calls.add("FV2.ReadSection", "", 0);
  const std::string detail = name == nullptr ? "NULL" : guid_to_string(*name);
  // An injected fault comes before the parameter checks, which is why the detail text above has to
  // cope with a NULL name.
  if (EFI_STATUS s; current().faults.fire(FaultPoint::kReadSection, detail, &s)) return s;
  if (name == nullptr || buffer == nullptr || size == nullptr || authentication == nullptr)
    return EFI_INVALID_PARAMETER;
  const FvFile* file = find_file(*fv, name);
  if (file == nullptr) return EFI_NOT_FOUND;
  for (const FvSection& section : file->sections) {
    if (section.type != section_type) continue;
    // Only sections of the wanted type count down. Instance 0 takes the first of them; instance 1
    // skips that one and takes the second.
    if (instance-- != 0) continue;
    *authentication = 0;
    return hand_out(section.data, buffer, size);
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI GetPhysicalAddress(const EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL* This, EFI_PHYSICAL_ADDRESS* address) {
  if (address == nullptr) return EFI_INVALID_PARAMETER;
  FirmwareVolume* fv = owner_of(This);
  if (EFI_ERROR(fv->physical_address_status)) return fv->physical_address_status;
  *address = fv->base;
  return EFI_SUCCESS;
}

// Takes no parameters because it fills slots whose functions have different signatures.
EFI_STATUS EFIAPI BlockUnsupported() { return EFI_UNSUPPORTED; }

}  // namespace

std::vector<uint8_t> volume_node_path(const EFI_GUID& fv_name) { return PathBuilder().fv(fv_name).end(); }

std::vector<uint8_t> memory_mapped_path(uint64_t start, uint64_t end) {
  return PathBuilder().memory_mapped(EfiMemoryMappedIO, start, end).end();
}

std::vector<uint8_t> FirmwareVolume::build_image(const EFI_GUID& fv_name, const std::vector<FvFile>& files) {
  std::vector<std::vector<uint8_t>> ffs;
  for (const FvFile& file : files) ffs.push_back(ffs_file(file.name, file.type, file_sections(file)));
  return volume_image(fv_name, ffs, kBlockSize);
}

namespace {

// Puts a volume whose name, files and image are set on the platform.
EFI_HANDLE install_volume(Platform& p, std::shared_ptr<FirmwareVolume> fv, const FirmwareVolumeOptions& options) {
  Volumes& volumes = p.extension<Volumes>();
  fv->base = options.base != 0 ? options.base : volumes.next_base;
  if (options.base == 0) volumes.next_base += align(fv->image.size(), 0x10000);
  fv->physical_address_status = options.physical_address_status;
  switch (options.path) {
    case FirmwareVolumeOptions::Path::kVolumeNode: fv->device_path = volume_node_path(fv->name); break;
    case FirmwareVolumeOptions::Path::kMemoryMapped:
      fv->device_path = memory_mapped_path(fv->base, fv->base + fv->image.size() - 1);
      break;
    case FirmwareVolumeOptions::Path::kCustom: fv->device_path = options.custom_path; break;
    case FirmwareVolumeOptions::Path::kNone: break;
  }

  fv->fv2.GetVolumeAttributes = GetVolumeAttributes;
  fv->fv2.ReadFile = ReadFile;
  fv->fv2.ReadSection = ReadSection;
  fv->fv2.KeySize = 16;
  fv->fvb2.GetPhysicalAddress = GetPhysicalAddress;
  fv->fvb2.ParentHandle = options.parent;
  for (void** slot : {&fv->fvb2.GetAttributes, &fv->fvb2.SetAttributes, &fv->fvb2.GetBlockSize, &fv->fvb2.Read,
                      &fv->fvb2.Write, &fv->fvb2.EraseBlocks})
    *slot = reinterpret_cast<void*>(BlockUnsupported);

  p.hardware.map_physical(fv->base, fv->image);
  volumes.all.push_back(fv);
  // The path and the block protocol first, so a volume notification finds them.
  EFI_HANDLE handle = p.protocols.new_handle();
  if (!fv->device_path.empty()) p.protocols.install(&handle, EFI_DEVICE_PATH_PROTOCOL_GUID, fv->device_path.data());
  if (options.block_protocol) p.protocols.install(&handle, EFI_FIRMWARE_VOLUME_BLOCK2_PROTOCOL_GUID, &fv->fvb2);
  p.protocols.install(&handle, EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, &fv->fv2);
  fv->handle = handle;
  return handle;
}

}  // namespace

EFI_HANDLE FirmwareVolume::install(Platform& p, const EFI_GUID& fv_name, const std::vector<FvFile>& files,
                                   const FirmwareVolumeOptions& options) {
  auto fv = std::make_shared<FirmwareVolume>();
  fv->name = fv_name;
  fv->files = files;
  fv->image = build_image(fv_name, files);
  return install_volume(p, fv, options);
}

EFI_HANDLE FirmwareVolume::install_image(Platform& p, const VolumeImage& volume, FirmwareVolumeOptions options) {
  auto fv = std::make_shared<FirmwareVolume>();
  fv->name = volume.name;
  fv->files = volume.files;
  fv->image = volume.bytes;
  // Without a name there is nothing to put in a volume node, so the address range identifies the
  // volume instead. The other path choices are kept.
  if (!volume.named && options.path == FirmwareVolumeOptions::Path::kVolumeNode)
    options.path = FirmwareVolumeOptions::Path::kMemoryMapped;
  return install_volume(p, fv, options);
}

FirmwareVolume* FirmwareVolume::on(Platform& p, EFI_HANDLE handle) {
  for (auto& fv : p.extension<Volumes>().all)
    if (fv->handle == handle) return fv.get();
  return nullptr;
}

}  // namespace sim
