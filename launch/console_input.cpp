#include "launch/console_input.h"

#include "common/efi/pool.h"
#include "common/efi/protocol.h"
#include "common/efi/variable.h"
#include "common/platform.h"
#include "common/uefi/simple_text_input_ex.h"
#include "common/uefi/system_table.h"
#include "common/uefi/usb_io.h"
#include "launch/state.h"

namespace launch {
namespace {

constexpr UINT32 kConInAttributes = 7;
constexpr UINT32 kToggleStateAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr EFI_KEY_TOGGLE_STATE kDefaultToggleState = EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED;
// A lone end-of-entire-path node.
constexpr UINT8 kBlankConsoleInput[4] = {0x7F, 0xFF, 0x04, 0x00};

void forget_saved_console_input() {
  platform::free_pool(state.saved_con_in);
  state.saved_con_in = nullptr;
  state.saved_con_in_size = 0;
}

// The toggle state of the last USB keyboard in handle order. The key data starts
// from the state found so far, so a keyboard that reports none changes nothing.
EFI_KEY_TOGGLE_STATE usb_toggle_state(const efi::HandleBuffer& keyboards) {
  EFI_KEY_TOGGLE_STATE toggle = kDefaultToggleState;
  for (const EFI_HANDLE handle : keyboards) {
    if (!efi::carries<EFI_USB_IO_PROTOCOL>(handle)) continue;
    auto* keyboard = efi::protocol_of<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>(handle);
    if (keyboard == nullptr || keyboard->ReadKeyStrokeEx == nullptr) continue;
    EFI_KEY_DATA key = {};
    key.KeyState.KeyToggleState = toggle;
    // Whatever the outcome, the key data holds the state to take; a pending
    // keystroke it takes out is not passed on.
    (void)keyboard->ReadKeyStrokeEx(keyboard, &key);
    toggle = key.KeyState.KeyToggleState;
  }
  return toggle;
}

void apply_toggle_state(const efi::HandleBuffer& keyboards, EFI_KEY_TOGGLE_STATE toggle) {
  for (const EFI_HANDLE handle : keyboards) {
    auto* keyboard = efi::protocol_of<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>(handle);
    if (keyboard == nullptr || keyboard->SetState == nullptr) continue;
    EFI_KEY_TOGGLE_STATE value = toggle;
    // Results of SetState are not used.
    (void)keyboard->SetState(keyboard, &value);
  }
}

void record_and_normalise_toggle_state() {
  // No keyboard found: the loops do nothing.
  efi::HandleBuffer keyboards;
  (void)keyboards.locate<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>();
  EFI_KEY_TOGGLE_STATE toggle = usb_toggle_state(keyboards);
  // The status of the toggle-state write is not used.
  (void)platform::rt()->SetVariable(u"QuillonToggleState", &kToggleStateVendor, kToggleStateAttributes, sizeof(toggle),
                                    &toggle);
  toggle = static_cast<EFI_KEY_TOGGLE_STATE>(toggle & ~EFI_KEY_STATE_EXPOSED);
  apply_toggle_state(keyboards, toggle);
}

}  // namespace

EFI_STATUS disable_console_input() {
  efi::VariableData previous;
  // A "ConIn" that cannot be read now (the store fails, whatever status it
  // gives) or kept in memory is not blanked: it would be lost for good. The
  // copy saved earlier, if any, stays.
  const EFI_STATUS read = efi::read_variable(u"ConIn", EFI_GLOBAL_VARIABLE, &previous);
  if (EFI_ERROR(read) && read != EFI_NOT_FOUND) return read;
  // The saved copy is what "ConIn" holds now: none when it is missing.
  forget_saved_console_input();
  state.saved_con_in_size = previous.size;
  state.saved_con_in = previous.data.release();
  return platform::rt()->SetVariable(u"ConIn", &EFI_GLOBAL_VARIABLE, kConInAttributes, sizeof(kBlankConsoleInput),
                                     kBlankConsoleInput);
}

EFI_STATUS restore_console_input() {
  if (state.saved_con_in == nullptr || state.saved_con_in_size == 0) return EFI_NOT_FOUND;
  record_and_normalise_toggle_state();
  const EFI_STATUS status = platform::rt()->SetVariable(u"ConIn", &EFI_GLOBAL_VARIABLE, kConInAttributes,
                                                        state.saved_con_in_size, state.saved_con_in);
  forget_saved_console_input();
  return status;
}

}  // namespace launch
