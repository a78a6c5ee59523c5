#include "launch/request.h"

#include "common/efi/variable.h"
#include "common/platform.h"
#include "common/ucs2.h"
#include "common/uefi/event_groups.h"
#include "common/uefi/load_option.h"
#include "common/uefi/system_table.h"
#include "launch/application_option.h"
#include "launch/console_input.h"
#include "launch/display_mode.h"
#include "launch/option_variables.h"
#include "launch/pcd.h"
#include "launch/state.h"

namespace launch {
namespace {

constexpr UINT32 kEventGroupRevision = 0x20000;
constexpr UINTN kSettleAfterArmingMicroseconds = 100000;

// The description begins with "QuillonBoot" (a longer one matches too).
[[nodiscard]] bool is_application_option(const LoadOption& option) {
  // The division counts the terminator as well, so one is taken off to compare only the visible
  // characters.
  constexpr UINTN kLength = sizeof(kApplicationDescription) / sizeof(CHAR16) - 1;
  return option.Description != nullptr && ucs2::length(option.Description, kLength) == kLength &&
         ucs2::compare_n(option.Description, kApplicationDescription, kLength) == 0;
}

// The result points into the loaded array, so it must not be used after release_options.
const LoadOption* first_application_option(const LoadedOptions& loaded) {
  for (UINTN i = 0; i < loaded.count; ++i)
    if (is_application_option(loaded.options[i])) return &loaded.options[i];
  return nullptr;
}

// Both handlers; the status is that of the option-removal event.
[[nodiscard]] EFI_STATUS arm_ready_to_boot_handlers() {
  // CreateEventEx is part of the boot services table only from UEFI 2.0 on; with an older table
  // the call would read past its end.
  if (platform::st()->Hdr.Revision < kEventGroupRevision) return EFI_UNSUPPORTED;
  EFI_EVENT display = nullptr;
  // The display-restore event's status is not used.
  (void)platform::bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, restore_display_at_ready_to_boot, nullptr,
                                      &EFI_EVENT_GROUP_READY_TO_BOOT, &display);
  EFI_EVENT option = nullptr;
  // When this call fails, a display event created above stays armed.
  return platform::bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, remove_option_at_ready_to_boot, nullptr,
                                       &EFI_EVENT_GROUP_READY_TO_BOOT, &option);
}

// Replaces the application option: the first one found is deleted, a new one
// created. A failed delete (or running out of memory while loading) keeps the
// new one from being written next to the old.
[[nodiscard]] EFI_STATUS replace_application_option(UINT32 launch_enabled) {
  LoadedOptions loaded;
  EFI_STATUS status = load_sysprep_options(&loaded);
  if (EFI_ERROR(status)) return status;
  // With no old option the status stays EFI_SUCCESS and a new one is created. The number is read
  // from the loaded array, so the delete has to come before the release below.
  if (const LoadOption* old = first_application_option(loaded))
    status = EFI_ERROR(delete_option(old->OptionNumber, kSysPrepOption)) ? EFI_ABORTED : EFI_SUCCESS;
  release_options(loaded.options, loaded.count);
  if (EFI_ERROR(status)) return status;
  return create_application_option(launch_enabled);
}

[[nodiscard]] EFI_STATUS publish_launch_services() {
  EFI_HANDLE handle = nullptr;
  return platform::bs()->InstallMultipleProtocolInterfaces(
      &handle, &QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID,
      const_cast<QUILLON_LAUNCH_SERVICES_PROTOCOL*>(&kServicesProtocol), nullptr);
}

// Takes boot-to-firmware-UI out of "OsIndicationsSupported" (a missing variable
// counts as 0 and is not written).
void withdraw_boot_to_firmware_ui() {
  UINT64 supported = 0;
  if (EFI_ERROR(efi::read_fixed_variable(u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE, &supported))) supported = 0;
  // A bit that is already clear needs no write. Otherwise only that bit goes: 0x5 becomes 0x4, and
  // the other indications stay supported.
  if ((supported & EFI_OS_INDICATIONS_BOOT_TO_FW_UI) == 0) return;
  supported &= ~EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
  // The result of the write is not used.
  (void)platform::rt()->SetVariable(u"OsIndicationsSupported", &EFI_GLOBAL_VARIABLE,
                                    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, sizeof(supported),
                                    &supported);
}

[[nodiscard]] EFI_STATUS lock_out_console() {
  withdraw_boot_to_firmware_ui();
  // Kept until the end so that the token is written even when disabling the input failed.
  const EFI_STATUS status = disable_console_input();
  // The token write is not reported.
  (void)set_token_bool(kConsoleLockedToken, TRUE);
  return status;
}

}  // namespace

constinit const QUILLON_LAUNCH_REQUEST_PROTOCOL kRequestProtocol = {QUILLON_LAUNCH_REQUEST_REVISION, IsLaunchRequested,
                                                                    RequestLaunch, GetSupportedFlags};

constinit const QUILLON_LAUNCH_SERVICES_PROTOCOL kServicesProtocol = {
    QUILLON_LAUNCH_SERVICES_REVISION, IsActive, GetApplicationFlag, RestoreConsoleInput, DisableConsoleInput,
    SetApplicationDisplayMode};

BOOLEAN EFIAPI IsLaunchRequested(UINT8 flags) { return (flags & QUILLON_LAUNCH_FLAG) != 0 ? TRUE : FALSE; }

void EFIAPI GetSupportedFlags(UINT32* mask) {
  // The bits are added to the caller's mask, so it must hold a defined value on entry.
  if (mask != nullptr) *mask |= QUILLON_SUPPORTED_FLAGS;
}

EFI_STATUS EFIAPI RequestLaunch(UINT32 launch_enabled, UINTN, UINT8 flags, UINT8 application_flag) {
  // Stored before the flag test, so even a request answered with EFI_UNSUPPORTED changes what
  // GetApplicationFlag returns.
  state.application_flag = application_flag;
  if ((flags & QUILLON_LAUNCH_FLAG) == 0) return EFI_UNSUPPORTED;
  EFI_STATUS option_status = arm_ready_to_boot_handlers();
  (void)platform::bs()->Stall(kSettleAfterArmingMicroseconds);
  EFI_STATUS services_status = EFI_UNSUPPORTED;
  // The option is written only once the event that removes it exists; otherwise it would outlast
  // this boot. The services are published even when replacing the option failed.
  if (!EFI_ERROR(option_status)) {
    option_status = replace_application_option(launch_enabled);
    services_status = publish_launch_services();
  }
  // Without the lockout flag the answer is EFI_ALREADY_STARTED whatever the earlier steps
  // returned, and the console is left alone.
  if ((flags & QUILLON_CONSOLE_LOCKOUT_FLAG) == 0) return EFI_ALREADY_STARTED;
  // The lockout runs even after an earlier failure; EFI_ABORTED then does not mean that the
  // console is still usable.
  const EFI_STATUS console_status = lock_out_console();
  if (EFI_ERROR(console_status) || EFI_ERROR(option_status) || EFI_ERROR(services_status)) return EFI_ABORTED;
  return EFI_SUCCESS;
}

BOOLEAN EFIAPI IsActive() { return TRUE; }

// Only bit 0 counts: a stored 3 gives TRUE, a stored 2 gives FALSE.
BOOLEAN EFIAPI GetApplicationFlag() { return (state.application_flag & 1) != 0 ? TRUE : FALSE; }

EFI_STATUS EFIAPI RestoreConsoleInput() { return restore_console_input(); }

EFI_STATUS EFIAPI DisableConsoleInput() { return disable_console_input(); }

EFI_STATUS EFIAPI SetApplicationDisplayMode() { return set_application_display_mode(); }

void EFIAPI restore_display_at_ready_to_boot(EFI_EVENT event, void*) {
  // The result of the restore is not used.
  (void)restore_display_state();
  (void)platform::bs()->CloseEvent(event);
}

// Finds the option by its description in a fresh load, not by a remembered number. A failed load
// hands out no array, so there is nothing to release then. Closing the event keeps the handler
// from running twice.
void EFIAPI remove_option_at_ready_to_boot(EFI_EVENT event, void*) {
  LoadedOptions loaded;
  if (!EFI_ERROR(load_sysprep_options(&loaded))) {
    // The result of the delete is not used.
    if (const LoadOption* option = first_application_option(loaded))
      (void)delete_option(option->OptionNumber, kSysPrepOption);
    release_options(loaded.options, loaded.count);
  }
  (void)platform::bs()->CloseEvent(event);
}

}  // namespace launch
