// Events with task priority ordering and event groups. Notifications of a signal
// run when the current TPL is below their own: every queued TPL_NOTIFY function
// before any TPL_CALLBACK one, first signalled first within a level, and a notify
// function is queued once however often its event is signalled before it runs.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/uefi/system_table.h"

namespace sim {

struct Event {
  UINT32 type = 0;
  EFI_TPL tpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  void* context = nullptr;
  std::optional<EFI_GUID> group;
  bool signaled = false;
  bool queued = false;
  bool closed = false;
  unsigned notify_count = 0;  // times the notify function has run
};

class Events {
 public:
  EFI_STATUS create(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void* context, const EFI_GUID* group,
                    EFI_EVENT* out);
  EFI_STATUS signal(EFI_EVENT event);
  EFI_STATUS close(EFI_EVENT event);
  EFI_STATUS check(EFI_EVENT event);
  // Signals every open event of the group.
  void signal_group(const EFI_GUID& group);

  EFI_TPL raise_tpl(EFI_TPL tpl);
  void restore_tpl(EFI_TPL tpl);
  EFI_TPL tpl() const { return tpl_; }

  // The event record behind a handle, or nullptr when it is not one of ours.
  Event* find(EFI_EVENT event);
  size_t open_count() const;
  const std::vector<std::unique_ptr<Event>>& all() const { return events_; }

 private:
  void queue(Event* e);
  void dispatch();
  std::vector<std::unique_ptr<Event>> events_;
  std::deque<Event*> pending_;
  EFI_TPL tpl_ = TPL_APPLICATION;
};

}  // namespace sim
