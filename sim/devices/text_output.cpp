/*
 * Simulates a text console with a fixed mode list, a current mode and an attribute. Calls arrive
 * through the protocol in record_, and of() leads from there to the object. SetMode and
 * SetAttribute first record the request, then log it with its status, and change the public mode
 * record only on success. Making the device the system console is a separate step from installing
 * it on a handle.
 */
#include "sim/devices/text_output.h"

#include "sim/platform.h"

namespace sim {

TextOutput::TextOutput(std::vector<TextMode> modes, INT32 current, INT32 attribute) : modes_(std::move(modes)) {
  record_.protocol = {};
  record_.protocol.QueryMode = QueryMode;
  record_.protocol.SetMode = SetMode;
  record_.protocol.SetAttribute = SetAttribute;
  // Drivers read the mode record through this pointer, so later changes to mode_ are visible to
  // them at once.
  record_.protocol.Mode = &mode_;
  record_.owner = this;
  // Modes are numbered from 0, so the highest usable one is MaxMode - 1.
  mode_.MaxMode = static_cast<INT32>(modes_.size());
  // Taken as given, without a check against the mode list.
  mode_.Mode = current;
  mode_.Attribute = attribute;
  mode_.CursorVisible = TRUE;
}

EFI_HANDLE TextOutput::install(Protocols& protocols, EFI_HANDLE handle) {
  protocols.install(&handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, protocol());
  return handle;
}

EFI_STATUS TextOutput::reinstall(Protocols& protocols, EFI_HANDLE handle, TextOutput& old) {
  return protocols.reinstall(handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, old.protocol(), protocol());
}

EFI_STATUS TextOutput::uninstall(Protocols& protocols, EFI_HANDLE handle) {
  return protocols.uninstall(handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, protocol());
}

// Changes only the two table fields and installs nothing; handle should be the one this device was
// installed on, so that both fields describe the same device.
void TextOutput::attach_console(Platform& p, EFI_HANDLE handle) {
  p.system_table()->ConsoleOutHandle = handle;
  p.system_table()->ConOut = protocol();
}

// Record starts with the protocol, so the protocol's address is also the record's.
TextOutput& TextOutput::of(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self) { return *reinterpret_cast<Record*>(self)->owner; }

EFI_STATUS EFIAPI TextOutput::QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode, UINTN* columns,
                                        UINTN* rows) {
  TextOutput& t = of(self);
  if (columns == nullptr || rows == nullptr) return EFI_INVALID_PARAMETER;
  // Bad pointers and unknown modes get different statuses, and in both cases the outputs are not
  // written.
  if (mode >= t.modes_.size()) return EFI_UNSUPPORTED;
  *columns = t.modes_[mode].columns;
  *rows = t.modes_[mode].rows;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN mode) {
  TextOutput& t = of(self);
  // Keeps refused modes too, so a test can see what the driver tried.
  t.set_mode_calls_.push_back(mode);
  // Range first, then the mode's own failure flag; the other order would index past the list.
  const EFI_STATUS status = mode >= t.modes_.size()    ? EFI_UNSUPPORTED
                            : t.modes_[mode].set_fails ? EFI_DEVICE_ERROR
                                                       : EFI_SUCCESS;
  current().calls.add("TextOutput.SetMode", std::to_string(mode), status);
  if (status != EFI_SUCCESS) return status;
  // The narrowing cast loses nothing, as mode is below the list size here.
  t.mode_.Mode = static_cast<INT32>(mode);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TextOutput::SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, UINTN attribute) {
  TextOutput& t = of(self);
  // Recorded in full width, before the failure switch is looked at.
  t.set_attribute_calls_.push_back(attribute);
  current().calls.add("TextOutput.SetAttribute", std::to_string(attribute),
                      t.fail_set_attribute ? EFI_DEVICE_ERROR : EFI_SUCCESS);
  // The previous attribute stays in mode_ when the call is made to fail.
  if (t.fail_set_attribute) return EFI_DEVICE_ERROR;
  t.mode_.Attribute = static_cast<INT32>(attribute);
  return EFI_SUCCESS;
}

}  // namespace sim
