// Checks of quillon-boot-driver under the outside firmware: BootNext deleted at
// entry (the platform feature block carries both flags), the launch request with
// the console lock-out, the SysPrep#### option and SysPrepOrder in the
// firmware's own variable store, the launch services (console input off and on
// through the firmware's Simple Text Input Ex devices, the display mode), and
// ReadyToBoot restoring the display and deleting the option again.
#include "common/uefi/graphics_output.h"
#include "common/uefi/quillon_launch.h"
#include "common/uefi/simple_text_output.h"
#include "launch/console_input.h"
#include "tests/firmware/app.h"
#include "tests/firmware/platform_protocols.h"
#include "tests/firmware/serial.h"

namespace fwtest {
namespace {

void report_launch_variables(const char* when) {
  report_variable(when, u"BootNext", EFI_GLOBAL_VARIABLE);
  report_variable(when, u"ConIn", EFI_GLOBAL_VARIABLE);
  report_variable(when, u"OsIndicationsSupported", EFI_GLOBAL_VARIABLE);
  report_variable(when, u"SysPrepOrder", EFI_GLOBAL_VARIABLE);
  report_variable(when, u"SysPrep0000", EFI_GLOBAL_VARIABLE);
  report_variable(when, u"QuillonToggleState", launch::kToggleStateVendor);
}

struct Display {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop;  // of the first handle that has one
  bool on_console;                    // the console output handle has one too
  bool has_800x600;
};

// "gop:N;console:B;mode:M;modes:WxH,...;text:T;attribute:A;text_modes:CxR,...": the
// display as the firmware offers it, for the host's scenario.
Display report_display(const char* key) {
  Display d = {};
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (!EFI_ERROR(
          app.bs->LocateHandleBuffer(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &count, &handles)) &&
      count > 0)
    (void)app.bs->HandleProtocol(handles[0], &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, reinterpret_cast<void**>(&d.gop));
  release(handles);
  void* on_console = nullptr;
  d.on_console =
      !EFI_ERROR(app.bs->HandleProtocol(app.st->ConsoleOutHandle, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &on_console));
  answer_begin(key);
  put("gop:");
  put_dec(d.gop == nullptr ? 0 : count);
  put(";console:");
  put_dec(d.on_console ? 1 : 0);
  if (d.gop != nullptr && d.gop->Mode != nullptr) {
    put(";mode:");
    put_dec(d.gop->Mode->Mode);
    put(";modes:");
    for (UINT32 i = 0; i < d.gop->Mode->MaxMode && i < 64; ++i) {
      UINTN size = 0;
      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
      if (i > 0) put_char(',');
      if (EFI_ERROR(d.gop->QueryMode(d.gop, i, &size, &info)) || info == nullptr) {
        put("fails");
        continue;
      }
      put_dec(info->HorizontalResolution);
      put_char('x');
      put_dec(info->VerticalResolution);
      d.has_800x600 = d.has_800x600 || (info->HorizontalResolution == 800 && info->VerticalResolution == 600);
      release(info);
    }
  }
  auto* text = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(app.st->ConOut);
  if (text != nullptr && text->Mode != nullptr) {
    put(";text:");
    put_dec(static_cast<UINT32>(text->Mode->Mode));
    put(";attribute:");
    put_dec(static_cast<UINT32>(text->Mode->Attribute));
    put(";text_modes:");
    for (INT32 j = 0; j < text->Mode->MaxMode && j < 64; ++j) {
      UINTN columns = 0;
      UINTN rows = 0;
      if (j > 0) put_char(',');
      if (EFI_ERROR(text->QueryMode(text, static_cast<UINTN>(j), &columns, &rows))) {
        put("fails");
        continue;
      }
      put_dec(columns);
      put_char('x');
      put_dec(rows);
    }
  }
  line_end();
  return d;
}

UINT32 read_u32(const CHAR16* name, const EFI_GUID& vendor, EFI_STATUS* status) {
  UINT8 buffer[64];
  UINTN size = sizeof(buffer);
  *status = app.rt->GetVariable(name, &vendor, nullptr, &size, buffer);
  return EFI_ERROR(*status) ? 0 : size;
}

constinit UINT32 display_mode_before = 0;

}  // namespace

void report_variables_before_start() { report_launch_variables("before"); }

void check_launch() {
  report_launch_variables("after_entry");
  EFI_STATUS boot_next = EFI_SUCCESS;
  (void)read_u32(u"BootNext", EFI_GLOBAL_VARIABLE, &boot_next);
  check_status("launch.entry_deletes_BootNext", boot_next, EFI_NOT_FOUND);

  QUILLON_LAUNCH_REQUEST_PROTOCOL* request = nullptr;
  if (!check("launch.request_protocol",
             !EFI_ERROR(app.bs->LocateProtocol(&QUILLON_LAUNCH_REQUEST_PROTOCOL_GUID, nullptr,
                                               reinterpret_cast<void**>(&request))) &&
                 request->Revision == QUILLON_LAUNCH_REQUEST_REVISION,
             "not installed or another revision"))
    return;
  check("launch.is_launch_requested",
        request->IsLaunchRequested(0x40) && request->IsLaunchRequested(0xC0) && !request->IsLaunchRequested(0xBF),
        "flags 0x40/0xC0/0xBF");
  UINT32 mask = 1;
  request->GetSupportedFlags(&mask);
  answer_number("launch.supported_flags", mask);
  check("launch.supported_flags", mask == 0x1C1, "expected 0x1C1");

  const EFI_STATUS launch = request->RequestLaunch(1, 0, QUILLON_LAUNCH_FLAG | QUILLON_CONSOLE_LOCKOUT_FLAG, 1);
  answer_status("launch.request_launch", launch);
  check_status("launch.request_launch", launch, EFI_SUCCESS);
  report_launch_variables("after_request");
  EFI_STATUS order = EFI_SUCCESS;
  check("launch.option_written", read_u32(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, &order) == 2 && !EFI_ERROR(order),
        "SysPrepOrder is not one entry");

  QUILLON_LAUNCH_SERVICES_PROTOCOL* services = nullptr;
  if (!check("launch.services_protocol",
             !EFI_ERROR(app.bs->LocateProtocol(&QUILLON_LAUNCH_SERVICES_PROTOCOL_GUID, nullptr,
                                               reinterpret_cast<void**>(&services))) &&
                 services->Revision == QUILLON_LAUNCH_SERVICES_REVISION,
             "not installed or another revision"))
    return;
  check("launch.is_active", services->IsActive() == TRUE, "FALSE");
  check("launch.application_flag", services->GetApplicationFlag() == TRUE, "FALSE for flag 1");
  const EFI_STATUS restore = services->RestoreConsoleInput();
  answer_status("launch.restore_console_input", restore);
  check_status("launch.restore_console_input", restore, EFI_SUCCESS);
  const EFI_STATUS again = services->RestoreConsoleInput();
  answer_status("launch.restore_console_input.again", again);
  check_status("launch.restore_console_input.again", again, EFI_NOT_FOUND);
  report_launch_variables("after_restore");
  // Without a Graphics Output protocol on the console output handle, or without an
  // 800 x 600 mode, the display cannot be switched.
  const Display before = report_display("launch.display.before");
  display_mode_before = before.gop != nullptr && before.gop->Mode != nullptr ? before.gop->Mode->Mode : 0;
  const EFI_STATUS display = services->SetApplicationDisplayMode();
  answer_status("launch.set_application_display_mode", display);
  if (!before.on_console || !before.has_800x600) {
    check_status("launch.set_application_display_mode", display, EFI_UNSUPPORTED);
  } else {
    check("launch.set_application_display_mode",
          display == EFI_SUCCESS && before.gop->Mode->Info->HorizontalResolution == 800 &&
              before.gop->Mode->Info->VerticalResolution == 600,
          "not switched to 800 x 600");
  }
  (void)report_display("launch.display.after_set");
  for (unsigned i = 0; i < platform_record.token_writes; ++i) {
    put("answer launch.token.");
    put_dec(i);
    put(" ");
    put_dec(platform_record.tokens[i].token);
    put("=");
    put_dec(platform_record.tokens[i].value);
    line_end();
  }
  answer_number("launch.token_writes", platform_record.token_writes);
}

void check_after_ready_to_boot() {
  report_launch_variables("after_ready_to_boot");
  // ReadyToBoot restores the graphics mode recorded before the switch.
  const Display after = report_display("launch.display.after_ready_to_boot");
  if (after.gop != nullptr && after.gop->Mode != nullptr)
    check("launch.ready_to_boot_restores_display", after.gop->Mode->Mode == display_mode_before,
          "another graphics mode");
  EFI_STATUS option = EFI_SUCCESS;
  (void)read_u32(u"SysPrep0000", EFI_GLOBAL_VARIABLE, &option);
  check_status("launch.ready_to_boot_deletes_option", option, EFI_NOT_FOUND);
  EFI_STATUS order = EFI_SUCCESS;
  (void)read_u32(u"SysPrepOrder", EFI_GLOBAL_VARIABLE, &order);
  check_status("launch.ready_to_boot_deletes_order", order, EFI_NOT_FOUND);
}

}  // namespace fwtest
