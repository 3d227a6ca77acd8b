// Events, timers and task priority levels on the virtual clock: timer
// notifications arrive during Stall only when the TPL allows, pending ones run
// highest TPL first when the level drops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FirmwareTestSupport.h"

namespace {

using ::testing::ElementsAre;

// SetTimer counts in these units while Stall and NowUs count microseconds, so one kOneSecond timer
// is due after Stall(1000000).
constexpr UINT64 kOneSecond = 10 * 1000 * 1000;  // in 100 ns units

// A notification context that records each run with the TPL and time seen.
struct Probe {
  // Must be set before the event can fire, because RecordNotify uses it without a check. A null
  // log is allowed and only skips the text entry.
  sim::Firmware* fw = nullptr;
  std::string name;
  std::vector<std::string>* log = nullptr;
  int runs = 0;
  EFI_TPL tplSeen = 0;
  uint64_t timeSeen = 0;
  bool closeSelf = false;
  // The run counter is already 1 in the first notification, so -1 never matches and means that the
  // event does not signal itself.
  int signalSelfAfter = -1;  // wait events: signal on this run
};

// Shared notification function for the tests. It counts the run before comparing, so
// signalSelfAfter = 3 acts in the third run. Closing comes last because the event handle is no
// longer valid after it.
VOID EFIAPI RecordNotify(EFI_EVENT event, VOID* context) {
  auto* probe = static_cast<Probe*>(context);
  probe->runs++;
  probe->tplSeen = probe->fw->CurrentTpl();
  probe->timeSeen = probe->fw->NowUs();
  if (probe->log != nullptr) {
    // The entry is the name and the numeric level, such as low@8 for TPL_CALLBACK or high@16 for
    // TPL_NOTIFY.
    probe->log->push_back(probe->name + "@" + std::to_string(probe->tplSeen));
  }
  if (probe->runs == probe->signalSelfAfter) {
    probe->fw->BootServices()->SignalEvent(event);
  }
  if (probe->closeSelf) {
    probe->fw->BootServices()->CloseEvent(event);
  }
}

class Events : public ::testing::Test {
 protected:
  // Fills in the probe and creates an event that has the probe's address as its context. The probe
  // must therefore stay alive for as long as the event can fire.
  EFI_EVENT Create(UINT32 type, EFI_TPL tpl, Probe& probe, const std::string& name) {
    probe.fw = &fw;
    probe.name = name;
    probe.log = &log;
    EFI_EVENT event = nullptr;
    // EXPECT is used because a gtest ASSERT returns without a value and would not compile in a
    // function that returns an event.
    EXPECT_EQ(bs()->CreateEvent(type, tpl, RecordNotify, &probe, &event), EFI_SUCCESS);
    return event;
  }
  EFI_BOOT_SERVICES* bs() { return fw.BootServices(); }

  sim::Firmware fw;
  std::vector<std::string> log;
};

TEST_F(Events, PeriodicTimerFiresDuringStallOnlyWhenTheTplAllows) {
  Probe poll;
  EFI_EVENT timer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, poll, "poll");
  ASSERT_EQ(bs()->SetTimer(timer, TimerPeriodic, kOneSecond), EFI_SUCCESS);

  // 2.5 s contain the ticks at 1 s and 2 s, so the last run sees the clock at 2000000 and not at
  // the end of the stall.
  bs()->Stall(2500000);
  EXPECT_EQ(poll.runs, 2);
  EXPECT_EQ(poll.tplSeen, TPL_CALLBACK);
  EXPECT_EQ(poll.timeSeen, 2000000u);

  // Held off while the level is at or above the notification's TPL; the
  // ticks missed meanwhile come as one notification when the level drops.
  EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  // The clock goes from 2.5 s to 5.5 s and passes the ticks at 3, 4 and 5 s. They merge into one
  // pending notification, which runs at 5.5 s when the level is restored.
  bs()->Stall(3000000);
  EXPECT_EQ(poll.runs, 2);
  bs()->RestoreTPL(old);
  EXPECT_EQ(poll.runs, 3);
  EXPECT_EQ(poll.timeSeen, 5500000u);

  // Moves to 6.1 s, past the tick at 6 s. Had the period restarted with the late run at 5.5 s, the
  // next tick would be at 6.5 s and nothing would run here.
  bs()->Stall(600000);
  EXPECT_EQ(poll.runs, 4) << "the period goes on from the original schedule (6 s)";
  EXPECT_EQ(bs()->SetTimer(timer, TimerCancel, 0), EFI_SUCCESS);
  bs()->Stall(5000000);
  EXPECT_EQ(poll.runs, 4);
  EXPECT_TRUE(fw.CallerErrors().empty());
}

// Both timers fall due at 1 s while the level is TPL_CALLBACK. A notification runs only if its TPL
// is above the current level, so high gets through during the stall and low waits for the restore.
TEST_F(Events, HigherTplTimersInterruptACallbackButSameLevelOnesWait) {
  Probe low;
  Probe high;
  EFI_EVENT lowTimer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, low, "low");
  EFI_EVENT highTimer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, high, "high");
  bs()->SetTimer(lowTimer, TimerRelative, kOneSecond);
  bs()->SetTimer(highTimer, TimerRelative, kOneSecond);

  EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  bs()->Stall(1500000);
  EXPECT_THAT(log, ElementsAre("high@16"));
  bs()->RestoreTPL(old);
  EXPECT_THAT(log, ElementsAre("high@16", "low@8"));
}

// Within one TPL the order of signalling counts, so first comes before second, while urgent
// overtakes both although it was signalled last.
TEST_F(Events, PendingNotificationsRunHighestTplFirstWhenTheLevelDrops) {
  Probe first;
  Probe second;
  Probe urgent;
  EFI_EVENT a = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, first, "first");
  EFI_EVENT b = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, second, "second");
  EFI_EVENT c = Create(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, urgent, "urgent");

  EFI_TPL old = bs()->RaiseTPL(TPL_HIGH_LEVEL);
  bs()->SignalEvent(a);
  bs()->SignalEvent(b);
  bs()->SignalEvent(c);
  bs()->SignalEvent(a);  // still pending: no second notification
  EXPECT_TRUE(log.empty());
  bs()->RestoreTPL(old);
  EXPECT_THAT(log, ElementsAre("urgent@16", "first@8", "second@8"));
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);

  bs()->SignalEvent(a);  // at TPL_APPLICATION it runs at once
  EXPECT_EQ(first.runs, 2);
}

// Raising to a lower level and restoring to a higher one are both refused. Each leaves the level
// alone and adds a caller error.
TEST_F(Events, TplMisuseIsReportedAndLeavesTheLevel) {
  std::vector<EFI_TPL> levels;
  // The observer hears of actual changes only, so the two refused calls do not show up in levels.
  // Registering it also keeps this test off the quick path.
  fw.AddTplObserver([&levels](EFI_TPL tpl) { levels.push_back(tpl); });
  EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(old, TPL_APPLICATION);

  // A refused raise returns the current level, not the one asked for.
  EXPECT_EQ(bs()->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);
  EXPECT_EQ(fw.CurrentTpl(), TPL_NOTIFY);
  bs()->RestoreTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(fw.CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(fw.CallerErrors().size(), 2u);
  EXPECT_EQ(fw.CheckInvariants().size(), 1u) << "a TPL left raised";

  bs()->RestoreTPL(old);
  EXPECT_TRUE(fw.CheckInvariants().empty());
  EXPECT_THAT(levels, ElementsAre(TPL_NOTIFY, TPL_APPLICATION));
}

// Without events or observers the table takes its quick path; the rules are
// the same, and the first event created brings the full service back.
TEST_F(Events, QuickTplPathKeepsTheRules) {
  // No event and no observer exists yet, which is the condition for the quick path.
  EXPECT_EQ(bs()->RaiseTPL(TPL_NOTIFY), TPL_APPLICATION);
  EXPECT_EQ(fw.CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(bs()->RaiseTPL(TPL_CALLBACK), TPL_NOTIFY) << "a lower level is refused";
  bs()->RestoreTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(fw.CurrentTpl(), TPL_NOTIFY);
  EXPECT_EQ(fw.CallerErrors().size(), 2u);
  // A level above TPL_HIGH_LEVEL is refused like a lower one: the current level comes back and a
  // third error is recorded.
  EXPECT_EQ(bs()->RaiseTPL(TPL_HIGH_LEVEL + 1), TPL_NOTIFY);
  EXPECT_EQ(fw.CallerErrors().size(), 3u);
  bs()->RestoreTPL(TPL_APPLICATION);
  EXPECT_EQ(fw.CurrentTpl(), TPL_APPLICATION);

  Probe probe;
  EFI_EVENT event = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, probe, "signal");
  EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  bs()->SignalEvent(event);
  EXPECT_EQ(probe.runs, 0);
  bs()->RestoreTPL(old);
  EXPECT_EQ(probe.runs, 1) << "a pending notification runs when the level drops";
  EXPECT_EQ(probe.tplSeen, TPL_CALLBACK);
  bs()->CloseEvent(event);
}

TEST_F(Events, TimersFireAtTheTimerTick) {
  Probe probe;
  EFI_EVENT timer = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, probe, "t");
  bs()->SetTimer(timer, TimerRelative, 10);  // 1 us
  // Timers are looked at only on the tick, 10 ms by default. A timer due after 1 us is still
  // waiting at 9999 us and fires at 10000 us.
  bs()->Stall(9999);
  EXPECT_EQ(probe.runs, 0) << "the next tick is at 10 ms";
  bs()->Stall(1);
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.timeSeen, 10000u);

  bs()->SetTimer(timer, TimerRelative, 0);
  EXPECT_EQ(probe.runs, 2) << "due now: signalled by SetTimer itself";

  // With a tick of 1 us the timer below, 35 units or 3.5 us, is due between two ticks and fires at
  // the later one, 4 us on: 10000 + 4 = 10004.
  fw.SetTimerTick(1);
  bs()->SetTimer(timer, TimerRelative, 35);
  bs()->Stall(3);
  EXPECT_EQ(probe.runs, 2);
  bs()->Stall(1);
  EXPECT_EQ(probe.runs, 3);
  EXPECT_EQ(fw.NowUs(), 10004u);

  Probe plain;
  EFI_EVENT notTimer = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, plain, "plain");
  // The event was created without EVT_TIMER, so it cannot take a timer.
  EXPECT_EQ(bs()->SetTimer(notTimer, TimerRelative, 1), EFI_INVALID_PARAMETER);
  // The delay types end at TimerRelative, which is 2, so 3 is out of range.
  EXPECT_EQ(bs()->SetTimer(timer, static_cast<EFI_TIMER_DELAY>(3), 1), EFI_INVALID_PARAMETER);
}

TEST_F(Events, StallObserversSeeEveryStallBeforeTheClockMoves) {
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  // Each pair holds the requested time and the clock as the observer finds it. The first stall
  // shows 0 and the second 250, so the observer runs before the clock moves.
  fw.AddStallObserver([&](uint64_t us) { seen.emplace_back(us, fw.NowUs()); });
  bs()->Stall(250);
  bs()->Stall(0);
  // Moves the clock without counting as a stall, so no third pair appears, yet the time ends at
  // 250 + 1000 = 1250.
  fw.AdvanceUs(1000);
  EXPECT_THAT(seen, ElementsAre(std::pair<uint64_t, uint64_t>{250, 0}, std::pair<uint64_t, uint64_t>{0, 250}));
  EXPECT_EQ(fw.NowUs(), 1250u);
}

// Waiting moves the virtual clock straight to the next timer that is due. With no timer set at all
// the wait could never end, so it returns EFI_NOT_READY and records a caller error.
TEST_F(Events, WaitForEventIdlesToTheNextTimer) {
  EFI_EVENT never = nullptr;
  EFI_EVENT soon = nullptr;
  ASSERT_EQ(bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &never), EFI_SUCCESS);
  ASSERT_EQ(bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &soon), EFI_SUCCESS);
  bs()->SetTimer(soon, TimerRelative, 5 * kOneSecond);
  EFI_EVENT both[] = {never, soon};
  // Starts at a value that is no valid index here, so the check shows that WaitForEvent wrote it.
  UINTN index = 9;

  EXPECT_EQ(bs()->WaitForEvent(2, both, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(fw.NowUs(), 5000000u);
  EXPECT_EQ(bs()->CheckEvent(soon), EFI_NOT_READY) << "waiting consumed the signal";

  EXPECT_EQ(bs()->WaitForEvent(1, &never, &index), EFI_NOT_READY) << "nothing can ever signal it";
  EXPECT_EQ(fw.CallerErrors().size(), 1u);

  // Waiting is allowed at TPL_APPLICATION only, so one level higher is already refused.
  EFI_TPL old = bs()->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(bs()->WaitForEvent(1, &soon, &index), EFI_UNSUPPORTED);
  bs()->RestoreTPL(old);

  Probe probe;
  EFI_EVENT signalType = Create(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, probe, "s");
  // An EVT_NOTIFY_SIGNAL event cannot be waited for, and index reports the position of the
  // offending entry, here 1.
  EFI_EVENT mixed[] = {never, signalType};
  EXPECT_EQ(bs()->WaitForEvent(2, mixed, &index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(index, 1u);
}

// Checking an unsignalled wait event runs its notification, which may signal the event. The probe
// does so in its third run, so two checks fail and the third succeeds.
TEST_F(Events, WaitEventsAreSignalledByTheirOwnNotification) {
  Probe probe;
  probe.signalSelfAfter = 3;
  EFI_EVENT event = Create(EVT_NOTIFY_WAIT, TPL_NOTIFY, probe, "wait");
  EXPECT_EQ(bs()->CheckEvent(event), EFI_NOT_READY);
  EXPECT_EQ(bs()->CheckEvent(event), EFI_NOT_READY);
  EXPECT_EQ(bs()->CheckEvent(event), EFI_SUCCESS);
  EXPECT_EQ(probe.runs, 3);
  EXPECT_EQ(bs()->CheckEvent(event), EFI_NOT_READY) << "CheckEvent cleared the signal";

  EFI_EVENT plain = nullptr;
  // An event of type 0 has no notification at all and is signalled purely by SignalEvent. A
  // successful check clears it as well.
  bs()->CreateEvent(0, 0, nullptr, nullptr, &plain);
  bs()->SignalEvent(plain);
  EXPECT_EQ(bs()->CheckEvent(plain), EFI_SUCCESS);
  EXPECT_EQ(bs()->CheckEvent(plain), EFI_NOT_READY);
}

// A notification needs a function and a TPL above TPL_APPLICATION and below TPL_HIGH_LEVEL. Rows
// without a notify type pass with TPL 0 and no function, and asking for both notify types at once
// is refused.
TEST_F(Events, CreateEventChecksTypeTplAndFunction) {
  struct Case {
    UINT32 type;
    EFI_TPL tpl;
    bool withFunction;
    EFI_STATUS expected;
  } cases[] = {
      {EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, EFI_SUCCESS},
      {EVT_TIMER | EVT_NOTIFY_WAIT, TPL_NOTIFY, true, EFI_SUCCESS},
      {EVT_TIMER, 0, false, EFI_SUCCESS},
      {0, 0, false, EFI_SUCCESS},
      {EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, EFI_INVALID_PARAMETER},
      {EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, EFI_INVALID_PARAMETER},
      {0x00000400, TPL_CALLBACK, true, EFI_INVALID_PARAMETER},
  };
  Probe probe;
  probe.fw = &fw;
  for (const Case& c : cases) {
    EFI_EVENT event = nullptr;
    EXPECT_EQ(bs()->CreateEvent(c.type, c.tpl, c.withFunction ? RecordNotify : nullptr, &probe, &event), c.expected)
        << "type " << std::hex << c.type << " tpl " << c.tpl;
  }
  // There must be a place to return the event, even when the other arguments are valid.
  EXPECT_EQ(bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(Events, ClosingAnEventDropsItsPendingNotificationAndTimer) {
  Probe pending;
  Probe selfClosing;
  selfClosing.closeSelf = true;
  EFI_EVENT a = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, pending, "pending");
  EFI_EVENT b = Create(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, selfClosing, "self");
  bs()->SetTimer(a, TimerPeriodic, kOneSecond);
  bs()->SetTimer(b, TimerPeriodic, kOneSecond);
  EXPECT_EQ(fw.OpenEvents(), 2u);

  // At TPL_NOTIFY both timers fire at 1 s but their notifications stay pending, so event a can be
  // closed between the tick and its run.
  EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  bs()->Stall(1000000);
  EXPECT_EQ(bs()->CloseEvent(a), EFI_SUCCESS);
  bs()->RestoreTPL(old);
  // Three more periods pass. A timer that outlived its event would raise one of the run counts
  // checked below.
  bs()->Stall(3000000);

  EXPECT_EQ(pending.runs, 0);
  EXPECT_EQ(selfClosing.runs, 1) << "closed itself in its first run";
  EXPECT_EQ(fw.OpenEvents(), 0u);
  // A closed event is no longer recognised, whether the test closed it or its own notification
  // did.
  EXPECT_EQ(bs()->CloseEvent(a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->SignalEvent(b), EFI_INVALID_PARAMETER);
}

TEST_F(Events, SignallingOneMemberOfAGroupNotifiesTheWholeGroup) {
  static constexpr EFI_GUID kGroup = {0x44440000, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  static constexpr EFI_GUID kOtherGroup = {0x55550000, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  Probe p1;
  Probe p2;
  Probe p3;
  EFI_EVENT e1 = nullptr;
  EFI_EVENT e2 = nullptr;
  EFI_EVENT e3 = nullptr;
  // These probes get neither name nor log, since the run counts are enough for this test.
  for (Probe* p : {&p1, &p2, &p3}) {
    p->fw = &fw;
  }
  bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &p1, &kGroup, &e1);
  bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &p2, &kGroup, &e2);
  bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RecordNotify, &p3, &kOtherGroup, &e3);

  // Signals the second member, so the run of p1 can only come from the shared group GUID, and p3
  // in the other group stays at 0.
  bs()->SignalEvent(e2);

  EXPECT_EQ(p1.runs, 1);
  EXPECT_EQ(p2.runs, 1);
  EXPECT_EQ(p3.runs, 0);
  EFI_EVENT refused = nullptr;
  // The exit-boot-services type already stands for a group of its own, so CreateEventEx refuses it
  // together with a group GUID.
  EXPECT_EQ(bs()->CreateEventEx(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, RecordNotify, &p1, &kGroup, &refused),
            EFI_INVALID_PARAMETER);
}

}  // namespace
