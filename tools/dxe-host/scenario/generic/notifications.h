// Counting the notification functions a protocol change runs, for step reports.
#pragma once

#include <functional>
#include <string>

#include "tools/dxe-host/core/registry.h"

namespace dxe_host {

// Notification functions run during fn, over every event of the platform.
unsigned long notifications_during(Run& run, const std::function<void()>& fn);
// "1 notification ran", "3 notifications ran".
std::string notifications_line(unsigned long n);

}  // namespace dxe_host
