// State of the device-7 ports: the table filled at start-up from the device-7
// port HOB (device7.cpp).
#pragma once

#include "common/uefi/base.h"
#include "common/uefi/port_hobs.h"

namespace hotplug {

struct Device7Port {
  UINT8 bus;
  UINT8 device;
  UINT8 function;
  UINT8 enabled;
};

struct Device7Ports {
  Device7Port port[port_hob::kDevice7Ports];
  UINT8 table_valid;  // 1 once the table has been filled
};

}  // namespace hotplug
