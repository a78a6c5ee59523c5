// Simulated events, driven through the boot services as a driver would: TPL
// ordering, queue-once, groups, CloseEvent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/platform.h"

namespace {

constexpr EFI_GUID kGroup = {0x0A0B0C0D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kOtherGroup = {0x0A0B0C0D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 9}};

struct Events : ::testing::Test {
  sim::Platform p;
  // Initialised from `p`, which therefore has to be declared before it.
  EFI_BOOT_SERVICES* bs = p.boot_services();
  // What each notification does when it runs, by its context.
  struct Probe {
    Events* test;
    std::string name;
    // The events are signalled in list order, after the name has been recorded, so `ran` shows the
    // order in which notifications begin, not the order in which they finish.
    std::vector<EFI_EVENT> signal_inside;  // signalled from inside the notification
    EFI_EVENT close_inside = nullptr;
  };
  std::vector<std::string> ran;
  // Events keep a raw pointer to their Probe as context. Holding each one through unique_ptr keeps
  // its address fixed while the vector grows.
  std::vector<std::unique_ptr<Probe>> probes;

  static void EFIAPI notify(EFI_EVENT, void* context) {
    auto* probe = static_cast<Probe*>(context);
    probe->test->ran.push_back(probe->name);
    for (EFI_EVENT e : probe->signal_inside) probe->test->bs->SignalEvent(e);
    if (probe->close_inside != nullptr) probe->test->bs->CloseEvent(probe->close_inside);
  }

  Probe* probe(const std::string& name) {
    probes.push_back(std::make_unique<Probe>(Probe{this, name, {}}));
    return probes.back().get();
  }

  // Creates a signal-type event whose notification records `name`. Passing `out` hands back the
  // Probe, so a test can still change what the notification does after the event exists and before
  // it is signalled.
  EFI_EVENT event(const std::string& name, EFI_TPL tpl, const EFI_GUID* group = nullptr, Probe** out = nullptr) {
    Probe* pr = probe(name);
    if (out != nullptr) *out = pr;
    EFI_EVENT e = nullptr;
    const EFI_STATUS s = group == nullptr ? bs->CreateEvent(EVT_NOTIFY_SIGNAL, tpl, notify, pr, &e)
                                          : bs->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, notify, pr, group, &e);
    EXPECT_EQ(s, EFI_SUCCESS);
    return e;
  }
};

TEST_F(Events, GroupSignalRunsEveryNotifyBeforeAnyCallback) {
  event("callback-1", TPL_CALLBACK, &kGroup);
  event("notify-1", TPL_NOTIFY, &kGroup);
  EFI_EVENT third = event("callback-2", TPL_CALLBACK, &kGroup);
  event("notify-2", TPL_NOTIFY, &kGroup);
  event("other-group", TPL_NOTIFY, &kOtherGroup);
  event("no-group", TPL_NOTIFY);
  // Signalling any member signals the whole group.
  ASSERT_EQ(bs->SignalEvent(third), EFI_SUCCESS);
  // The level decides first and creation order second: both notify-level members run before either
  // callback-level one, although callback-1 was created first and callback-2 was the one
  // signalled.
  EXPECT_EQ(ran, (std::vector<std::string>{"notify-1", "notify-2", "callback-1", "callback-2"}));

  ran.clear();
  p.signal_event_group(kGroup);
  EXPECT_EQ(ran, (std::vector<std::string>{"notify-1", "notify-2", "callback-1", "callback-2"}));
}

TEST_F(Events, SignalInsideACallbackRunsNotifyAtOnceAndCallbackAfter) {
  Probe* outer = nullptr;
  EFI_EVENT outer_event = event("outer", TPL_CALLBACK, nullptr, &outer);
  // The callback-level event is signalled first on purpose, so the order seen below can only come
  // from the levels.
  outer->signal_inside = {event("later-callback", TPL_CALLBACK), event("nested-notify", TPL_NOTIFY)};
  bs->SignalEvent(outer_event);
  // The notify-level one preempts the running callback; the callback-level one waits for it to return.
  EXPECT_EQ(ran, (std::vector<std::string>{"outer", "nested-notify", "later-callback"}));
}

TEST_F(Events, QueuedOnceHoweverOftenSignalledBeforeItRuns) {
  EFI_EVENT e = event("once", TPL_CALLBACK);
  // With the level raised above TPL_CALLBACK the notification can only be queued. It runs inside
  // RestoreTPL, which is why `ran` is still empty before that call.
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  EXPECT_TRUE(ran.empty());
  bs->RestoreTPL(old);
  EXPECT_EQ(ran, std::vector<std::string>{"once"});
  // Signalled again after it ran: it runs again.
  bs->SignalEvent(e);
  EXPECT_EQ(ran.size(), 2u);
}

TEST_F(Events, ANotificationThatSignalsItselfRunsAgainAfterItReturns) {
  // Signals itself on its first run only.
  struct Twice {
    static void EFIAPI notify(EFI_EVENT event, void* context) {
      auto* count = static_cast<int*>(context);
      // Without this condition each run would signal the event again and the sequence would never
      // end. The first run makes the count 1 and signals, and the second makes it 2 and stops.
      if (++*count == 1) {
        sim::current().boot_services()->SignalEvent(event);
      }
    }
  };
  int count = 0;
  EFI_EVENT twice = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Twice::notify, &count, &twice), EFI_SUCCESS);
  bs->SignalEvent(twice);
  EXPECT_EQ(count, 2);
}

TEST_F(Events, WithinALevelFirstSignalledRunsFirst) {
  EFI_EVENT a = event("a", TPL_CALLBACK);
  EFI_EVENT b = event("b", TPL_CALLBACK);
  EFI_EVENT c = event("c", TPL_CALLBACK);
  const EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(c);
  bs->SignalEvent(a);
  bs->SignalEvent(b);
  // c is still pending from its first signal, so this one neither adds a second run nor moves c
  // behind a and b.
  bs->SignalEvent(c);
  bs->RestoreTPL(old);
  EXPECT_EQ(ran, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(Events, CloseEventDropsAPendingNotification) {
  Probe* first = nullptr;
  event("first", TPL_NOTIFY, &kGroup, &first);
  EFI_EVENT second = event("second", TPL_CALLBACK, &kGroup);
  // One group signal queues both events. The notify-level one runs first and closes the other
  // while that one is still waiting for its turn.
  first->close_inside = second;
  p.signal_event_group(kGroup);
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
  // A closed event is no longer a valid handle, so both signalling it and closing it a second time
  // are refused.
  EXPECT_EQ(bs->SignalEvent(second), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CloseEvent(second), EFI_INVALID_PARAMETER);
  // Only "first" is still open.
  EXPECT_EQ(p.events.open_count(), 1u);
}

TEST_F(Events, ClosedGroupMemberIsNotSignalled) {
  EFI_EVENT a = event("a", TPL_CALLBACK, &kGroup);
  event("b", TPL_CALLBACK, &kGroup);
  // Closing takes the event out of its group as well, so the later group signal reaches only b.
  ASSERT_EQ(bs->CloseEvent(a), EFI_SUCCESS);
  p.signal_event_group(kGroup);
  EXPECT_EQ(ran, std::vector<std::string>{"b"});
}

TEST_F(Events, CreateRefusesWhatCouldNeverRun) {
  EFI_EVENT e = nullptr;
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, nullptr, nullptr, &e), EFI_INVALID_PARAMETER);
  // Neither TPL_APPLICATION nor TPL_HIGH_LEVEL is accepted as a notification level. The other
  // refusals are a missing function, signal and wait types combined, and no place to return the
  // event.
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_APPLICATION, notify, nullptr, &e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, notify, nullptr, &e), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, notify, nullptr, &e),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // An event without notification is fine, and CheckEvent reports its signal once.
  ASSERT_EQ(bs->CreateEvent(0, 0, nullptr, nullptr, &e), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(e), EFI_NOT_READY);
  bs->SignalEvent(e);
  // A successful check also clears the signalled state, so the next check reports not ready again.
  EXPECT_EQ(bs->CheckEvent(e), EFI_SUCCESS);
  EXPECT_EQ(bs->CheckEvent(e), EFI_NOT_READY);
}

TEST_F(Events, CallsAreRecorded) {
  EFI_EVENT e = event("x", TPL_CALLBACK, &kGroup);
  bs->SignalEvent(e);
  bs->CloseEvent(e);
  EXPECT_EQ(p.calls.count("CreateEventEx"), 1u);
  EXPECT_EQ(p.calls.count("SignalEvent"), 1u);
  EXPECT_EQ(p.calls.count("CloseEvent"), 1u);
  // A failing signal is recorded with its status.
  bs->SignalEvent(e);
  // The event was closed above, so this signal fails. It comes after the counts are checked
  // because it adds one more SignalEvent record.
  EXPECT_EQ(p.calls.entries.back().status, EFI_INVALID_PARAMETER);
}

}  // namespace
