// The DP sink's judgement of the link it trained and the stream it receives,
// and its status report.
#include <cmath>
#include <cstdio>

#include "sim/edid/DetailedTimingPack.h"
#include "sim/sinks/DpSink.h"

namespace sim {

namespace {

// FEC is compared in StreamErrors and reported in Status from this one DPCD bit, so both show what
// the register holds and not what the source really sends.
constexpr uint32_t kFecConfiguration = 0x120;
constexpr uint8_t kFecReady = 0x01;

// A transfer unit is 32 to 64 link symbols.
constexpr uint32_t kMinTuSize = 32;
constexpr uint32_t kMaxTuSize = 64;
// Data M/N against link M/N and the stream's depth: the values truncate, so
// they agree to far better than this.
constexpr double kDataMnTolerance = 0.0005;
// Pixel clock against the timing's: what a monitor's clock recovery follows.
constexpr double kPixelClockTolerance = 0.005;

// Detailed timing descriptors: four in the base block, and those of each
// CTA-861 extension from its DTD offset to the end of its data.
constexpr size_t kEdidBlock = 128;
// Descriptors start at 54, 72, 90 and 108, and the last one ends at byte 125.
constexpr size_t kBaseDescriptors = 54;
constexpr size_t kDescriptorBytes = 18;
constexpr uint8_t kCtaExtensionTag = 0x02;

// Fixed-point text for the messages, for example Fixed(0.4125, 4) gives "0.4125"; snprintf cuts
// anything longer than 31 characters.
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

// The phase is kept when a round ends, so it tells where a failed round stopped. A round still in
// progress leaves the switch and gets the "in ..." wording.
const char* ResultName(const DpTrainingRound& round) {
  const bool equalising = round.phase == DpTrainingRound::Phase::Equalisation;
  switch (round.result) {
    case DpTrainingRound::Result::Trained: return round.linkLost ? "trained, then lost" : "trained";
    case DpTrainingRound::Result::Failed: return equalising ? "failed in equalisation" : "failed in clock recovery";
    case DpTrainingRound::Result::InProgress: break;
  }
  return equalising ? "in equalisation" : "in clock recovery";
}

nlohmann::json LevelsJson(const std::vector<std::optional<DpDriveLevel>>& levels) {
  nlohmann::json lanes = nlohmann::json::array();
  for (size_t lane = 0; lane < levels.size(); lane++) {
    nlohmann::json entry = {{"lane", lane}};
    // A lane without a defined level keeps its entry with nulls, so readers can tell it from level
    // 0 and the lane count stays right.
    if (levels[lane]) {
      entry["swing"] = levels[lane]->swing;
      entry["preEmphasis"] = levels[lane]->preEmphasis;
    } else {
      entry["swing"] = nullptr;
      entry["preEmphasis"] = nullptr;
    }
    lanes.push_back(entry);
  }
  return lanes;
}

nlohmann::json RoundJson(const DpTrainingRound& round) {
  // Each inner pair starts with a string, so the JSON library builds an object here and not an
  // array. A lost link has no key of its own; it shows only in the result text.
  return {{"rateKbps", round.rateKbps},
          {"lanes", round.lanes},
          {"enhancedFraming", round.enhancedFraming},
          {"equalisationPattern", round.equalisationPattern},
          {"clockRecoveryReads", round.clockRecoveryReads},
          {"equalisationReads", round.equalisationReads},
          {"earlyReads", round.earlyReads},
          {"result", ResultName(round)},
          {"driveLevels", LevelsJson(round.levels)}};
}

// Searches from the newest round back, so a later failed round does not hide an earlier trained
// one. The pointer goes into the given vector and is valid only until that vector changes.
const DpTrainingRound* LastTrained(const std::vector<DpTrainingRound>& rounds) {
  for (auto it = rounds.rbegin(); it != rounds.rend(); ++it) {
    if (it->result == DpTrainingRound::Result::Trained) {
      return &*it;
    }
  }
  return nullptr;
}

}  // namespace

// The stored training state is checked first; then the lane conditions are worked out afresh from
// the present DPCD configuration and source. The answer can therefore turn false between two calls
// without any new AUX request.
bool DpSink::LinkUp() const {
  if (rounds_.empty() || rounds_.back().result != DpTrainingRound::Result::Trained || dropped_ || !aligned_) {
    return false;
  }
  const std::vector<LaneCondition> lanes = Conditions(Config(), SourceNow());
  for (const LaneCondition& lane : lanes) {
    if (!lane.equalisationPossible) {
      return false;
    }
  }
  // With no lanes the loop above finds nothing to object to, so an empty list must be turned into
  // "not up" here.
  return !lanes.empty();
}

// Finds the EDID timing with the stream's geometry and returns its pixel clock in kHz. The clock
// itself is not part of the match, because StreamErrors compares it afterwards. Base block
// descriptors are tried before extension ones and the first match wins; nullopt means no timing
// fits.
std::optional<uint32_t> DpSink::EdidPixelClockFor(const DpStream& stream) const {
  const std::vector<uint8_t>& edid = Edid();
  std::vector<size_t> descriptors;
  for (size_t i = 0; i < 4; i++) {
    descriptors.push_back(kBaseDescriptors + kDescriptorBytes * i);
  }
  // Only complete 128-byte blocks are visited, which keeps the reads of bytes 0 and 2 of a block
  // inside the EDID.
  for (size_t block = kEdidBlock; block + kEdidBlock <= edid.size(); block += kEdidBlock) {
    const size_t dtdOffset = edid[block + 2];
    // Offsets below 4 would point into the extension's own four-byte header, so such a block adds
    // no descriptors.
    if (edid[block] != kCtaExtensionTag || dtdOffset < 4) {
      continue;
    }
    // The last byte of a block is its checksum, so descriptors must end before it. With a DTD
    // offset of 4 there is room for six, the last ending at byte 111.
    for (size_t d = block + dtdOffset; d + kDescriptorBytes <= block + kEdidBlock - 1; d += kDescriptorBytes) {
      descriptors.push_back(d);
    }
  }
  for (size_t offset : descriptors) {
    // The four base offsets were added without looking at the size; this skips them when the EDID
    // is empty or short.
    if (offset + kDescriptorBytes > edid.size()) {
      continue;
    }
    const std::optional<DISPLAY_TIMING> timing = DecodeDetailedTiming(edid.data() + offset);
    if (timing && timing->HActive == stream.hActive && timing->HBlank == stream.hBlank &&
        timing->VActive == stream.vActive && timing->VBlank == stream.vBlank &&
        (timing->Interlaced != 0) == stream.interlaced) {
      return timing->PixelClock;
    }
  }
  return std::nullopt;
}

// Collects every mismatch instead of stopping at the first, starting with the findings the view
// delivered. Nothing is stored, so each call judges the stream as it is now.
std::vector<std::string> DpSink::StreamErrors(const DpStream& stream) const {
  std::vector<std::string> errors = stream.problems;
  const DpTrainingRound* trained = LastTrained(rounds_);
  const DpSourceLink source = SourceNow();
  const LinkConfig config = Config();
  if (trained != nullptr && stream.lanes != trained->lanes) {
    errors.push_back("the stream is sent on " + std::to_string(stream.lanes) + " lanes; the link trained " +
                     std::to_string(trained->lanes));
  }
  if (source.pattern != DpSourcePattern::Normal) {
    errors.push_back(std::string("the source sends ") + DpSourcePatternName(source.pattern) +
                     " instead of the pixel stream");
  }
  if (source.enhancedFraming != config.enhancedFraming) {
    errors.push_back(std::string("enhanced framing is ") + (source.enhancedFraming ? "on" : "off") +
                     " at the source and " + (config.enhancedFraming ? "on" : "off") + " in LANE_COUNT_SET");
  }
  const bool sinkFec = (Dpcd(kFecConfiguration) & kFecReady) != 0;
  if (source.fecEnabled != sinkFec) {
    errors.push_back(std::string("FEC is ") + (source.fecEnabled ? "on" : "off") + " at the source and " +
                     (sinkFec ? "on" : "off") + " in FEC_CONFIGURATION");
  }
  // The ratios below divide by both N values, and a link M of 0 would make the expected data ratio
  // 0. The checks that follow have no meaning then, so the errors found so far are returned.
  if (stream.linkN == 0 || stream.dataN == 0 || stream.linkM == 0) {
    errors.push_back("link M/N " + std::to_string(stream.linkM) + "/" + std::to_string(stream.linkN) + ", data N " +
                     std::to_string(stream.dataN) + ": the sink cannot regenerate the stream clock");
    return errors;
  }
  if (stream.tuSize < kMinTuSize || stream.tuSize > kMaxTuSize) {
    errors.push_back("transfer unit of " + std::to_string(stream.tuSize) + " symbols; it is 32 to 64");
  }
  const double data = static_cast<double>(stream.dataM) / stream.dataN;
  const double link = static_cast<double>(stream.linkM) / stream.linkN;
  if (data >= 1.0) {
    errors.push_back("data M/N " + Fixed(data, 4) + ": the stream needs more than the link carries");
  }
  if (stream.msaBitsPerColor != 0 && stream.lanes != 0) {
    // Three components per pixel, spread over lanes that carry 8 bits per symbol. At 8 bits per
    // color on 4 lanes this is 24 / 32 = 0.75 of link M/N: a 148.5 MHz pixel clock on a 270 MHz
    // symbol clock gives 0.55 and so 0.4125.
    const double expected = 3.0 * stream.msaBitsPerColor * link / (8.0 * stream.lanes);
    if (std::fabs(data - expected) > expected * kDataMnTolerance) {
      errors.push_back("data M/N " + Fixed(data, 6) + " does not carry " + std::to_string(3 * stream.msaBitsPerColor) +
                       " bits per pixel at link M/N " + Fixed(link, 6) + " on " + std::to_string(stream.lanes) +
                       " lanes (" + Fixed(expected, 6) + ")");
    }
  }
  if (const std::optional<uint32_t> timingKhz = EdidPixelClockFor(stream); timingKhz && *timingKhz != 0) {
    // For a 148500 kHz timing the clock may be off by 742.5 kHz either way. Without a matching
    // timing the check is skipped.
    if (std::fabs(stream.pixelClockKhz - *timingKhz) > *timingKhz * kPixelClockTolerance) {
      errors.push_back("link M/N regenerate a pixel clock of " + Fixed(stream.pixelClockKhz, 1) +
                       " kHz; the timing runs at " + std::to_string(*timingKhz) + " kHz");
    }
  }
  return errors;
}

// Recorded errors come first and stream errors after them. The latter are added only to the
// returned copy, so they vanish once the stream is right or the link goes down.
std::vector<std::string> DpSink::Errors() const {
  std::vector<std::string> errors = errors_;
  if (view_ && LinkUp()) {
    if (const std::optional<DpStream> stream = view_->Stream()) {
      for (const std::string& error : StreamErrors(*stream)) {
        errors.push_back(error);
      }
    }
  }
  return errors;
}

std::string DpSink::Verdict() const {
  if (rounds_.empty()) {
    return "no link";
  }
  // A round still in progress gets this verdict too; the text from ResultName in Status tells the
  // two apart.
  if (rounds_.back().result != DpTrainingRound::Result::Trained) {
    return "training failed";
  }
  // Must come before the LinkUp test, which is also false for a dropped link and would report "no
  // link".
  if (dropped_) {
    return "link lost";
  }
  if (!LinkUp()) {
    return "no link";
  }
  // Recorded errors count as well, so a mistake made during training refuses even a stream that
  // fits.
  if (!Errors().empty()) {
    return "refused";
  }
  if (!view_) {
    return "link up";
  }
  return view_->Stream() ? "accepted" : "no stream";
}

nlohmann::json DpSink::Status() const {
  const std::string verdict = Verdict();
  const std::vector<std::string> errors = Errors();
  std::string why;
  if (verdict == "no link") {
    why = rounds_.empty() ? "the source never trained the link" : "the source no longer sends the trained link";
  } else if (verdict == "training failed") {
    const DpTrainingRound& last = rounds_.back();
    why = std::string(ResultName(last)) + " at " + std::to_string(last.rateKbps) + " kbit/s on " +
          std::to_string(last.lanes) + " lanes";
  } else if (verdict == "link lost") {
    why = "the sink dropped the link after training";
  } else if (verdict == "refused") {
    // The first entry is a recorded error when there is one, even if the stream has faults of its
    // own; the full list is under "errors".
    why = errors.front();
  } else if (verdict == "no stream") {
    why = "the link is up and no transcoder sends pixels on it";
  }

  nlohmann::json status = {{"verdict", verdict}, {"why", why}};
  const DpTrainingRound* trained = LastTrained(rounds_);
  const LinkConfig config = Config();
  if (trained != nullptr && LinkUp()) {
    status["link"] = {{"rateKbps", trained->rateKbps},
                      {"lanes", trained->lanes},
                      {"enhancedFraming", trained->enhancedFraming},
                      {"fec", (Dpcd(kFecConfiguration) & kFecReady) != 0}};
    // Reports the register that gave the rate: the LINK_RATE_SET index if that was used, otherwise
    // the raw LINK_BW_SET value.
    if (config.rateIndex) {
      status["link"]["linkRateSet"] = *config.rateIndex;
    } else {
      status["link"]["linkBwSet"] = Dpcd(0x100);
    }
  } else {
    status["link"] = nullptr;
  }
  // Unlike "link", the levels remain after the link is gone: those of the last trained round, else
  // of the latest round, else an empty list.
  status["driveLevels"] = LevelsJson(
      trained != nullptr ? trained->levels
                         : (rounds_.empty() ? std::vector<std::optional<DpDriveLevel>>{} : rounds_.back().levels));
  status["trainingRounds"] = rounds_.size();
  nlohmann::json rounds = nlohmann::json::array();
  for (const DpTrainingRound& round : rounds_) {
    rounds.push_back(RoundJson(round));
  }
  status["trainings"] = rounds;
  std::optional<DpStream> stream;
  if (view_ && LinkUp()) {
    stream = view_->Stream();
  }
  if (stream) {
    // The clock is rounded to 0.1 kHz for the report only; StreamErrors compares the unrounded
    // value.
    nlohmann::json s = {{"lanes", stream->lanes},     {"bitsPerColor", stream->bitsPerColor},
                        {"linkM", stream->linkM},     {"linkN", stream->linkN},
                        {"dataM", stream->dataM},     {"dataN", stream->dataN},
                        {"tuSize", stream->tuSize},   {"pixelClockKhz", std::round(stream->pixelClockKhz * 10) / 10},
                        {"hActive", stream->hActive}, {"vActive", stream->vActive}};
    const std::optional<uint32_t> timingKhz = EdidPixelClockFor(*stream);
    s["edidPixelClockKhz"] = timingKhz ? nlohmann::json(*timingKhz) : nlohmann::json(nullptr);
    status["stream"] = s;
  } else {
    status["stream"] = nullptr;
  }
  status["errors"] = errors;
  return status;
}

}  // namespace sim
