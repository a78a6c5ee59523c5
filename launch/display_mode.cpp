/*
 * Switches the console to 800 x 600 pixels with 80 x 25 text, and puts the earlier modes back on
 * request. The switch first records the current modes in the shared state, then searches the
 * graphics modes for a match. If the display already has that resolution, only the text mode is
 * changed; otherwise the graphics mode is set, the geometry tokens are written and the text
 * outputs are reconnected. Recording and restoring work on the first graphics handle and the
 * system table's ConOut, whereas the switch takes both protocols from the console output handle.
 */
#include "launch/display_mode.h"

#include "common/efi/pool.h"
#include "common/efi/protocol.h"
#include "common/platform.h"
#include "common/uefi/graphics_output.h"
#include "common/uefi/simple_text_output.h"
#include "launch/pcd.h"
#include "launch/state.h"

namespace launch {
namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console_out() {
  return static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(platform::st()->ConOut);
}

EFI_GRAPHICS_OUTPUT_PROTOCOL* first_graphics_output() {
  efi::HandleBuffer handles;
  if (EFI_ERROR(handles.locate<EFI_GRAPHICS_OUTPUT_PROTOCOL>()) || handles.count() == 0) return nullptr;
  return efi::protocol_of<EFI_GRAPHICS_OUTPUT_PROTOCOL>(handles[0]);
}

[[nodiscard]] bool is_application_resolution(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
  return info != nullptr && info->HorizontalResolution == kApplicationWidth &&
         info->VerticalResolution == kApplicationHeight;
}

[[nodiscard]] bool text_mode_is_application_size(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text, UINTN mode) {
  UINTN columns = 0;
  UINTN rows = 0;
  // Mode numbers below MaxMode may be unsupported, as 80 x 50 (mode 1) can be, so a failed query
  // counts as no match and the search goes on.
  const EFI_STATUS status = text->QueryMode(text, mode, &columns, &rows);
  return !EFI_ERROR(status) && columns == kApplicationColumns && rows == kApplicationRows;
}

// The graphics mode is right already: pick the 80 x 25 text mode.
[[nodiscard]] EFI_STATUS select_application_text_mode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text) {
  if (text->Mode == nullptr) return EFI_UNSUPPORTED;
  UINTN columns = 0;
  UINTN rows = 0;
  // The status of this query is not tested: a failed one leaves 0 x 0.
  (void)text->QueryMode(text, static_cast<UINTN>(text->Mode->Mode), &columns, &rows);
  if (columns == kApplicationColumns && rows == kApplicationRows) return EFI_SUCCESS;
  // MaxMode is signed; a negative value cast straight to UINTN would become a huge loop bound, so
  // it counts as no modes.
  const UINTN modes = text->Mode->MaxMode < 0 ? 0 : static_cast<UINTN>(text->Mode->MaxMode);
  for (UINTN j = 0; j < modes; ++j) {
    if (!text_mode_is_application_size(text, j)) continue;
    // Neither the mode switch nor the token writes are examined.
    (void)text->SetMode(text, j);
    (void)set_token32(kTextColumnsToken, kApplicationColumns);
    (void)set_token32(kTextRowsToken, kApplicationRows);
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// The token writes are not examined.
void store_application_geometry() {
  (void)set_token32(kHorizontalResolutionToken, kApplicationWidth);
  (void)set_token32(kVerticalResolutionToken, kApplicationHeight);
  (void)set_token32(kTextColumnsToken, kApplicationColumns);
  (void)set_token32(kTextRowsToken, kApplicationRows);
}

// Disconnects every text output device, then connects them all again, so they
// take up the new graphics mode.
// Disconnect and connect results are not used.
[[nodiscard]] EFI_STATUS restart_text_outputs() {
  // The handles are collected once, before anything is disconnected: a stopped driver takes its
  // text output protocol away, so a later search could miss the handles that must be connected
  // again.
  efi::HandleBuffer outputs;
  const EFI_STATUS status = outputs.locate<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>();
  if (EFI_ERROR(status)) return status;
  for (const EFI_HANDLE handle : outputs) (void)platform::bs()->DisconnectController(handle, nullptr, nullptr);
  for (const EFI_HANDLE handle : outputs) (void)platform::bs()->ConnectController(handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS record_display_state() {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* graphics = first_graphics_output();
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text = console_out();
  // Every pointer is checked before the first store, so a failure leaves an earlier recording
  // whole.
  if (graphics == nullptr || graphics->Mode == nullptr || text == nullptr || text->Mode == nullptr)
    return EFI_UNSUPPORTED;
  state.saved_text_mode = text->Mode->Mode;
  state.saved_text_attribute = text->Mode->Attribute;
  state.saved_graphics_mode = graphics->Mode->Mode;
  state.display_saved = TRUE;
  return EFI_SUCCESS;
}

EFI_STATUS set_application_display_mode() {
  // The result of recording is not used.
  (void)record_display_state();
  const EFI_HANDLE console = platform::st()->ConsoleOutHandle;
  auto* graphics = efi::protocol_of<EFI_GRAPHICS_OUTPUT_PROTOCOL>(console);
  auto* text = efi::protocol_of<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>(console);
  if (graphics == nullptr || text == nullptr || graphics->Mode == nullptr) return EFI_UNSUPPORTED;
  for (UINT32 i = 0; i < graphics->Mode->MaxMode; ++i) {
    UINTN info_size = 0;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
    // A failed query hands out no information to release.
    if (EFI_ERROR(graphics->QueryMode(graphics, i, &info_size, &info))) continue;
    const bool wanted = is_application_resolution(info);
    // QueryMode allocates the information for the caller to free, so the comparison above has to
    // come first.
    platform::free_pool(info);
    if (!wanted) continue;
    // Mode->Info describes the mode in use. When it fits, the graphics mode is left alone and the
    // outcome of the text mode search is final.
    if (is_application_resolution(graphics->Mode->Info)) return select_application_text_mode(text);
    if (EFI_ERROR(graphics->SetMode(graphics, i))) continue;
    store_application_geometry();
    // Without text outputs to restart, the search goes on with the graphics mode already changed;
    // a further 800 x 600 entry then passes the current-mode test above and ends in the text mode
    // search.
    if (EFI_ERROR(restart_text_outputs())) continue;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS restore_display_state() {
  if (!state.display_saved) return EFI_SUCCESS;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* graphics = first_graphics_output();
  if (graphics == nullptr) return EFI_UNSUPPORTED;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* text = console_out();
  // The graphics mode goes first because the text modes depend on it. The |= does not
  // short-circuit, so a failed step does not keep the later ones from being tried.
  bool failed = EFI_ERROR(graphics->SetMode(graphics, state.saved_graphics_mode));
  failed |= text == nullptr || EFI_ERROR(text->SetAttribute(text, static_cast<UINTN>(state.saved_text_attribute)));
  // Setting the text mode clears the screen with the current background, which is why the
  // attribute is restored before it.
  failed |= text == nullptr || EFI_ERROR(text->SetMode(text, static_cast<UINTN>(state.saved_text_mode)));
  return failed ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

}  // namespace launch
