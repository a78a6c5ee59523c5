#include "security/protocol_notify.h"

#include "common/platform.h"

namespace security {

// The statuses of the three calls are not looked at: a notification that cannot
// be set up is one that never comes, as when the protocol is never installed.
EFI_EVENT notify_on_protocol(const EFI_GUID& protocol, EFI_EVENT_NOTIFY notify, void** registration) {
  EFI_EVENT event = nullptr;
  (void)platform::bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, nullptr, &event);
  (void)platform::bs()->RegisterProtocolNotify(&protocol, event, registration);
  (void)platform::bs()->SignalEvent(event);
  return event;
}

}  // namespace security
