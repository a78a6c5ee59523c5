// Files the user names are read whole with a bound (sim/input_file.h), the same
// reader the simulated variable store uses for efivarfs folders.
#pragma once

#include "sim/input_file.h"

namespace dxe_host {

using sim::FileRead;
using sim::read_input_file;

}  // namespace dxe_host
