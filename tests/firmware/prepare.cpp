// Platform preparation: what the drivers expect of the machine and the emulated
// q35 machine does not give until software sets it: the ACPI PM timer at port
// 0x1808 (the LPC bridge's PM base) and the setup variables the hot-plug driver
// reads. The variables are printed back as the firmware holds them, for the
// host's cross-check.
#include "common/uefi/setup_variables.h"
#include "tests/firmware/app.h"
#include "tests/firmware/platform_values.h"
#include "tests/firmware/serial.h"

namespace fwtest {
namespace {

constexpr UINT8 kLpcDevice = 31;
constexpr UINT16 kPmBaseRegister = 0x40;
constexpr UINT16 kAcpiControlRegister = 0x44;
constexpr UINT32 kPmBase = 0x1801;  // I/O space indicator in bit 0
constexpr UINT8 kAcpiEnable = 0x80;
constexpr UINT16 kPmTimerPort = 0x1808;

void enable_pm_timer() {
  pci_write32(0, kLpcDevice, 0, kPmBaseRegister, kPmBase);
  const UINT32 control = pci_read32(0, kLpcDevice, 0, kAcpiControlRegister);
  pci_write32(0, kLpcDevice, 0, kAcpiControlRegister, (control & ~0xFFu) | kAcpiEnable);
  const UINT32 first = in32(kPmTimerPort) & 0xFFFFFF;
  (void)app.bs->Stall(200);  // about 716 ticks; a missing Stall only shortens the wait
  const UINT32 second = in32(kPmTimerPort) & 0xFFFFFF;
  check("platform.pm_timer_ticks", first != second && first != 0xFFFFFF, "port 0x1808 does not count");
}

void write_setup_variables() {
  UINT8* pch = static_cast<UINT8*>(allocate(values::kPchSetupSize));
  UINT8* sa = static_cast<UINT8*>(allocate(values::kSaSetupSize));
  UINT8* setup = static_cast<UINT8*>(allocate(values::kSetupSize));
  if (pch == nullptr || sa == nullptr || setup == nullptr) {
    check("platform.setup_variables", false, "out of pool");
    return;
  }
  values::fill_pch_setup(pch);
  values::fill_sa_setup(sa);
  zero(setup, values::kSetupSize);
  check_status(
      "platform.set_PchSetup",
      set_variable(u"PchSetup", setup_var::kPchSetupGuid, values::kSetupAttributes, pch, values::kPchSetupSize),
      EFI_SUCCESS);
  check_status("platform.set_SaSetup",
               set_variable(u"SaSetup", setup_var::kSaSetupGuid, values::kSetupAttributes, sa, values::kSaSetupSize),
               EFI_SUCCESS);
  check_status("platform.set_Setup",
               set_variable(u"Setup", setup_var::kSetupGuid, values::kSetupAttributes, setup, values::kSetupSize),
               EFI_SUCCESS);
  report_variable("before", u"PchSetup", setup_var::kPchSetupGuid);
  report_variable("before", u"SaSetup", setup_var::kSaSetupGuid);
  report_variable("before", u"Setup", setup_var::kSetupGuid);
  release(pch);
  release(sa);
  release(setup);
}

// A console input path (the LPC bridge's keyboard controller), a pending
// BootNext, and what the launch driver reads of the boot-to-firmware indication.
constexpr UINT8 kConIn[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                            0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41,
                            0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
constexpr UINT16 kBootNext = 1;
constexpr UINT32 kNv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

void write_launch_variables() {
  check_status("platform.set_ConIn", set_variable(u"ConIn", EFI_GLOBAL_VARIABLE, kNv, kConIn, sizeof(kConIn)),
               EFI_SUCCESS);
  check_status("platform.set_BootNext", set_variable(u"BootNext", EFI_GLOBAL_VARIABLE, kNv, &kBootNext, 2),
               EFI_SUCCESS);
}

}  // namespace

void prepare_platform() {
  enable_pm_timer();
  write_setup_variables();
  write_launch_variables();
}

}  // namespace fwtest
