#include "security/protocol_notify.h"

#include "common/platform.h"

namespace security {

// The statuses of the three calls are not looked at.
EFI_EVENT notify_on_protocol(const EFI_GUID& protocol, EFI_EVENT_NOTIFY notify, void** registration) {
  EFI_EVENT event = nullptr;
  platform::bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, nullptr, &event);
  platform::bs()->RegisterProtocolNotify(&protocol, event, registration);
  platform::bs()->SignalEvent(event);
  return event;
}

}  // namespace security
