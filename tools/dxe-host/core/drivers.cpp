#include "tools/dxe-host/core/drivers.h"

#include "hotplug/entry.h"
#include "launch/entry.h"
#include "security/entry.h"

namespace dxe_host {
namespace {

constexpr DriverInfo kDrivers[] = {
    {"image-security-driver", ImageSecurityDriverEntry},
    {"hotplug-padding-driver", HotplugPaddingDriverEntry},
    {"quillon-boot-driver", QuillonBootDriverEntry},
};

}  // namespace

const DriverInfo* find_driver(const std::string& name) {
  for (const DriverInfo& d : kDrivers)
    if (name == d.name) return &d;
  return nullptr;
}

std::string driver_names() {
  std::string out;
  for (const DriverInfo& d : kDrivers) out += (out.empty() ? "" : ", ") + std::string(d.name);
  return out;
}

}  // namespace dxe_host
