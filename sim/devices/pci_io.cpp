/*
 * Puts a device path and PCI I/O on one handle, with Attributes answering reads from the fields of
 * the device object.
 */
#include "sim/devices/pci_io.h"

#include "sim/platform.h"

namespace sim {

namespace {

EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64,
                             UINT64* result) {
  // The cast holds only while pci_io stays the first member of PciDevice.
  auto* device = reinterpret_cast<PciDevice*>(This);
  if (operation != EfiPciIoAttributeOperationGet || result == nullptr) return EFI_UNSUPPORTED;
  // An error set by the test leaves result untouched.
  if (EFI_ERROR(device->attributes_status)) return device->attributes_status;
  *result = device->attributes;
  return EFI_SUCCESS;
}

}  // namespace

std::unique_ptr<PciDevice> PciDevice::install(Platform& p, std::vector<uint8_t> device_path, UINT64 attributes) {
  auto device = std::make_unique<PciDevice>();
  // Moved in before installing, because the address of these bytes is what gets registered below.
  device->device_path = std::move(device_path);
  device->attributes = attributes;
  device->pci_io.Attributes = Attributes;
  p.protocols.install(&device->handle, EFI_DEVICE_PATH_PROTOCOL_GUID, device->device_path.data());
  p.protocols.install(&device->handle, EFI_PCI_IO_PROTOCOL_GUID, &device->pci_io);
  return device;
}

}  // namespace sim
