// The DP sink's link-training responder: training rounds, per-lane clock
// recovery, equalisation, symbol lock and alignment, and the adjust requests.
#include <algorithm>
#include <cstdio>

#include "sim/sinks/DpSink.h"

namespace sim {

namespace {

// DPCD addresses the responder reads or serves.
constexpr uint32_t kDpcdRev = 0x000;
constexpr uint32_t kMaxLinkRate = 0x001;
constexpr uint32_t kMaxLaneCount = 0x002;
constexpr uint32_t kMaxDownspread = 0x003;
constexpr uint32_t kTrainingInterval = 0x00E;
constexpr uint32_t kSupportedLinkRates = 0x010;
constexpr uint32_t kLinkBwSet = 0x100;
constexpr uint32_t kLaneCountSet = 0x101;
constexpr uint32_t kTrainingPatternSet = 0x102;
constexpr uint32_t kTrainingLane0Set = 0x103;
constexpr uint32_t kTrainingLane3Set = 0x106;
constexpr uint32_t kLinkRateSet = 0x115;
constexpr uint32_t kLane01Status = 0x202;
constexpr uint32_t kExtendedCapabilities = 0x2200;

constexpr uint8_t kExtendedCapabilitiesPresent = 0x80;
constexpr uint8_t kTps3Supported = 0x40;
constexpr uint8_t kEnhancedFramingCapable = 0x80;
constexpr uint8_t kTps4Supported = 0x80;
constexpr uint8_t kScramblingDisable = 0x20;
constexpr uint32_t kRateTableEntries = 8;
// Table entries count in steps of 200 kbit/s, so an entry of 27000 stands for 5400000 kbit/s.
constexpr uint64_t kRateTableUnitKbps = 200;

// Lane status bits of one lane.
constexpr uint8_t kClockRecoveryDone = 0x1;
constexpr uint8_t kEqualisationDone = 0x2;
constexpr uint8_t kSymbolLocked = 0x4;

// How long the signal must have arrived before a lane locks.
constexpr uint64_t kClockRecoverySettleUs = 100;
constexpr uint64_t kEqualisationSettleUs = 400;
constexpr uint64_t kIntervalUnitUs = 4000;

// A receiver's clock recovery follows a source that is this close to the rate.
constexpr uint64_t kRateToleranceParts = 10000;
// Parts per kRateToleranceParts: at a configured 5400000 kbit/s the source may be off by up to
// 1620 kbit/s.
constexpr uint64_t kRateTolerance = 3;  // 300 ppm

// TPS4 is selected by 7, which needs the four-bit pattern field. Under the two-bit mask the same
// byte would read as 3, which is TPS3, so mask with PatternField() before comparing.
constexpr uint8_t kTps1 = 1, kTps2 = 2, kTps3 = 3, kTps4 = 7;

// Each known code is a multiple of 270000 kbit/s, for example 0x14 = 20 gives 5400000. An unknown
// code gives 0, which the callers take as "no rate".
uint64_t RateOfCode(uint8_t code) {
  switch (code) {
    case 0x06: return 1620000;
    case 0x0A: return 2700000;
    case 0x14: return 5400000;
    case 0x1E: return 8100000;
    default: return 0;
  }
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%02X", value);
  return text;
}

// A receiver's clock recovery locks on any training pattern.
bool IsTrainingPattern(DpSourcePattern pattern) {
  return pattern == DpSourcePattern::Tps1 || pattern == DpSourcePattern::Tps2 || pattern == DpSourcePattern::Tps3 ||
         pattern == DpSourcePattern::Tps4;
}

bool IsEqualisationPattern(uint8_t select) { return select == kTps2 || select == kTps3 || select == kTps4; }

std::string PatternName(uint8_t select) {
  switch (select) {
    case kTps1: return "TPS1";
    case kTps2: return "TPS2";
    case kTps3: return "TPS3";
    case kTps4: return "TPS4";
    default: return "pattern " + std::to_string(select);
  }
}

DpSourcePattern SourcePatternFor(uint8_t select) {
  switch (select) {
    case 0: return DpSourcePattern::Normal;
    case kTps1: return DpSourcePattern::Tps1;
    case kTps2: return DpSourcePattern::Tps2;
    case kTps3: return DpSourcePattern::Tps3;
    case kTps4: return DpSourcePattern::Tps4;
    default: return DpSourcePattern::Undefined;
  }
}

// Compares by cross-multiplying, so no precision is lost to integer division. The larger value is
// put first because the operands are unsigned. A configured rate of 0 matches nothing, not even a
// sent rate of 0.
bool RateMatches(uint64_t sent, uint64_t configured) {
  const uint64_t difference = sent > configured ? sent - configured : configured - sent;
  return configured != 0 && difference * kRateToleranceParts <= configured * kRateTolerance;
}

std::string Levels(const DpDriveLevel& level) {
  return "swing " + std::to_string(level.swing) + ", pre-emphasis " + std::to_string(level.preEmphasis);
}

// Swing sits in bits 0-1 and pre-emphasis in bits 3-4; the other bits are ignored. 0x0A gives
// swing 2, pre-emphasis 1. The adjust request packs the same two values differently, see
// AdjustRequest().
DpDriveLevel LaneSetLevel(uint8_t laneSet) {
  return {static_cast<uint8_t>(laneSet & 0x3), static_cast<uint8_t>((laneSet >> 3) & 0x3)};
}

}  // namespace

const char* DpSourcePatternName(DpSourcePattern pattern) {
  switch (pattern) {
    case DpSourcePattern::Tps1: return "TPS1";
    case DpSourcePattern::Tps2: return "TPS2";
    case DpSourcePattern::Tps3: return "TPS3";
    case DpSourcePattern::Tps4: return "TPS4";
    case DpSourcePattern::Idle: return "idle";
    case DpSourcePattern::Normal: return "normal";
    case DpSourcePattern::Undefined: break;
  }
  return "undefined";
}

// Time counts from the last write that touched the pattern or a lane's drive level, so changing a
// level restarts the wait. Reaching the limit exactly is enough.
bool DpSink::Settled(uint64_t microseconds) const {
  // Without a view there is no clock: the signal is taken to be there.
  return !view_ || NowUs() - lastTrainingWriteUs_ >= microseconds;
}

// Keeps each distinct text once, in the order of first appearance. The checks run again on every
// status poll, so without this a single mistake would fill the list.
void DpSink::Error(const std::string& error) {
  if (std::find(errors_.begin(), errors_.end(), error) == errors_.end()) {
    errors_.push_back(error);
  }
}

// Gives the mask for the pattern select: four bits from revision 0x14 on, two bits below. The
// revision is taken from the extended capabilities when the sink announces them, otherwise from
// the base field.
uint8_t DpSink::PatternField() const {
  const bool extended = (Dpcd(kTrainingInterval) & kExtendedCapabilitiesPresent) != 0;
  return Dpcd(extended ? kExtendedCapabilities : kDpcdRev) >= 0x14 ? 0x0F : 0x03;
}

uint8_t DpSink::SelectedPattern() const { return Dpcd(kTrainingPatternSet) & PatternField(); }

// The rate code wins when it names a known rate. A zero or unknown code falls back to the highest
// entry of the rate table, which covers sinks that publish table rates only. The result is 0 if
// neither gives a rate.
uint64_t DpSink::MaxRateKbps() const {
  const bool extended = (Dpcd(kTrainingInterval) & kExtendedCapabilitiesPresent) != 0;
  if (const uint64_t rate = RateOfCode(Dpcd(extended ? kExtendedCapabilities + 1 : kMaxLinkRate)); rate != 0) {
    return rate;
  }
  uint64_t highest = 0;
  for (uint32_t i = 0; i < kRateTableEntries; i++) {
    // Entries are 16 bits wide, low byte first.
    const uint32_t entry = Dpcd(kSupportedLinkRates + 2 * i) | Dpcd(kSupportedLinkRates + 2 * i + 1) << 8;
    // Takes the maximum rather than the last entry, so the table may be in any order and unused
    // zero entries do no harm.
    highest = std::max<uint64_t>(highest, entry * kRateTableUnitKbps);
  }
  return highest;
}

// The low seven bits hold the interval code; the top bit is the extended-capabilities flag and
// must be masked off. Codes 1 to 4 give 4 to 16 ms, so code 2 waits 8000 us. Code 0 and codes
// above 4 use the 400 us default.
uint64_t DpSink::EqualisationSettleUs() const {
  const uint8_t code = Dpcd(kTrainingInterval) & 0x7F;
  return code >= 1 && code <= 4 ? code * kIntervalUnitUs : kEqualisationSettleUs;
}

bool DpSink::Supports(uint8_t select) const {
  switch (select) {
    case kTps1:
    case kTps2: return true;
    case kTps3: return (Dpcd(kMaxLaneCount) & kTps3Supported) != 0;
    // The capability bit alone is not enough: with a two-bit pattern field, 7 could not be
    // selected at all.
    case kTps4: return PatternField() == 0x0F && (Dpcd(kMaxDownspread) & kTps4Supported) != 0;
    default: return false;
  }
}

// Reads the link the source has asked for, without judging it. StartRound() reports bad values and
// Conditions() withholds the signal for them.
DpSink::LinkConfig DpSink::Config() const {
  LinkConfig config;
  const uint8_t laneSet = Dpcd(kLaneCountSet);
  config.lanes = laneSet & 0x1F;
  config.enhancedFraming = (laneSet & 0x80) != 0;
  // A nonzero LINK_BW_SET takes precedence. Only when it is 0 does LINK_RATE_SET choose a table
  // entry, and rateIndex is set only on that path, which is how StartRound() knows which register
  // to name in its errors.
  if (const uint8_t code = Dpcd(kLinkBwSet); code != 0) {
    config.rateKbps = RateOfCode(code);
    return config;
  }
  const uint32_t index = Dpcd(kLinkRateSet);
  config.rateIndex = index;
  // An index past the table must not be used to form an address, as it would read unrelated DPCD
  // bytes as a rate.
  if (index < kRateTableEntries) {
    const uint32_t entry = Dpcd(kSupportedLinkRates + 2 * index) | Dpcd(kSupportedLinkRates + 2 * index + 1) << 8;
    config.rateKbps = entry * kRateTableUnitKbps;
  }
  return config;
}

DpSourceLink DpSink::SourceNow() const {
  if (view_) {
    return view_->Source();
  }
  // Without a view: the source sends what the DPCD says, as the DPCD says.
  const LinkConfig config = Config();
  DpSourceLink source;
  source.transportEnabled = true;
  source.pattern = SourcePatternFor(SelectedPattern());
  source.enhancedFraming = config.enhancedFraming;
  source.bufferEnabled = true;
  // All four lanes are fed, so LANE_COUNT_SET alone decides how many take part.
  source.bufferLanes = 4;
  source.clockRunning = true;
  // Echoing the configured rate makes RateMatches() hold for any nonzero rate.
  source.bitRateKbps = config.rateKbps;
  for (uint32_t lane = 0; lane < 4; lane++) {
    source.laneLevels.push_back(LaneSetLevel(Dpcd(kTrainingLane0Set + lane)));
  }
  return source;
}

// Works out what each configured lane could lock on now, from configuration, signal, and drive
// level. It changes no state and ignores pattern and elapsed time; UpdateLocks() adds those.
std::vector<DpSink::LaneCondition> DpSink::Conditions(const LinkConfig& config, const DpSourceLink& source) const {
  // These conditions belong to the whole link, so one bad setting leaves every lane without a
  // signal. A count of 3 still yields three entries, but none of them can lock.
  const bool configured = (config.lanes == 1 || config.lanes == 2 || config.lanes == 4) &&
                          config.lanes <= (Dpcd(kMaxLaneCount) & 0x1Fu) && config.rateKbps != 0 &&
                          config.rateKbps <= MaxRateKbps();
  // A scripted limit of 0 means no limit.
  const bool rateLocks = script_.clockRecoveryMaxRateKbps == 0 || config.rateKbps <= script_.clockRecoveryMaxRateKbps;
  // The lane count field can hold up to 31, while the lock flags exist for four lanes. A count of
  // 0 gives an empty result, which UpdateLocks() treats as not aligned.
  std::vector<LaneCondition> lanes(std::min<uint32_t>(config.lanes, 4));
  for (uint32_t i = 0; i < lanes.size(); i++) {
    LaneCondition& lane = lanes[i];
    // A tunnelled link has no PHY levels here: the sink takes what it was told.
    if (source.tunnelled) {
      lane.level = LaneSetLevel(Dpcd(kTrainingLane0Set + i));
    } else if (i < source.laneLevels.size()) {
      // A lane without an entry here keeps an empty level and so cannot recover its clock.
      lane.level = source.laneLevels[i];
    }
    const bool signal = configured && !dropped_ && source.transportEnabled && source.bufferEnabled &&
                        i < source.bufferLanes && source.clockRunning &&
                        RateMatches(source.bitRateKbps, config.rateKbps);
    // The test that a level is present has to come before the dereference that follows it.
    lane.clockRecoveryPossible = signal && rateLocks && script_.lanesWithoutClockRecovery.count(i) == 0 && lane.level &&
                                 lane.level->Reaches(script_.clockRecoveryNeeds);
    // clockRecoveryPossible implies that a level is present, so the short circuit also guards this
    // dereference.
    lane.equalisationPossible = lane.clockRecoveryPossible && lane.level->Reaches(script_.equalisationNeeds);
  }
  return lanes;
}

// Expects the written bytes to be in the DPCD already, since it reads the pattern back from there.
// The written range is half open: 3 bytes at 0x100 end at 0x103 and so include the pattern at
// 0x102, while 2 bytes do not.
void DpSink::OnDpcdWritten(uint32_t address, uint32_t count) {
  const uint32_t end = address + count;
  if (address > kTrainingLane3Set || end <= kTrainingPatternSet) {
    return;
  }
  // Must be set before the pattern is handled, and also for writes of drive levels only, because a
  // lane has to settle anew after either.
  lastTrainingWriteUs_ = NowUs();
  // Together with the range test above, this means the write includes the pattern byte. A write
  // that starts at a lane register changes levels without touching the round.
  if (address <= kTrainingPatternSet) {
    OnPatternWritten(Dpcd(kTrainingPatternSet));
  }
}

void DpSink::OnPatternWritten(uint8_t value) {
  const uint8_t select = value & PatternField();
  // Selecting no pattern ends training. aligned_ is not recomputed here: status reads update it
  // and StartRound() clears it, so a round whose status was not read ends as failed.
  if (select == 0) {
    EndRound(aligned_);
    return;
  }
  // Writing TPS1 again while a round is open closes that round as failed and begins another.
  if (select == kTps1) {
    StartRound();
  } else if (IsEqualisationPattern(select)) {
    // An equalisation pattern normally continues the open round. Without one it opens a round of
    // its own, which starts with all locks cleared and goes straight to the equalisation phase.
    if (rounds_.empty() || rounds_.back().result != DpTrainingRound::Result::InProgress) {
      StartRound();
    }
    rounds_.back().phase = DpTrainingRound::Phase::Equalisation;
    rounds_.back().equalisationPattern = PatternName(select);
  } else {
    // Reachable only with the four-bit field, since 0 to 3 are all handled above. The open round,
    // if any, stays open.
    Error("TRAINING_PATTERN_SET " + Hex(value) + " selects no training pattern");
    return;
  }
  // The mistake is only recorded; the round goes on. For an equalisation pattern, UpdateLocks()
  // makes the same check and keeps the lanes from equalising.
  if (!Supports(select)) {
    Error("TRAINING_PATTERN_SET selects " + PatternName(select) + ", which the sink does not offer");
  }
  const bool scramblingDisabled = (value & kScramblingDisable) != 0;
  if (select == kTps4 && scramblingDisabled) {
    Error("TPS4 is sent with scrambling disabled; it runs scrambled");
  } else if (select != kTps4 && !scramblingDisabled) {
    Error(PatternName(select) + " is sent scrambled; it needs scrambling disabled");
  }
}

// Opens a round from the current link configuration and resets all lock state. Configuration
// errors are recorded but do not stop the round; it then fails to lock through Conditions().
void DpSink::StartRound() {
  if (!rounds_.empty() && rounds_.back().result == DpTrainingRound::Result::InProgress) {
    // At most the last round may be in progress, so an unfinished one is closed before the next is
    // added.
    rounds_.back().result = DpTrainingRound::Result::Failed;
  }
  const LinkConfig config = Config();
  DpTrainingRound round;
  round.startUs = NowUs();
  round.rateKbps = config.rateKbps;
  round.lanes = config.lanes;
  round.enhancedFraming = config.enhancedFraming;
  rounds_.push_back(round);
  std::fill(std::begin(clockRecovered_), std::end(clockRecovered_), false);
  std::fill(std::begin(equalised_), std::end(equalised_), false);
  aligned_ = false;
  // A link dropped by the script comes back only with a new round.
  dropped_ = false;
  // The count also indexes the scripted adjust requests, so each round starts again at the first
  // of them.
  statusReadsInRound_ = 0;

  const uint32_t maxLanes = Dpcd(kMaxLaneCount) & 0x1F;
  if (config.lanes != 1 && config.lanes != 2 && config.lanes != 4) {
    Error("LANE_COUNT_SET " + Hex(Dpcd(kLaneCountSet)) + " asks for " + std::to_string(config.lanes) +
          " lanes: a link has 1, 2 or 4");
  } else if (config.lanes > maxLanes) {
    Error("LANE_COUNT_SET asks for " + std::to_string(config.lanes) + " lanes; MAX_LANE_COUNT offers " +
          std::to_string(maxLanes));
  }
  if (config.enhancedFraming && (Dpcd(kMaxLaneCount) & kEnhancedFramingCapable) == 0) {
    Error("LANE_COUNT_SET asks for enhanced framing, which MAX_LANE_COUNT does not offer");
  }
  if (config.rateIndex) {
    if (config.rateKbps == 0) {
      Error("LINK_RATE_SET " + std::to_string(*config.rateIndex) + " names no entry of SUPPORTED_LINK_RATES");
    }
  } else if (config.rateKbps == 0) {
    Error("LINK_BW_SET " + Hex(Dpcd(kLinkBwSet)) + " is not a link rate");
  } else if (config.rateKbps > MaxRateKbps()) {
    Error("LINK_BW_SET " + Hex(Dpcd(kLinkBwSet)) + " is above the sink's highest rate of " +
          std::to_string(MaxRateKbps()) + " kbit/s");
  }
}

// Acts only on an open round, so a repeated write of pattern 0 changes nothing and is not counted
// as another training.
void DpSink::EndRound(bool trained) {
  if (rounds_.empty() || rounds_.back().result != DpTrainingRound::Result::InProgress) {
    return;
  }
  DpTrainingRound& round = rounds_.back();
  if (!trained) {
    round.result = DpTrainingRound::Result::Failed;
    return;
  }
  round.result = DpTrainingRound::Result::Trained;
  trainedRounds_++;
  // The counter has already been raised, so with a script value of 2 the first and second trained
  // rounds lose the link and the third keeps it. Such a round keeps the result Trained; linkLost
  // is what tells it apart.
  if (trainedRounds_ <= script_.dropLinkAfterTrainings) {
    round.linkLost = true;
    dropped_ = true;
  }
}

// Recomputes locks and adjust requests from the present signal and stores them as the status
// bytes. With countsAsStatusRead false it refreshes the bytes without advancing the counts. Before
// the first round the status bytes are left alone.
void DpSink::OnStatusRead(bool countsAsStatusRead) {
  if (rounds_.empty()) {
    return;
  }
  const LinkConfig config = Config();
  const DpSourceLink source = SourceNow();
  const std::vector<LaneCondition> lanes = Conditions(config, source);
  DpTrainingRound& round = rounds_.back();
  const bool inProgress = round.result == DpTrainingRound::Result::InProgress;
  if (countsAsStatusRead && inProgress) {
    // Must come before AdjustRequest(), which takes the first read as count 1.
    statusReadsInRound_++;
    const bool equalising = round.phase == DpTrainingRound::Phase::Equalisation;
    (equalising ? round.equalisationReads : round.clockRecoveryReads)++;
    const uint64_t settle = equalising ? EqualisationSettleUs() : kClockRecoverySettleUs;
    // A read before the settle time is counted, not rejected; the lanes simply may not have locked
    // yet.
    if (!Settled(settle)) {
      round.earlyReads++;
    }
  }
  if (SelectedPattern() != 0) {
    CheckSourceAgainstDpcd(config, source);
  }
  UpdateLocks(source, lanes);
  if (inProgress) {
    // Replaced on each read while the round is open, so a finished round keeps the levels of its
    // last read.
    round.levels.clear();
    for (const LaneCondition& lane : lanes) {
      round.levels.push_back(lane.level);
    }
  }

  uint8_t status[2] = {0, 0};
  for (uint32_t lane = 0; lane < 4; lane++) {
    uint8_t bits = 0;
    if (clockRecovered_[lane]) {
      bits |= kClockRecoveryDone;
    }
    if (equalised_[lane]) {
      bits |= kEqualisationDone | kSymbolLocked;
    }
    // Each byte holds two lanes, the even lane in the low nibble. Two fully locked lanes give 0x77
    // in the first byte and 0 in the second.
    status[lane / 2] = static_cast<uint8_t>(status[lane / 2] | bits << (4 * (lane % 2)));
  }
  const uint16_t adjust = AdjustRequest();
  // Fills 0x202 to 0x207 in one go: two lane status bytes, the alignment byte, a zero, then the
  // adjust request with lanes 0 and 1 first.
  SetDpcd(kLane01Status, {status[0], status[1], static_cast<uint8_t>(aligned_ ? 1 : 0), 0, static_cast<uint8_t>(adjust),
                          static_cast<uint8_t>(adjust >> 8)});
}

// Moves the per-lane lock flags on from their previous values, so the outcome depends on earlier
// calls as well as on the present signal. All four flags are visited, which clears those of lanes
// outside the configured count.
void DpSink::UpdateLocks(const DpSourceLink& source, const std::vector<LaneCondition>& lanes) {
  const uint8_t select = SelectedPattern();
  const uint8_t value = Dpcd(kTrainingPatternSet);
  // TPS4 must arrive scrambled and the other patterns unscrambled, so the disable bit has to be
  // set exactly when the pattern is not TPS4.
  const bool scramblingRight = ((value & kScramblingDisable) != 0) == (select != kTps4);
  const bool equalisationArrives = IsEqualisationPattern(select) && source.pattern == SourcePatternFor(select) &&
                                   Supports(select) && scramblingRight;
  // Assumes alignment if there is any lane; one lane that is not equalised revokes it below.
  aligned_ = !lanes.empty();
  for (uint32_t i = 0; i < 4; i++) {
    if (i >= lanes.size() || !lanes[i].clockRecoveryPossible) {
      // Losing the signal drops the lock at once, with no settle time.
      clockRecovered_[i] = false;
    } else if (select != 0 && IsTrainingPattern(source.pattern) && Settled(kClockRecoverySettleUs)) {
      clockRecovered_[i] = true;
    }
    // Clock recovery, once locked, holds through equalisation and the stream;
    // so does equalisation once training ends (pattern select 0).
    const bool canEqualise = clockRecovered_[i] && lanes[i].equalisationPossible && select != kTps1;
    if (canEqualise && equalisationArrives) {
      // Can also turn a set flag off: a new drive level restarts the settle time.
      equalised_[i] = Settled(EqualisationSettleUs());
    } else if (!canEqualise || select != 0) {
      // While a pattern is selected, a wrong one clears the flag. With pattern 0 and a lane still
      // able to equalise, neither branch runs and the flag keeps its value.
      equalised_[i] = false;
    }
    if (i < lanes.size() && !equalised_[i]) {
      aligned_ = false;
    }
  }
}

// Needs a view, because otherwise SourceNow() builds the source from the same registers and there
// is nothing to compare.
void DpSink::CheckSourceAgainstDpcd(const LinkConfig& config, const DpSourceLink& source) {
  if (!view_ || !source.transportEnabled) {
    return;
  }
  const uint8_t select = SelectedPattern();
  if (source.pattern != SourcePatternFor(select)) {
    Error(std::string("the source sends ") + DpSourcePatternName(source.pattern) +
          " while TRAINING_PATTERN_SET selects " + PatternName(select));
  }
  if (source.tunnelled) {
    return;
  }
  for (uint32_t lane = 0; lane < std::min<uint32_t>(config.lanes, 4); lane++) {
    const std::string name = "lane " + std::to_string(lane);
    const DpDriveLevel told = LaneSetLevel(Dpcd(kTrainingLane0Set + lane));
    // Covers both a missing entry and an empty one, so the next branch may dereference the level.
    if (lane >= source.laneLevels.size() || !source.laneLevels[lane]) {
      Error(name + " arrives at no level of the PHY's drive tables; TRAINING_LANE" + std::to_string(lane) +
            "_SET says " + Levels(told));
    } else if (!(*source.laneLevels[lane] == told)) {
      Error(name + " arrives at " + Levels(*source.laneLevels[lane]) + "; TRAINING_LANE" + std::to_string(lane) +
            "_SET says " + Levels(told));
    }
  }
}

// Gives one nibble per lane, from the script's list if it has one, otherwise from the levels the
// script says the lanes need.
uint16_t DpSink::AdjustRequest() const {
  if (!script_.adjustRequests.empty()) {
    // Read n gets entry n-1 and the last entry repeats: with three entries the fifth read gets the
    // third. A refresh before any counted read gets the first.
    const size_t index = statusReadsInRound_ == 0 ? 0 : statusReadsInRound_ - 1;
    return script_.adjustRequests[std::min(index, script_.adjustRequests.size() - 1)];
  }
  DpDriveLevel wanted = script_.clockRecoveryNeeds;
  if (IsEqualisationPattern(SelectedPattern())) {
    // Each field takes the larger of the two needs, since a level that equalises must still hold
    // clock recovery.
    wanted.swing = std::max(wanted.swing, script_.equalisationNeeds.swing);
    wanted.preEmphasis = std::max(wanted.preEmphasis, script_.equalisationNeeds.preEmphasis);
  }
  // Swing goes in bits 0-1 and pre-emphasis in bits 2-3. Swing 2 with pre-emphasis 1 gives 0x6,
  // and 0x0066 for two lanes.
  const uint16_t nibble = static_cast<uint16_t>((wanted.preEmphasis & 0x3) << 2 | (wanted.swing & 0x3));
  uint16_t request = 0;
  for (uint32_t lane = 0; lane < std::min<uint32_t>(Config().lanes, 4); lane++) {
    request = static_cast<uint16_t>(request | nibble << (4 * lane));
  }
  return request;
}

}  // namespace sim
