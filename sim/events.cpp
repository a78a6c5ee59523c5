/*
 * Keeps event records and runs their notify functions by task priority. Signalling marks records
 * and puts those with a signal notification on the pending list; dispatch then drains that list as
 * far as the current TPL allows, and restore_tpl drains what a raised TPL held back. Closed
 * records stay in events_, so the raw pointers used as handles and in the pending list never
 * dangle while the Events object lives.
 */
#include "sim/events.h"

#include <algorithm>

namespace sim {

EFI_STATUS Events::create(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void* context, const EFI_GUID* group,
                          EFI_EVENT* out) {
  if (out == nullptr) return EFI_INVALID_PARAMETER;
  const bool notifies = (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  // A notification runs only above the caller's TPL and below TPL_HIGH_LEVEL, so
  // TPL_APPLICATION and TPL_HIGH_LEVEL notifications would never run: refused.
  if (notifies && (notify == nullptr || (tpl != TPL_CALLBACK && tpl != TPL_NOTIFY))) return EFI_INVALID_PARAMETER;
  if ((type & EVT_NOTIFY_SIGNAL) && (type & EVT_NOTIFY_WAIT)) return EFI_INVALID_PARAMETER;
  auto e = std::make_unique<Event>();
  e->type = type;
  e->tpl = tpl;
  e->notify = notify;
  e->context = context;
  if (group != nullptr) e->group = *group;
  *out = e.get();
  // The handle is the record's address, taken before this move empties e; it stays fixed when the
  // vector grows.
  events_.push_back(std::move(e));
  return EFI_SUCCESS;
}

Event* Events::find(EFI_EVENT event) {
  for (auto& e : events_)
    if (e.get() == event) return e.get();
  return nullptr;
}

size_t Events::open_count() const {
  return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [](const auto& e) { return !e->closed; }));
}

void Events::queue(Event* e) {
  e->signaled = true;
  if ((e->type & EVT_NOTIFY_SIGNAL) == 0 || e->queued) return;
  e->queued = true;
  pending_.push_back(e);
}

EFI_STATUS Events::signal(EFI_EVENT event) {
  Event* e = find(event);
  if (e == nullptr || e->closed) return EFI_INVALID_PARAMETER;
  if (e->group.has_value()) {
    const EFI_GUID group = *e->group;
    for (auto& other : events_)
      if (!other->closed && other->group.has_value() && guid_equal(*other->group, group)) queue(other.get());
  } else {
    queue(e);
  }
  // Runs only once the whole group is queued. Inside the loop, a TPL_CALLBACK member could run
  // before a later TPL_NOTIFY one, and a notify function that creates an event could invalidate
  // the iteration.
  dispatch();
  return EFI_SUCCESS;
}

void Events::signal_group(const EFI_GUID& group) {
  for (auto& e : events_)
    if (!e->closed && e->group.has_value() && guid_equal(*e->group, group)) queue(e.get());
  dispatch();
}

EFI_STATUS Events::close(EFI_EVENT event) {
  Event* e = find(event);
  if (e == nullptr || e->closed) return EFI_INVALID_PARAMETER;
  e->closed = true;
  e->queued = false;
  pending_.erase(std::remove(pending_.begin(), pending_.end(), e), pending_.end());
  return EFI_SUCCESS;
}

EFI_STATUS Events::check(EFI_EVENT event) {
  Event* e = find(event);
  if (e == nullptr || e->closed) return EFI_INVALID_PARAMETER;
  if (e->type & EVT_NOTIFY_SIGNAL) return EFI_INVALID_PARAMETER;
  if (!e->signaled) return EFI_NOT_READY;
  e->signaled = false;
  return EFI_SUCCESS;
}

EFI_TPL Events::raise_tpl(EFI_TPL tpl) {
  EFI_TPL old = tpl_;
  if (tpl > tpl_) tpl_ = tpl;
  return old;
}

void Events::restore_tpl(EFI_TPL tpl) {
  tpl_ = tpl;
  dispatch();
}

// Runs queued notifications above the current TPL, highest level first and in
// signal order within a level. A notification that signals further events
// re-enters here; the levels keep the order right.
void Events::dispatch() {
  for (;;) {
    auto best = pending_.end();
    // The strict comparison keeps the earliest entry of a level. With callback A, notify B and
    // notify C pending at TPL_APPLICATION, the order is B, C, A.
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
      if ((*it)->tpl > tpl_ && (best == pending_.end() || (*it)->tpl > (*best)->tpl)) best = it;
    if (best == pending_.end()) return;
    Event* e = *best;
    pending_.erase(best);
    // Cleared before the call, so a notify function that signals its own event is queued again.
    e->queued = false;
    e->signaled = false;
    const EFI_TPL saved = tpl_;
    tpl_ = e->tpl;
    ++e->notify_count;
    e->notify(e, e->context);
    tpl_ = saved;
  }
}

}  // namespace sim
