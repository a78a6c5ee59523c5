#include "hotplug/device7.h"

#include "common/bytes.h"
#include "common/hob.h"
#include "common/uefi/port_hobs.h"
#include "hotplug/state.h"

namespace hotplug {
namespace {

constexpr UINT8 kDevice7 = 7;

struct PortHob {
  const UINT8* data;
  UINTN size;
};

bool find_port_hob(PortHob* hob) {
  hob->size = 0;
  hob->data = hob::find_guid_data(port_hob::kDevice7PortGuid, &hob->size);
  return hob->data != nullptr;
}

// Fields outside the HOB's data read as 0.
UINT8 hob_u8(const PortHob& hob, UINTN offset) {
  UINT8 value = 0;
  bytes::read_u8(hob.data, hob.size, offset, &value);
  return value;
}

UINT8 hob_function(const PortHob& hob, unsigned k) {
  UINT32 functions = 0;
  bytes::read_u32(hob.data, hob.size, port_hob::kDevice7Functions, &functions);
  return static_cast<UINT8>((functions >> (3 * k)) & 7);
}

}  // namespace

void load_device7_ports() {
  PortHob hob;
  if (!find_port_hob(&hob) || (hob_u8(hob, port_hob::kDevice7Flags) & port_hob::kDevice7Valid) == 0) return;
  for (unsigned k = 0; k < port_hob::kDevice7Ports; ++k) {
    state.device7[k] = Device7Port{0, kDevice7, hob_function(hob, k),
                                   static_cast<UINT8>(hob_u8(hob, port_hob::kDevice7Enables + k) != 0 ? 1 : 0)};
  }
  state.device7_valid = 1;
}

bool device7_hob_function(unsigned k, bool need_enable, UINT8* function) {
  PortHob hob;
  if (!find_port_hob(&hob)) return false;
  if (need_enable && hob_u8(hob, port_hob::kDevice7Enables + k) == 0) return false;
  *function = hob_function(hob, k);
  return true;
}

EFI_STATUS device7_port_index(UINT8 bus, UINT8 device, UINT8 function, UINT8* index) {
  if (bus != 0 || device != kDevice7) return EFI_UNSUPPORTED;
  for (unsigned k = 0; k < port_hob::kDevice7Ports; ++k) {
    bool match = false;
    if (state.device7_valid == 1) {
      match = state.device7[k].function == function && state.device7[k].enabled == 1;
    } else {
      UINT8 named = 0;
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
