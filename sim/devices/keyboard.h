// A Simple Text Input Ex keyboard, USB or not, with a toggle state and pending
// keystrokes. ReadKeyStrokeEx takes the oldest pending key (EFI_NOT_READY when
// there is none) and reports the toggle state either way unless reports_state
// is off; SetState calls are recorded. A USB keyboard's handle also carries the
// USB I/O protocol (a marker interface).
#pragma once

#include <deque>
#include <vector>

#include "common/uefi/simple_text_input_ex.h"
#include "common/uefi/system_table.h"

namespace sim {

class Protocols;

class Keyboard {
 public:
  Keyboard(bool usb, EFI_KEY_TOGGLE_STATE toggle);
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* protocol() { return &record_.protocol; }
  EFI_HANDLE install(Protocols& protocols, EFI_HANDLE handle = nullptr);
  // ReinstallProtocolInterface: this keyboard takes `old`'s place on `handle`.
  // The USB I/O marker follows first (withdrawn, then this keyboard's put on
  // when USB), so a notification of the reinstall sees the handle complete.
  EFI_STATUS reinstall(Protocols& protocols, EFI_HANDLE handle, Keyboard& old);
  // Withdraws Simple Text Input Ex, then the USB I/O marker.
  EFI_STATUS uninstall(Protocols& protocols, EFI_HANDLE handle);
  bool usb() const { return usb_; }

  void press(CHAR16 character, UINT16 scan_code = 0) { pending.push_back({scan_code, character}); }
  std::deque<EFI_INPUT_KEY> pending;
  EFI_KEY_TOGGLE_STATE toggle;
  bool reports_state = true;
  const std::vector<EFI_KEY_TOGGLE_STATE>& set_state_calls() const { return set_state_calls_; }
  unsigned read_calls() const { return read_calls_; }

 private:
  static EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self, EFI_KEY_DATA* key);
  static EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self, EFI_KEY_TOGGLE_STATE* state);
  static Keyboard& of(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* self);

  struct Record {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL protocol;
    Keyboard* owner;
  };
  Record record_;
  bool usb_;
  UINT8 usb_marker_ = 0;
  std::vector<EFI_KEY_TOGGLE_STATE> set_state_calls_;
  unsigned read_calls_ = 0;
};

}  // namespace sim
