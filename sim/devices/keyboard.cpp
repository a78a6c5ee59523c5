/*
 * Simulates a keyboard whose keys are queued by the test and read by drivers through Simple Text
 * Input Ex. The static protocol functions recover the object with of(), then work on its queue,
 * toggle state and counters. A USB keyboard differs only in the extra marker protocol, which
 * install, reinstall and uninstall keep in step with the main one.
 */
#include "sim/devices/keyboard.h"

#include "common/uefi/usb_io.h"
#include "sim/platform.h"

namespace sim {

Keyboard::Keyboard(bool usb, EFI_KEY_TOGGLE_STATE toggle_state) : toggle(toggle_state), usb_(usb) {
  record_.protocol = {};
  record_.protocol.ReadKeyStrokeEx = ReadKeyStrokeEx;
  record_.protocol.SetState = SetState;
  record_.owner = this;
}

EFI_HANDLE Keyboard::install(Protocols& protocols, EFI_HANDLE handle) {
  protocols.install(&handle, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, protocol());
  // The first install may have created the handle; reusing the variable puts the marker on that
  // same handle.
  if (usb_) protocols.install(&handle, EFI_USB_IO_PROTOCOL_GUID, &usb_marker_);
  return handle;
}

EFI_STATUS Keyboard::reinstall(Protocols& protocols, EFI_HANDLE handle, Keyboard& old) {
  if (old.usb_) protocols.uninstall(handle, EFI_USB_IO_PROTOCOL_GUID, &old.usb_marker_);
  // Decided separately from the withdrawal above, so a USB keyboard can replace a non-USB one and
  // the reverse.
  if (usb_) protocols.install(&handle, EFI_USB_IO_PROTOCOL_GUID, &usb_marker_);
  return protocols.reinstall(handle, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, old.protocol(), protocol());
}

EFI_STATUS Keyboard::uninstall(Protocols& protocols, EFI_HANDLE handle) {
  const EFI_STATUS status = protocols.uninstall(handle, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, protocol());
  if (usb_) protocols.uninstall(handle, EFI_USB_IO_PROTOCOL_GUID, &usb_marker_);
  // Reports the outcome for Simple Text Input Ex only.
  return status;
}

// Relies on protocol being the first member of Record.
Keyboard& Keyboard::of(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self) { return *reinterpret_cast<Record*>(self)->owner; }

EFI_STATUS EFIAPI Keyboard::ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self, EFI_KEY_DATA* key) {
  Keyboard& k = of(self);
  ++k.read_calls_;
  if (key == nullptr) return EFI_INVALID_PARAMETER;
  // Comes before the empty check so that a poll without a key still learns the toggle state. When
  // off, KeyState is left as the caller had it.
  if (k.reports_state) {
    key->KeyState.KeyShiftState = 0;
    key->KeyState.KeyToggleState = k.toggle;
  }
  if (k.pending.empty()) return EFI_NOT_READY;
  key->Key = k.pending.front();
  k.pending.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Keyboard::SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self, EFI_KEY_TOGGLE_STATE* state) {
  Keyboard& k = of(self);
  if (state == nullptr) return EFI_INVALID_PARAMETER;
  // Null requests never get here, so only accepted states are recorded.
  k.set_state_calls_.push_back(*state);
  current().calls.add("Keyboard.SetState", std::to_string(*state), EFI_SUCCESS);
  k.toggle = *state;
  return EFI_SUCCESS;
}

}  // namespace sim
