/*
 * Fills the shared state before anything can use it: the cache and survey are cleared and the root
 * list built first, and the protocol is installed last, so a failed list leaves it uninstalled.
 */
#include "hotplug/driver.h"

#include "common/hob.h"
#include "common/mem.h"
#include "common/uefi/port_hobs.h"
#include "hotplug/device7.h"
#include "hotplug/protocol.h"
#include "hotplug/root_list.h"
#include "hotplug/state.h"

namespace hotplug {

void start_up() { load_device7_ports(); }

EFI_STATUS driver_entry() {
  state.roots.listing_hob_size = 0;
  state.roots.listing_hob = hob::find_guid_data(port_hob::kDevice7ListingGuid, &state.roots.listing_hob_size);
  mem::zero(&state.cache, sizeof state.cache);
  mem::zero(&state.survey, sizeof state.survey);
  if (EFI_ERROR(build_root_hpc_list())) return EFI_OUT_OF_RESOURCES;
  return install_protocol();
}

}  // namespace hotplug
