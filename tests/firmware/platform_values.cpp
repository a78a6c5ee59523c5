#include "tests/firmware/platform_values.h"

#include "common/uefi/setup_variables.h"
#include "tests/firmware/app.h"

namespace fwtest::values {

void fill_pch_setup(UINT8* pch) {
  zero(pch, kPchSetupSize);
  pch[setup_var::kPchHotPlug + 0] = 1;
  for (UINTN n = 0; n < setup_var::kPchPorts; ++n) {
    pch[setup_var::kPchBusCount + n] = static_cast<UINT8>(n + 2);
    pch[setup_var::kPchMemorySize + 2 * n] = static_cast<UINT8>(16 + n);
    pch[setup_var::kPchIoSize + n] = static_cast<UINT8>(4 + n);
  }
}

void fill_sa_setup(UINT8* sa) {
  zero(sa, kSaSetupSize);
  for (UINTN f = 0; f < setup_var::kSaPorts; ++f) {
    sa[setup_var::kSaBusCount + f] = static_cast<UINT8>(3 + f);
    sa[setup_var::kSaMemorySize + 2 * f] = static_cast<UINT8>(32 + f);
    sa[setup_var::kSaIoSize + f] = 8;
  }
}

}  // namespace fwtest::values
