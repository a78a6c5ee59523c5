/*
 * Builds a block device on the heap, fills its media record and puts its device path and Block I/O
 * on one handle.
 */
#include "sim/devices/block_io.h"

#include "sim/platform.h"

namespace sim {

std::unique_ptr<BlockDevice> BlockDevice::install(Platform& p, std::vector<uint8_t> device_path, bool removable,
                                                  bool partition) {
  auto device = std::make_unique<BlockDevice>();
  device->device_path = std::move(device_path);
  device->media.MediaId = 1;
  device->media.RemovableMedia = removable;
  device->media.MediaPresent = TRUE;
  device->media.LogicalPartition = partition;
  device->media.BlockSize = 512;
  // LastBlock is the highest block number, not a count: 0x100000 blocks of 512 bytes make 512 MiB.
  device->media.LastBlock = 0xFFFFF;
  device->block_io.Revision = 0x00020031;
  device->block_io.Media = &device->media;
  // The pointers passed here lead into the device, so the caller has to hold the returned object
  // while they are in use.
  p.protocols.install(&device->handle, EFI_DEVICE_PATH_PROTOCOL_GUID, device->device_path.data());
  p.protocols.install(&device->handle, EFI_BLOCK_IO_PROTOCOL_GUID, &device->block_io);
  return device;
}

}  // namespace sim
