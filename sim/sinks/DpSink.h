// What sits at the far end of an AUX channel: the AuxSink interface the AUX
// controller model calls with each decoded request, and the DisplayPort /
// embedded DisplayPort sink: a DPCD register space for native transactions,
// an I2C bus (EDID EEPROM at 0x50, segment pointer at 0x30) reached through
// I2C-over-AUX with middle-of-transaction (MOT) semantics, and a link-training
// responder that judges the main link it receives.
//
// Link training, as a receiver does it (DpSinkTraining.cpp):
//   - LINK_BW_SET (or, with LINK_BW_SET 0, LINK_RATE_SET: an index into
//     SUPPORTED_LINK_RATES at 0x010) and LANE_COUNT_SET configure the link;
//     TRAINING_PATTERN_SET 1 starts a training round, 2 / 3 / 7 (TPS2, TPS3,
//     TPS4) its equalisation, 0 ends it.
//   - At each read of the lane status (0x202..0x207) the sink looks at what
//     arrives (DpLinkView: the pattern the source's transport sends, the lane
//     bit rate of the DDI's clock, the drive levels the PHY latched, or its
//     DPCD when it has no view) and updates per lane: clock recovery locks on
//     a training pattern at the configured rate with at least the levels it
//     needs (and stays locked while they last); equalisation and symbol lock
//     come with the
//     equalisation pattern TRAINING_PATTERN_SET names, correctly scrambled,
//     at the levels equalisation needs; interlane alignment when every lane
//     has them. A lane locks only once the signal has been there for the
//     training interval the sink advertises (100 us for clock recovery; 400 us
//     or TRAINING_AUX_RD_INTERVAL x 4 ms for equalisation) after the last
//     write of 0x102..0x106.
//   - ADJUST_REQUEST asks for the levels the sink needs (the script's
//     requests when it has some).
// Before the first training round the lane-status registers hold what
// SetDpcd put there.
//
// What the source does wrong is a sink error (Errors()): a lane count or
// rate the sink does not offer, a pattern it does not support or scrambled
// the wrong way, a source sending another pattern than TRAINING_PATTERN_SET
// names, levels on the wire other than TRAINING_LANEx_SET, and, once pixels
// flow, a stream that does not match the trained link (lanes, rate, pattern,
// enhanced framing, FEC) or whose M/N and TU do not carry it (DpSinkStatus.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/sinks/DdcDevices.h"
#include "sim/sinks/DpSinkLink.h"
#include "sim/sinks/I2c.h"

namespace sim {

// Request commands (high nibble of the first header byte).
inline constexpr uint8_t kAuxNativeWrite = 0x8;
inline constexpr uint8_t kAuxNativeRead = 0x9;
inline constexpr uint8_t kAuxI2cMot = 0x4;  // I2C commands: bit 2 MOT, bit 0 read

// Reply command bytes: native reply in bits 5:4, I2C reply in bits 7:6.
inline constexpr uint8_t kAuxReplyAck = 0x00;
inline constexpr uint8_t kAuxReplyNack = 0x10;
inline constexpr uint8_t kAuxReplyDefer = 0x20;
inline constexpr uint8_t kAuxReplyI2cNack = 0x40;
inline constexpr uint8_t kAuxReplyI2cDefer = 0x80;

// Most data bytes one AUX reply carries.
inline constexpr uint32_t kAuxMaxDataBytes = 16;

struct AuxRequest {
  uint8_t command = 0;   // 4-bit request command
  uint32_t address = 0;  // 20-bit DPCD address or 7-bit I2C address
  bool addressOnly = false;
  uint32_t length = 0;        // LEN + 1 (0 for address-only)
  std::vector<uint8_t> data;  // write data

  bool IsNative() const { return (command & 0x8) != 0; }
  bool IsRead() const { return (command & 0x1) != 0; }
  bool Mot() const { return (command & kAuxI2cMot) != 0; }
};

class AuxSink {
 public:
  virtual ~AuxSink() = default;
  // The reply bytes: the reply command first, then the data; none when the
  // sink does not answer at all (the controller's reply timer expires).
  virtual std::vector<uint8_t> Transact(const AuxRequest& request) = 0;
};

// How a scripted sink trains (the scenario's `training:` keys).
struct DpTrainingScript {
  // Lanes (0..3) that never report clock recovery.
  std::set<uint32_t> lanesWithoutClockRecovery;
  // Clock recovery fails on every lane above this lane bit rate (kbit/s); 0: no limit.
  uint64_t clockRecoveryMaxRateKbps = 0;
  // The lowest levels clock recovery and equalisation lock at; the sink asks
  // for them.
  DpDriveLevel clockRecoveryNeeds{};
  DpDriveLevel equalisationNeeds{};
  // ADJUST_REQUEST values (lane n in bits 4n+3..4n, swing in the low two bits)
  // served in place of the sink's own, one per status read of a training
  // round, the last repeating: a sink that asks for what the source cannot
  // give, or keeps changing its mind.
  std::vector<uint16_t> adjustRequests;
  // The link is lost right after each of the first N trainings that succeed.
  uint32_t dropLinkAfterTrainings = 0;

  bool operator==(const DpTrainingScript&) const = default;
};

// One training round: from TRAINING_PATTERN_SET 1 to its end.
struct DpTrainingRound {
  enum class Phase { ClockRecovery, Equalisation };
  enum class Result { InProgress, Trained, Failed };
  uint64_t startUs = 0;
  uint64_t rateKbps = 0;  // lane bit rate configured in the DPCD
  uint32_t lanes = 0;
  bool enhancedFraming = false;
  Phase phase = Phase::ClockRecovery;
  Result result = Result::InProgress;
  std::string equalisationPattern;  // "TPS2", "TPS3", "TPS4"; "" before equalisation
  uint32_t clockRecoveryReads = 0;  // lane-status reads in each phase
  uint32_t equalisationReads = 0;
  uint32_t earlyReads = 0;  // of those, read before the training interval had passed
  bool linkLost = false;    // the sink dropped the link after this round trained
  // Per lane, the levels that arrived at the last status read (the PHY's, or
  // TRAINING_LANEx_SET without a link view); nullopt where none is defined.
  std::vector<std::optional<DpDriveLevel>> levels;
};

class DpSink : public AuxSink {
 public:
  // DPCD of a DisplayPort 1.4 receiver: revision 1.4, 8.1 Gbit/s, four
  // lanes with enhanced framing, down-spread; other addresses read 0.
  explicit DpSink(std::vector<uint8_t> edid = {});

  std::vector<uint8_t> Transact(const AuxRequest& request) override;

  // --- control face ---
  void SetDpcd(uint32_t address, std::vector<uint8_t> bytes);
  uint8_t Dpcd(uint32_t address) const;
  // Native writes to this address are refused with NACK (the reply's M byte
  // says how many bytes of the request were written before it).
  void MarkUnsupported(uint32_t address) { unsupported_.insert(address); }
  I2cBus& I2c() { return i2c_; }
  // I2C-over-AUX stops so far: one for every request without MOT. An EDID
  // read that keeps MOT set until its final address-only read ends with
  // exactly one stop and leaves no I2C transaction open.
  uint32_t I2cStops() const { return i2cStops_; }
  // I2C-over-AUX data reads that arrived without MOT (each ended the I2C
  // transaction in the middle of the read).
  uint32_t I2cReadsWithoutMot() const { return i2cReadsWithoutMot_; }
  void SetEdid(std::vector<uint8_t> edid) { eeprom_->SetEdid(std::move(edid)); }
  const std::vector<uint8_t>& Edid() const { return eeprom_->Edid(); }

  // --- link training ---
  void SetTrainingScript(DpTrainingScript script) { script_ = std::move(script); }
  const DpTrainingScript& TrainingScript() const { return script_; }
  // What arrives from the source; without a view the sink trusts its DPCD.
  void SetLinkView(std::shared_ptr<DpLinkView> view) { view_ = std::move(view); }
  const DpLinkView* LinkView() const { return view_.get(); }
  const std::vector<DpTrainingRound>& TrainingRounds() const { return rounds_; }
  // The last round trained and its link still carries: every lane locked
  // and aligned with the signal still arriving as trained.
  bool LinkUp() const;
  // What the source did wrong so far, in order, each once; with a stream on
  // a link that is up, also what is wrong with the stream now.
  std::vector<std::string> Errors() const;
  // "accepted" (the stream fits the trained link), "refused" (errors),
  // "no stream" (link up, no pixels yet), "link up" (trained, no link view
  // to judge a stream), "link lost" (the sink dropped it), "no link" (never
  // trained, or the source no longer drives it), "training failed".
  std::string Verdict() const;
  // The sink's report for the tool: verdict and why, the trained link, drive
  // levels per lane, training rounds, the stream's M/N and TU, errors.
  virtual nlohmann::json Status() const;

 protected:
  // The link the DPCD configures.
  struct LinkConfig {
    uint32_t lanes = 0;
    uint64_t rateKbps = 0;  // 0 when the rate registers name no rate
    bool enhancedFraming = false;
    std::optional<uint32_t> rateIndex;  // LINK_RATE_SET, when it gives the rate
  };
  // Per lane: could it lock now, given what arrives.
  struct LaneCondition {
    bool clockRecoveryPossible = false;
    bool equalisationPossible = false;
    std::optional<DpDriveLevel> level;
  };

  LinkConfig Config() const;
  DpSourceLink SourceNow() const;
  std::vector<LaneCondition> Conditions(const LinkConfig& config, const DpSourceLink& source) const;
  uint64_t NowUs() const { return view_ ? view_->NowUs() : 0; }
  void Error(const std::string& error);

 private:
  std::vector<uint8_t> NativeRead(const AuxRequest& request);
  std::vector<uint8_t> NativeWrite(const AuxRequest& request);
  std::vector<uint8_t> I2cTransaction(const AuxRequest& request);

  // Training (DpSinkTraining.cpp).
  void OnDpcdWritten(uint32_t address, uint32_t count);
  void OnPatternWritten(uint8_t value);
  void StartRound();
  void EndRound(bool trained);
  // Updates the lane status; a read that covers LANE0_1_STATUS counts as a
  // status read of the round.
  void OnStatusRead(bool countsAsStatusRead);
  void UpdateLocks(const DpSourceLink& source, const std::vector<LaneCondition>& lanes);
  void CheckSourceAgainstDpcd(const LinkConfig& config, const DpSourceLink& source);
  uint16_t AdjustRequest() const;
  uint8_t SelectedPattern() const;
  uint8_t PatternField() const;
  uint64_t EqualisationSettleUs() const;
  // The signal has arrived for this long since the last training write.
  bool Settled(uint64_t microseconds) const;
  uint64_t MaxRateKbps() const;
  bool Supports(uint8_t pattern) const;

  // Status (DpSinkStatus.cpp).
  std::vector<std::string> StreamErrors(const DpStream& stream) const;
  std::optional<uint32_t> EdidPixelClockFor(const DpStream& stream) const;

  std::map<uint32_t, uint8_t> dpcd_;
  std::set<uint32_t> unsupported_;
  I2cBus i2c_;
  std::shared_ptr<EdidEeprom> eeprom_;
  uint32_t i2cStops_ = 0;
  uint32_t i2cReadsWithoutMot_ = 0;

  DpTrainingScript script_;
  std::shared_ptr<DpLinkView> view_;
  std::vector<DpTrainingRound> rounds_;
  std::vector<std::string> errors_;
  bool clockRecovered_[4] = {};
  bool equalised_[4] = {};
  bool aligned_ = false;
  bool dropped_ = false;
  uint32_t trainedRounds_ = 0;
  uint32_t statusReadsInRound_ = 0;
  uint64_t lastTrainingWriteUs_ = 0;
};

}  // namespace sim
