// The notify-on-protocol routine: an event at TPL_CALLBACK registered for a
// protocol's installation and signalled once at once.
#pragma once

#include "common/uefi/system_table.h"

namespace security {

EFI_EVENT notify_on_protocol(const EFI_GUID& protocol, EFI_EVENT_NOTIFY notify, void** registration);

}  // namespace security
