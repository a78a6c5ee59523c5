#include "hotplug/state.h"

namespace hotplug {

constinit State state = {};

}  // namespace hotplug
