#include "tests/firmware/app.h"
namespace fwtest {
void check_security_before_end_of_dxe() {}
void signal_group(const EFI_GUID&) {}
void check_security_after_end_of_dxe() {}
void check_hotplug() {}
void check_launch() {}
void check_after_ready_to_boot() {}
}
