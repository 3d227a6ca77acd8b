// Task priority levels, events, timers and the virtual clock.
#include <algorithm>
#include <limits>
#include <string>

#include "sim/firmware/Firmware.h"
#include "sim/firmware/FirmwareInternal.h"

namespace sim {
namespace {

using detail::kTokenStride;
using detail::SameGuid;

constexpr uintptr_t kEventTokenBase = 0x7E5B00000000ULL;

// Signal groups of the two special event types.
constexpr EFI_GUID kExitBootServicesGroup = {
    0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
constexpr EFI_GUID kVirtualAddressChangeGroup = {
    0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};

// A wait longer than this in virtual time is a hang, not a test.
constexpr uint64_t kMaxWaitForEvent = 3600ULL * 10 * 1000 * 1000;

std::string TplText(EFI_TPL tpl) {
  switch (tpl) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    default: return "TPL " + std::to_string(tpl);
  }
}

bool IsValidEventType(UINT32 type) {
  switch (type) {
    case 0:
    case EVT_TIMER:
    case EVT_TIMER | EVT_NOTIFY_SIGNAL:
    case EVT_TIMER | EVT_NOTIFY_WAIT:
    case EVT_NOTIFY_SIGNAL:
    case EVT_NOTIFY_WAIT:
    case EVT_SIGNAL_EXIT_BOOT_SERVICES:
    case EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE: return true;
    default: return false;
  }
}

// Testing a against max - b keeps the test itself from wrapping. A time too far away sticks at the
// largest value; a wrapped sum would lie in the past and fire at once.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Microseconds in the clock's 100 ns units.
uint64_t ClockUnitsOf(uint64_t microseconds) {
  return microseconds > std::numeric_limits<uint64_t>::max() / 10 ? std::numeric_limits<uint64_t>::max()
                                                                  : microseconds * 10;
}

}  // namespace

EFI_EVENT Firmware::EventToken(uint64_t id) { return reinterpret_cast<EFI_EVENT>(kEventTokenBase + id * kTokenStride); }

// Undoes EventToken: takes off the base and divides by the stride. The result 0 means no such
// event, which covers null, a value between two tokens and an event already closed; ids start at
// 1.
uint64_t Firmware::EventIdOf(EFI_EVENT event) const {
  auto value = reinterpret_cast<uintptr_t>(event);
  if (value <= kEventTokenBase || (value - kEventTokenBase) % kTokenStride != 0) {
    return 0;
  }
  uint64_t id = (value - kEventTokenBase) / kTokenStride;
  return events_.count(id) != 0 ? id : 0;
}

// ---- TPL ------------------------------------------------------------------

void Firmware::CheckTplAtMost(EFI_TPL limit, const char* service) {
  if (tpl_ > limit) {
    CallerError(std::string(service) + " called at " + TplText(tpl_) + "; it is allowed up to " + TplText(limit));
  }
}

void Firmware::SetTpl(EFI_TPL tpl) {
  if (tpl_ == tpl) {
    return;
  }
  tpl_ = tpl;
  for (const auto& observer : tplObservers_) {
    observer(tpl_);
  }
}

EFI_TPL Firmware::RaiseTpl(EFI_TPL newTpl) {
  EFI_TPL oldTpl = tpl_;
  // Raising to the current level is allowed. A refused raise returns the unchanged level, so the
  // caller's matching RestoreTPL still has a valid level to go back to.
  if (newTpl < oldTpl || newTpl > TPL_HIGH_LEVEL) {
    CallerError("RaiseTPL(" + TplText(newTpl) + ") at " + TplText(oldTpl) + ": the level may only go up, to at most " +
                "TPL_HIGH_LEVEL; the level stays");
    return oldTpl;
  }
  SetTpl(newTpl);
  return oldTpl;
}

void Firmware::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    CallerError("RestoreTPL(" + TplText(oldTpl) + ") at " + TplText(tpl_) +
                ": restoring may only lower the level; the level stays");
    return;
  }
  // The level is not set directly, because notifications held back by the high level must run on
  // the way down. Going from TPL_HIGH_LEVEL to TPL_CALLBACK runs queued TPL_NOTIFY work first and
  // leaves TPL_CALLBACK work queued, as it is not above the new level.
  DispatchAbove(oldTpl);
}

bool Firmware::HasPendingAbove(EFI_TPL level, EFI_TPL* highest) const {
  // The map is ordered by TPL, so walking it backwards meets the highest level first. Drained
  // queues stay in the map, hence the test for empty.
  for (auto queue = notifyQueues_.rbegin(); queue != notifyQueues_.rend() && queue->first > level; ++queue) {
    if (!queue->second.empty()) {
      *highest = queue->first;
      return true;
    }
  }
  return false;
}

// Lowers the level to `level`, running on the way, highest TPL first, every
// queued notification whose TPL is above it, each at its own TPL.
void Firmware::DispatchAbove(EFI_TPL level) {
  EFI_TPL notifyTpl = 0;
  // Asked afresh on each round, because a notification may queue, signal or close other events.
  while (HasPendingAbove(level, &notifyTpl)) {
    SetTpl(notifyTpl);
    uint64_t id = notifyQueues_[notifyTpl].front();
    notifyQueues_[notifyTpl].pop_front();
    Event& event = events_.at(id);
    // Cleared before the call, so that the notification can signal its own event and have it
    // queued again.
    event.queued = false;
    if ((event.type & EVT_NOTIFY_SIGNAL) != 0) {
      // SignalEventInternal ignores an event whose count is not 0, so without this reset the event
      // would notify once and never again.
      event.signalCount = 0;
    }
    // Copied out because the function may close its own event, which erases the entry that event
    // refers to.
    EFI_EVENT_NOTIFY notify = event.notify;
    void* context = event.context;
    notify(EventToken(id), context);
    if (tpl_ != notifyTpl) {
      CallerError("a notification function entered at " + TplText(notifyTpl) + " returned at " + TplText(tpl_));
      SetTpl(notifyTpl);
    }
  }
  SetTpl(level);
}

// ---- Events ---------------------------------------------------------------

EFI_STATUS Firmware::CreateEventEx(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notifyFunction, const VOID* context,
                                   const EFI_GUID* eventGroup, EFI_EVENT* event) {
  CheckTplAtMost(TPL_NOTIFY, "CreateEvent");
  if (event == nullptr || !IsValidEventType(type)) {
    return EFI_INVALID_PARAMETER;
  }
  bool special = type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
  if (eventGroup != nullptr && special) {
    return EFI_INVALID_PARAMETER;
  }
  // Both special types include the EVT_NOTIFY_SIGNAL bit, so they too need a function and a TPL
  // strictly between the two bounds. An event with neither notify bit may pass null and any TPL.
  if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0 &&
      (notifyFunction == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  uint64_t id = nextEventId_++;
  Event& created = events_[id];
  created.type = type;
  created.notifyTpl = notifyTpl;
  created.notify = notifyFunction;
  created.context = const_cast<VOID*>(context);
  // The special types get a fixed group here, so signalling one such event also reaches the others
  // of its type.
  if (eventGroup != nullptr || special) {
    created.inGroup = true;
    created.group = eventGroup != nullptr                   ? *eventGroup
                    : type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? kExitBootServicesGroup
                                                            : kVirtualAddressChangeGroup;
  }
  *event = EventToken(id);
  return EFI_SUCCESS;
}

void Firmware::QueueNotify(uint64_t eventId) {
  Event& event = events_.at(eventId);
  std::deque<uint64_t>& queue = notifyQueues_[event.notifyTpl];
  // An event holds at most one place in its queue; queueing it again moves it to the back. The
  // queued flag must match the queue exactly, because erasing the end iterator is undefined.
  if (event.queued) {
    queue.erase(std::find(queue.begin(), queue.end(), eventId));
  }
  queue.push_back(eventId);
  event.queued = true;
}

void Firmware::SignalEventInternal(uint64_t eventId) {
  Event& event = events_.at(eventId);
  // signalCount is 0 or 1. Signals that arrive before the first is consumed merge with it:
  // dispatch consumes it for EVT_NOTIFY_SIGNAL events, CheckEvent for the others.
  if (event.signalCount != 0) {
    return;
  }
  event.signalCount = 1;
  if ((event.type & EVT_NOTIFY_SIGNAL) == 0) {
    return;
  }
  if (!event.inGroup) {
    QueueNotify(eventId);
    return;
  }
  // Signalling one member of a group notifies every member.
  EFI_GUID group = event.group;
  for (auto& [id, member] : events_) {
    if (member.inGroup && SameGuid(member.group, group) && (member.type & EVT_NOTIFY_SIGNAL) != 0) {
      QueueNotify(id);
    }
  }
}

EFI_STATUS Firmware::SignalEvent(EFI_EVENT event) {
  uint64_t id = EventIdOf(event);
  if (id == 0) {
    return EFI_INVALID_PARAMETER;
  }
  SignalEventInternal(id);
  DispatchAbove(tpl_);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::CheckEvent(EFI_EVENT event) {
  uint64_t id = EventIdOf(event);
  if (id == 0 || (events_.at(id).type & EVT_NOTIFY_SIGNAL) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (events_.at(id).signalCount == 0 && (events_.at(id).type & EVT_NOTIFY_WAIT) != 0) {
    // A wait event's notification is what may signal it.
    QueueNotify(id);
    // If the current TPL is at or above the event's notify TPL, its notification does not run here
    // but stays queued, and an unsignalled event gives EFI_NOT_READY.
    DispatchAbove(tpl_);
  }
  // Looked up again because a notification may have closed the event.
  auto found = events_.find(id);
  if (found == events_.end() || found->second.signalCount == 0) {
    return EFI_NOT_READY;
  }
  // A successful check uses up the signal, so a second one returns EFI_NOT_READY until the event
  // is signalled again.
  found->second.signalCount = 0;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::WaitForEvent(UINTN numberOfEvents, EFI_EVENT* events, UINTN* index) {
  if (tpl_ != TPL_APPLICATION) {
    return EFI_UNSUPPORTED;
  }
  if (numberOfEvents == 0 || events == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const uint64_t giveUpAt = SaturatingAdd(now_, kMaxWaitForEvent);
  for (;;) {
    for (UINTN position = 0; position < numberOfEvents; position++) {
      EFI_STATUS status = CheckEvent(events[position]);
      // An invalid event ends the wait as well, with its position in index. When several events
      // are signalled, the lowest position wins and the others keep their signal.
      if (status != EFI_NOT_READY) {
        if (index != nullptr) {
          *index = position;
        }
        return status;
      }
    }
    // Idle until the next timer interrupt that has work to do.
    uint64_t eventId = 0;
    uint64_t fireTime = 0;
    if (!NextTimerFire(std::numeric_limits<uint64_t>::max(), &eventId, &fireTime)) {
      CallerError("WaitForEvent on events that nothing can signal (no timer is armed); firmware would hang here");
      return EFI_NOT_READY;
    }
    if (fireTime > giveUpAt) {
      CallerError("WaitForEvent still waiting after an hour of virtual time; firmware would hang here");
      return EFI_NOT_READY;
    }
    AdvanceTo(fireTime);
  }
}

EFI_STATUS Firmware::CloseEvent(EFI_EVENT event) {
  CheckTplAtMost(TPL_NOTIFY, "CloseEvent");
  uint64_t id = EventIdOf(event);
  if (id == 0) {
    return EFI_INVALID_PARAMETER;
  }
  Event& closing = events_.at(id);
  // Left in the queue, the id would make DispatchAbove look up an event that is gone, and
  // events_.at would throw.
  if (closing.queued) {
    std::deque<uint64_t>& queue = notifyQueues_[closing.notifyTpl];
    queue.erase(std::find(queue.begin(), queue.end(), id));
  }
  events_.erase(id);
  timerHorizonKnown_ = false;
  return EFI_SUCCESS;
}

// ---- Timers and the clock -------------------------------------------------

EFI_STATUS Firmware::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  uint64_t id = EventIdOf(event);
  if (id == 0 || type > TimerRelative || (events_.at(id).type & EVT_TIMER) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  Event& timer = events_.at(id);
  timerHorizonKnown_ = false;
  timer.timerArmed = false;
  timer.period = 0;
  timer.due = 0;
  if (type == TimerCancel) {
    return EFI_SUCCESS;
  }
  if (type == TimerPeriodic) {
    // A period of 0 means every timer tick.
    timer.period = triggerTime == 0 ? timerTick_ : triggerTime;
  }
  timer.due = SaturatingAdd(now_, triggerTime);
  timer.timerArmed = true;
  timer.armSerial = ++armSerial_;
  if (triggerTime == 0) {
    DeliverDueTimers();
  }
  return EFI_SUCCESS;
}

// The next timer to fire at or before limit: timers fire at the first timer
// tick at or after their due time.
bool Firmware::NextTimerFire(uint64_t limit, uint64_t* eventId, uint64_t* fireTime) const {
  bool found = false;
  uint64_t bestFire = 0;
  uint64_t bestSerial = 0;
  for (const auto& [id, event] : events_) {
    if (!event.timerArmed) {
      continue;
    }
    // Rounds the due time up to a whole tick. With a tick of 100000 a due time of 250000 gives 3
    // ticks and fires at 300000; one of exactly 300000 fires then too. The result is never before
    // now_, so an overdue timer fires at once.
    uint64_t ticks = event.due / timerTick_ + (event.due % timerTick_ != 0 ? 1 : 0);
    uint64_t fire =
        std::max(ticks > std::numeric_limits<uint64_t>::max() / timerTick_ ? std::numeric_limits<uint64_t>::max()
                                                                           : ticks * timerTick_,
                 now_);
    // Fire times are compared, not due times: with that tick, timers due at 210000 and 250000 both
    // fire at 300000, and the one armed first goes first.
    if (fire <= limit && (!found || fire < bestFire || (fire == bestFire && event.armSerial < bestSerial))) {
      found = true;
      bestFire = fire;
      bestSerial = event.armSerial;
      *eventId = id;
    }
  }
  *fireTime = bestFire;
  return found;
}

void Firmware::FireTimer(uint64_t eventId) {
  Event& timer = events_.at(eventId);
  timerHorizonKnown_ = false;
  // A one-shot timer must be disarmed, or the loop in DeliverDueTimers would find it again for
  // ever.
  if (timer.period == 0) {
    timer.timerArmed = false;
  } else {
    // A periodic timer that fell behind restarts from now.
    uint64_t next = SaturatingAdd(timer.due, timer.period);
    // The next due time counts from the old one, so rounding to ticks adds no drift: due 250000
    // with period 250000 fires at 300000 and is due next at 500000. With due 30000 and period
    // 30000 it fires at 100000; 60000 has passed, so the next due time is 130000.
    timer.due = next <= now_ ? SaturatingAdd(now_, timer.period) : next;
  }
  SignalEventInternal(eventId);
}

void Firmware::DeliverDueTimers() {
  uint64_t eventId = 0;
  uint64_t fireTime = 0;
  // Signals the timers due now before their notifications run, so TPL and not arming order decides
  // which runs first.
  while (NextTimerFire(now_, &eventId, &fireTime)) {
    FireTimer(eventId);
  }
  DispatchAbove(tpl_);
}

// Moves the clock to target, stopping at every timer tick where a timer is
// due, as the timer interrupt would: the due timers are signalled and the
// notifications the current TPL allows run.
void Firmware::AdvanceTo(uint64_t target) {
  uint64_t eventId = 0;
  uint64_t fireTime = 0;
  if (!timerHorizonKnown_) {
    timerHorizon_ = NextTimerFire(std::numeric_limits<uint64_t>::max(), &eventId, &fireTime)
                        ? fireTime
                        : std::numeric_limits<uint64_t>::max();
    timerHorizonKnown_ = true;
  }
  if (target < timerHorizon_) {
    // No timer fires on the way: the clock only moves.
    now_ = std::max(now_, target);
    return;
  }
  while (NextTimerFire(target, &eventId, &fireTime)) {
    // A notification may itself stall and push the clock past fireTime or target. Taking the
    // maximum keeps the clock from running backwards.
    now_ = std::max(now_, fireTime);
    DeliverDueTimers();
  }
  now_ = std::max(now_, target);
}

// A poll that times out stalls millions of times: this path allocates
// nothing and, while no timer is due before the stall ends, only moves the
// clock.
EFI_STATUS Firmware::Stall(UINTN microseconds) {
  for (const auto& observer : stallObservers_) {
    observer(microseconds);
  }
  const uint64_t target = SaturatingAdd(now_, ClockUnitsOf(microseconds));
  if (timerHorizonKnown_ && target < timerHorizon_) {
    now_ = target;
    return EFI_SUCCESS;
  }
  AdvanceTo(target);
  return EFI_SUCCESS;
}

void Firmware::AdvanceUs(uint64_t microseconds) { AdvanceTo(SaturatingAdd(now_, ClockUnitsOf(microseconds))); }

void Firmware::AddStallObserver(std::function<void(uint64_t)> observer) {
  stallObservers_.push_back(std::move(observer));
}

void Firmware::AddTplObserver(std::function<void(EFI_TPL)> observer) { tplObservers_.push_back(std::move(observer)); }

void Firmware::SetTimerTick(uint64_t hundredNs) {
  // NextTimerFire divides by the tick, so it must not be 0.
  timerTick_ = std::max<uint64_t>(hundredNs, 1);
  timerHorizonKnown_ = false;
}

}  // namespace sim
