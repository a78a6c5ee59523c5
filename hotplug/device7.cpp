#include "hotplug/device7.h"

#include "common/efi/byte_view.h"
#include "common/hob.h"
#include "common/uefi/port_hobs.h"
#include "hotplug/state.h"

namespace hotplug {
namespace {

constexpr UINT8 kDevice7 = 7;

// The device-7 port HOB's data; fields beyond it read as 0.
[[nodiscard]] bool find_port_hob(efi::ByteView* hob) {
  UINTN size = 0;
  const UINT8* data = hob::find_guid_data(port_hob::kDevice7PortGuid, &size);
  *hob = efi::ByteView(data, size);
  return data != nullptr;
}

UINT8 hob_function(const efi::ByteView& hob, unsigned k) {
  // Three bits a port: 0x688 names functions 0, 1, 2 and 3 for ports 0 to 3.
  return static_cast<UINT8>((hob.u32_or_zero(port_hob::kDevice7Functions) >> (3 * k)) & 7);
}

}  // namespace

void load_device7_ports() {
  efi::ByteView hob;
  if (!find_port_hob(&hob) || (hob.u8_or_zero(port_hob::kDevice7Flags) & port_hob::kDevice7Valid) == 0) return;
  for (unsigned k = 0; k < port_hob::kDevice7Ports; ++k) {
    state.device7.port[k] = Device7Port{0, kDevice7, hob_function(hob, k),
                                        static_cast<UINT8>(hob.u8_or_zero(port_hob::kDevice7Enables + k) != 0 ? 1 : 0)};
  }
  state.device7.table_valid = 1;
}

bool device7_hob_function(unsigned k, bool need_enable, UINT8* function) {
  efi::ByteView hob;
  if (!find_port_hob(&hob)) return false;
  if (need_enable && hob.u8_or_zero(port_hob::kDevice7Enables + k) == 0) return false;
  *function = hob_function(hob, k);
  return true;
}

EFI_STATUS device7_port_index(UINT8 bus, UINT8 device, UINT8 function, UINT8* index) {
  if (bus != 0 || device != kDevice7) return EFI_UNSUPPORTED;
  for (unsigned k = 0; k < port_hob::kDevice7Ports; ++k) {
    bool match = false;
    if (state.device7.table_valid == 1) {
      match = state.device7.port[k].function == function && state.device7.port[k].enabled == 1;
    } else {
      UINT8 named = 0;
      // Without the table a port matches on its function alone, whatever its enable. The lowest
      // matching index wins.
      match = device7_hob_function(k, false, &named) && named == function;
    }
    if (match) {
      *index = static_cast<UINT8>(k);
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

}  // namespace hotplug
