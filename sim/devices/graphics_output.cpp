#include "sim/devices/graphics_output.h"

#include "sim/platform.h"

namespace sim {

GraphicsOutput::GraphicsOutput(std::vector<GraphicsMode> modes, UINT32 current) : modes_(std::move(modes)) {
  record_.protocol = {};
  record_.protocol.QueryMode = QueryMode;
  record_.protocol.SetMode = SetMode;
  // The protocol points into this object, and so does the owner link, so the object must not move
  // while in use.
  record_.protocol.Mode = &mode_;
  record_.owner = this;
  mode_.MaxMode = static_cast<UINT32>(modes_.size());
  mode_.Mode = current;
  mode_.Info = &current_info_;
  mode_.SizeOfInfo = sizeof(current_info_);
  // Needs modes_ filled already. A current mode outside the list leaves the information all zero.
  current_info_ = info_of(current);
}

// handle is a by-value copy that install can set, which is how a new handle gets back to the
// caller.
EFI_HANDLE GraphicsOutput::install(Protocols& protocols, EFI_HANDLE handle) {
  protocols.install(&handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, protocol());
  return handle;
}

EFI_STATUS GraphicsOutput::reinstall(Protocols& protocols, EFI_HANDLE handle, GraphicsOutput& old) {
  return protocols.reinstall(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, old.protocol(), protocol());
}

EFI_STATUS GraphicsOutput::uninstall(Protocols& protocols, EFI_HANDLE handle) {
  return protocols.uninstall(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, protocol());
}

// Valid because protocol is the first member of Record, so both share one address; self must come
// from a GraphicsOutput.
GraphicsOutput& GraphicsOutput::of(EFI_GRAPHICS_OUTPUT_PROTOCOL* self) {
  return *reinterpret_cast<Record*>(self)->owner;
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION GraphicsOutput::info_of(UINT32 mode) const {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info = {};
  // Out of range gives a zeroed record, not an error; QueryMode and SetMode check the range
  // themselves.
  if (mode >= modes_.size()) return info;
  info.HorizontalResolution = modes_[mode].width;
  info.VerticalResolution = modes_[mode].height;
  info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  // Equal to the width: scan lines have no padding.
  info.PixelsPerScanLine = modes_[mode].width;
  return info;
}

EFI_STATUS EFIAPI GraphicsOutput::QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode, UINTN* size,
                                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  GraphicsOutput& g = of(self);
  ++g.query_calls_;
  if (size == nullptr || info == nullptr || mode >= g.modes_.size()) return EFI_INVALID_PARAMETER;
  void* buffer = nullptr;
  EFI_STATUS s =
      sim::current().pool.allocate(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &buffer);
  if (EFI_ERROR(s)) return s;
  *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer) = g.info_of(mode);
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer);
  *size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GraphicsOutput::SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 mode) {
  GraphicsOutput& g = of(self);
  // Recorded before the outcome is known, so failed attempts are in the list as well.
  g.set_mode_calls_.push_back(mode);
  // The range test comes first because set_fails can only be read for an existing mode. With two
  // modes, mode 2 gives EFI_UNSUPPORTED.
  const EFI_STATUS status = mode >= g.modes_.size()    ? EFI_UNSUPPORTED
                            : g.modes_[mode].set_fails ? EFI_DEVICE_ERROR
                                                       : EFI_SUCCESS;
  sim::current().calls.add("GraphicsOutput.SetMode", std::to_string(mode), status);
  if (status != EFI_SUCCESS) return status;
  // Reached on success only; a failed call leaves the old mode and its information in force.
  g.mode_.Mode = mode;
  g.current_info_ = g.info_of(mode);
  return EFI_SUCCESS;
}

}  // namespace sim
