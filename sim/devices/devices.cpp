#include "sim/devices/devices.h"

#include <cstdlib>
#include <memory>

#include "common/uefi/device_path.h"
#include "sim/platform.h"

namespace sim {
namespace {

// The devices of one kind on the platform.
template <typename T>
struct DeviceList {
  std::vector<std::shared_ptr<T>> all;
};

template <typename T>
std::vector<std::shared_ptr<T>>& all(Platform& p) {
  return p.extension<DeviceList<T>>().all;
}

template <typename T>
T& keep(Platform& p) {
  auto device = std::make_shared<T>();
  all<T>(p).push_back(device);
  return *device;
}

// Device paths installed on handles of their own.
struct DevicePaths {
  std::vector<std::shared_ptr<std::vector<uint8_t>>> all;
};

EFI_STATUS EFIAPI PciAttributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64,
                                UINT64* result) {
  for (auto& d : all<PciIoDevice>(current())) {
    if (&d->protocol != This) continue;
    ++d->attribute_calls;
    if (operation != EfiPciIoAttributeOperationGet) return EFI_UNSUPPORTED;
    if (result == nullptr) return EFI_INVALID_PARAMETER;
    if (EFI_ERROR(d->attributes_status)) return d->attributes_status;
    *result = d->attributes;
    return d->attributes_status;
  }
  std::abort();
}

EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

void* unsupported() { return reinterpret_cast<void*>(Unsupported); }

EFI_STATUS EFIAPI LoadFileUnsupported(EFI_LOAD_FILE_PROTOCOL*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN, UINTN*, void*) {
  return EFI_UNSUPPORTED;
}

// Registers a pointer to the caller's bytes, hence the non-const reference: path must be storage
// that outlives the call and is not resized later.
EFI_HANDLE handle_with_path(Platform& p, std::vector<uint8_t>& path) {
  EFI_HANDLE handle = p.protocols.new_handle();
  p.protocols.install(&handle, EFI_DEVICE_PATH_PROTOCOL_GUID, path.data());
  return handle;
}

}  // namespace

PciIoDevice& install_pci_io(Platform& p, const std::vector<uint8_t>& path, UINT64 attributes) {
  PciIoDevice& d = keep<PciIoDevice>(p);
  d.path = path;
  d.attributes = attributes;
  for (void** slot :
       {&d.protocol.PollMem, &d.protocol.PollIo, &d.protocol.Mem.Read, &d.protocol.Mem.Write, &d.protocol.Io.Read,
        &d.protocol.Io.Write, &d.protocol.Pci.Read, &d.protocol.Pci.Write, &d.protocol.CopyMem, &d.protocol.Map,
        &d.protocol.Unmap, &d.protocol.AllocateBuffer, &d.protocol.FreeBuffer, &d.protocol.Flush,
        &d.protocol.GetBarAttributes, &d.protocol.SetBarAttributes})
    *slot = unsupported();
  d.protocol.Attributes = PciAttributes;
  d.handle = handle_with_path(p, d.path);
  p.protocols.install(&d.handle, EFI_PCI_IO_PROTOCOL_GUID, &d.protocol);
  return d;
}

BlockDevice& install_block_device(Platform& p, const std::vector<uint8_t>& path, bool removable,
                                  BlockProtocols protocols) {
  BlockDevice& d = keep<BlockDevice>(p);
  d.path = path;
  d.media.MediaId = 1;
  d.media.RemovableMedia = removable ? TRUE : FALSE;
  d.media.MediaPresent = TRUE;
  d.media.BlockSize = 512;
  d.media.LastBlock = 0xFFFF;
  d.block_io = {0x00020031, &d.media, unsupported(), unsupported(), unsupported(), unsupported()};
  d.block_io2 = {&d.media, unsupported(), unsupported(), unsupported(), unsupported()};
  d.handle = handle_with_path(p, d.path);
  if (protocols != BlockProtocols::kBlockIo2) p.protocols.install(&d.handle, EFI_BLOCK_IO_PROTOCOL_GUID, &d.block_io);
  if (protocols != BlockProtocols::kBlockIo) p.protocols.install(&d.handle, EFI_BLOCK_IO2_PROTOCOL_GUID, &d.block_io2);
  return d;
}

LoadFileDevice& install_load_file(Platform& p, const std::vector<uint8_t>& path) {
  LoadFileDevice& d = keep<LoadFileDevice>(p);
  d.path = path;
  d.protocol.LoadFile = LoadFileUnsupported;
  d.handle = handle_with_path(p, d.path);
  p.protocols.install(&d.handle, EFI_LOAD_FILE_PROTOCOL_GUID, &d.protocol);
  return d;
}

EFI_HANDLE install_device_path(Platform& p, const std::vector<uint8_t>& path) {
  auto& paths = p.extension<DevicePaths>().all;
  paths.push_back(std::make_shared<std::vector<uint8_t>>(path));
  return handle_with_path(p, *paths.back());
}

}  // namespace sim
