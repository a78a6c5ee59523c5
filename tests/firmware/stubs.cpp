#include "tests/firmware/app.h"
namespace fwtest {
void check_hotplug() {}
void check_launch() {}
void check_after_ready_to_boot() {}
}
