/*
 * Judges a TMDS signal against the limits set by a monitor's EDID, its SCDC registers and an
 * optional adaptor. The EDID is parsed once, at construction; each evaluation then runs the rate,
 * scrambling and InfoFrame checks in turn, and they append to one shared verdict. There is a
 * picture only when no problem was recorded; notes do not prevent it. The SCDC registers are read
 * anew at each evaluation, so the same signal can be judged differently once they change. The
 * status report is built from one signal and its verdict.
 */
#include "sim/sinks/HdmiSink.h"

#include <cstdio>

namespace sim {

namespace {

// Compared with a strict greater-than, so exactly 340000 kHz still belongs to the low range.
constexpr uint32_t kHighTmdsRateKhz = 340000;
constexpr uint32_t kSingleLinkTmdsKhz = 165000;
constexpr uint32_t kBlockBytes = 128;
// The EDID stores an OUI least significant byte first: 03 0C 00 is assembled to 0x000C03.
constexpr uint32_t kHdmiVsdbOui = 0x000C03;
constexpr uint32_t kHfVsdbOui = 0xC45DD8;

std::string Khz(uint32_t khz) { return std::to_string(khz) + " kHz"; }

std::string HexByte(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%X", value);
  return text;
}

// The maximum pixel clock of the base block's range-limits descriptor.
uint32_t RangeLimitMaxPixelClock(const std::vector<uint8_t>& edid) {
  // Visits the four 18-byte descriptors at offsets 54, 72, 90 and 108; a fifth at 126 would run
  // past the block. The caller must have checked that the EDID holds at least 128 bytes.
  for (uint32_t descriptor = 0x36; descriptor + 18 <= kBlockBytes; descriptor += 18) {
    const uint8_t* d = edid.data() + descriptor;
    // A detailed timing has its pixel clock in the first two bytes; zeros there mark another kind
    // of descriptor, and tag 0xFD means range limits.
    if (d[0] == 0 && d[1] == 0 && d[3] == 0xFD) {
      // The byte counts units of 10 MHz: 30 gives 300000 kHz.
      return uint32_t{d[9]} * 10000;
    }
  }
  return 0;
}

// The data blocks of the first CEA-861 extension.
void ReadCeaBlocks(const std::vector<uint8_t>& edid, HdmiSinkCapabilities& caps, uint32_t& hdmiVsdbMaxKhz) {
  // Only the block right after the base block is examined, and it must be a CEA extension (tag
  // 0x02) of revision 3 or later; otherwise the outputs stay as the caller set them.
  if (edid.size() < 2 * kBlockBytes || edid[126] == 0 || edid[kBlockBytes] != 0x02 || edid[kBlockBytes + 1] < 3) {
    return;
  }
  const uint8_t* block = edid.data() + kBlockBytes;
  // Byte 2 is the offset at which the data blocks end. The clamp keeps the walk inside the
  // extension; a value of 4 or less means there are no data blocks.
  const uint32_t end = std::min<uint32_t>(block[2], kBlockBytes);
  for (uint32_t at = 4; at < end;) {
    const uint32_t tag = block[at] >> 5;
    const uint32_t length = block[at] & 0x1F;
    // A data block that claims more bytes than remain ends the walk; what earlier blocks set is
    // kept.
    if (at + 1 + length > end) {
      break;
    }
    const uint8_t* payload = block + at + 1;
    if (tag == 1) {
      caps.audio = true;
    } else if (tag == 3 && length >= 3) {
      const uint32_t oui = payload[0] | payload[1] << 8 | payload[2] << 16;
      // The length test guards payload[6]: a VSDB with just the OUI and physical address has
      // length 5 and gives no rate.
      if (oui == kHdmiVsdbOui && length >= 7) {
        hdmiVsdbMaxKhz = uint32_t{payload[6]} * 5000;
      } else if (oui == kHfVsdbOui && length >= 6 && payload[3] == 1) {
        caps.hfVsdb = true;
        // A rate byte of 120 becomes 600000 kHz.
        caps.hfVsdbMaxTmdsKhz = uint32_t{payload[4]} * 5000;
        caps.scdcPresent = (payload[5] & 0x80) != 0;
        caps.lte340Scramble = (payload[5] & 0x08) != 0;
      }
    }
    // Counting the header byte moves the walk on even past an empty data block, so the loop ends.
    at += 1 + length;
  }
}

// The mask keeps the index inside the table, so a caller can pass a shifted byte with higher bits
// still set. The three lookups below work the same way.
const char* ColorFormat(uint32_t y) {
  static constexpr const char* kNames[] = {"RGB", "YCbCr 4:2:2", "YCbCr 4:4:4", "YCbCr 4:2:0"};
  return kNames[y & 3];
}
const char* Colorimetry(uint32_t c) {
  static constexpr const char* kNames[] = {"no data", "SMPTE 170M", "ITU-R BT.709", "extended"};
  return kNames[c & 3];
}
const char* PictureAspect(uint32_t m) {
  static constexpr const char* kNames[] = {"no data", "4:3", "16:9", "reserved"};
  return kNames[m & 3];
}
const char* Quantization(uint32_t q) {
  static constexpr const char* kNames[] = {"default", "limited", "full", "reserved"};
  return kNames[q & 3];
}

nlohmann::json InfoFrameJson(const AviInfoFrame& frame) {
  return {{"Type", HexByte(frame.type)},
          {"Version", frame.version},
          {"Length", frame.length},
          {"ChecksumValid", frame.checksumValid},
          {"Vic", frame.vic},
          {"ColorFormat", frame.colorFormat},
          {"Colorimetry", frame.colorimetry},
          {"Quantization", frame.quantization},
          {"PictureAspect", frame.pictureAspect}};
}

}  // namespace

HdmiSinkCapabilities ReadHdmiSinkCapabilities(const std::vector<uint8_t>& edid, bool dvi) {
  HdmiSinkCapabilities caps;
  // This limit stays in force for an EDID that is too short, for a DVI monitor and when neither
  // VSDB gives a rate.
  caps.maxTmdsCharacterRateKhz = kSingleLinkTmdsKhz;
  caps.maxTmdsFrom = "single link";
  if (edid.size() < kBlockBytes) {
    return caps;
  }
  caps.maxPixelClockKhz = RangeLimitMaxPixelClock(edid);
  uint32_t hdmiVsdbMaxKhz = 0;
  ReadCeaBlocks(edid, caps, hdmiVsdbMaxKhz);
  // Returning here keeps a DVI monitor at 165000 kHz even if its EDID carries VSDBs; the pixel
  // clock limit and the flags read above remain set.
  if (dvi) {
    return caps;
  }
  // The HF-VSDB wins whenever its rate is nonzero: with 600000 kHz here and 300000 kHz in the HDMI
  // VSDB, the limit is 600000. A zero rate falls through to the HDMI VSDB.
  if (caps.hfVsdb && caps.hfVsdbMaxTmdsKhz != 0) {
    caps.maxTmdsCharacterRateKhz = caps.hfVsdbMaxTmdsKhz;
    caps.maxTmdsFrom = "HF-VSDB";
  } else if (hdmiVsdbMaxKhz != 0) {
    caps.maxTmdsCharacterRateKhz = hdmiVsdbMaxKhz;
    caps.maxTmdsFrom = "HDMI VSDB";
  }
  return caps;
}

AviInfoFrame DecodeAviInfoFrame(const std::array<uint8_t, 32>& bytes) {
  AviInfoFrame frame;
  frame.type = bytes[0];
  frame.version = bytes[1];
  frame.length = bytes[2];
  // Bytes 0..2 are the header and byte 3 is not sent; the checksum (byte 4)
  // and payload bytes 1..length (bytes 5..) follow. Header, checksum and
  // payload sum to 0 modulo 256; the payload must fit the buffer.
  uint32_t sum = bytes[0] + bytes[1] + bytes[2];
  // Index 4 + 27 = 31 is the last byte of the buffer, so the clamp stops a larger length from
  // reading past it; the length test below then marks that frame invalid.
  const uint32_t length = std::min<uint32_t>(frame.length, 27);
  // Starting at 0 includes the checksum byte: a length of 13 adds bytes 4 to 17.
  for (uint32_t i = 0; i <= length; i++) {
    sum += bytes[4 + i];
  }
  frame.checksumValid = frame.type == 0x82 && frame.length <= 27 && sum % 256 == 0;
  const uint8_t pb1 = bytes[5], pb2 = bytes[6], pb3 = bytes[7], pb4 = bytes[8];
  frame.colorFormat = ColorFormat(pb1 >> 5);
  frame.activeFormatValid = (pb1 & 0x10) != 0;
  // For example, pb2 = 0xA8 gives 2 (ITU-R BT.709) from the top two bits, 2 (16:9) from the next
  // two and active format 8 from the low four.
  frame.colorimetry = Colorimetry(pb2 >> 6);
  frame.pictureAspect = PictureAspect(pb2 >> 4);
  frame.activeFormat = pb2 & 0xF;
  frame.quantization = Quantization(pb3 >> 2);
  frame.vic = pb4;
  return frame;
}

// The EDID itself is not kept, so changing it later does not alter this sink's limits.
HdmiSink::HdmiSink(bool dvi, const std::vector<uint8_t>& edid, const ScdcDevice* scdc, const DualModeAdaptor* adaptor)
    : dvi_(dvi), capabilities_(ReadHdmiSinkCapabilities(edid, dvi)), scdc_(scdc), adaptor_(adaptor) {}

// The limits are tested independently, so one signal can collect several problems: 200000 kHz
// against a single-link sink behind a 165000 kHz adaptor adds two.
void HdmiSink::CheckRates(const HdmiSignal& signal, HdmiSinkVerdict& verdict) const {
  const uint32_t rate = signal.tmdsCharacterRateKhz;
  if (rate > capabilities_.maxTmdsCharacterRateKhz) {
    verdict.problems.push_back("TMDS character rate " + Khz(rate) + " is above the sink's " +
                               Khz(capabilities_.maxTmdsCharacterRateKhz) + " (" + capabilities_.maxTmdsFrom + ")");
  }
  // The pixel clock needs its own test because deep colour raises the TMDS rate above it: 148500
  // kHz at 12 bits per component is sent at 222750 kHz.
  if (capabilities_.maxPixelClockKhz != 0 && signal.pixelClockKhz > capabilities_.maxPixelClockKhz) {
    verdict.problems.push_back("pixel clock " + Khz(signal.pixelClockKhz) + " is above the range limit " +
                               Khz(capabilities_.maxPixelClockKhz));
  }
  if (adaptor_ != nullptr && rate > adaptor_->MaxTmdsClockKhz()) {
    verdict.problems.push_back("TMDS character rate " + Khz(rate) + " is above the DP dual-mode adaptor's " +
                               Khz(adaptor_->MaxTmdsClockKhz()));
  }
}

void HdmiSink::CheckScrambling(const HdmiSignal& signal, HdmiSinkVerdict& verdict) const {
  const bool high = signal.tmdsCharacterRateKhz > kHighTmdsRateKhz;
  const bool asked =
      capabilities_.hfVsdb && (capabilities_.hfVsdbMaxTmdsKhz > kHighTmdsRateKhz || capabilities_.lte340Scramble);
  // DVI has no scrambling and no SCDC, so the remaining checks do not apply to it.
  if (dvi_) {
    if (signal.scrambling || signal.bitClockRatio40) {
      verdict.problems.push_back("HDMI-only data sent to a DVI monitor: scrambled TMDS");
    }
    return;
  }
  // Above 340000 kHz scrambling is required whatever the EDID asks. An unscrambled 594000 kHz
  // signal at ratio 1/10 fails here and at the ratio check, while a cleared SCDC configuration
  // agrees with it and adds nothing.
  if (high && !signal.scrambling) {
    verdict.problems.push_back("TMDS character rate " + Khz(signal.tmdsCharacterRateKhz) +
                               " is above 340000 kHz without scrambling");
  } else if (!high && signal.scrambling != asked) {
    verdict.problems.push_back(signal.scrambling ? "scrambled signal to a sink that did not ask for scrambling"
                                                 : "signal not scrambled although the sink's HF-VSDB asks for it");
  }
  if (high != signal.bitClockRatio40) {
    verdict.problems.push_back(high ? "TMDS bit clock ratio 1/10 above 340000 kHz (1/40 needed)"
                                    : "TMDS bit clock ratio 1/40 at or below 340000 kHz");
  }
  // Without an SCDC device the configuration counts as 0, so a scrambled or 1/40 signal fails the
  // comparisons below.
  const uint8_t config = scdc_ != nullptr ? scdc_->Registers()[ScdcDevice::kTmdsConfig] : 0;
  const bool sinkScrambling = (config & ScdcDevice::kScramblingEnable) != 0;
  const bool sinkRatio40 = (config & ScdcDevice::kBitClockRatio40) != 0;
  if (sinkScrambling != signal.scrambling) {
    verdict.problems.push_back(std::string("the sink's SCDC TMDS configuration ") + HexByte(config) +
                               (signal.scrambling ? " does not enable scrambling" : " expects a scrambled signal"));
  }
  if (sinkRatio40 != signal.bitClockRatio40) {
    verdict.problems.push_back(std::string("the sink's SCDC TMDS configuration ") + HexByte(config) + " expects the " +
                               (sinkRatio40 ? "1/40" : "1/10") + " TMDS bit clock ratio");
  }
}

void HdmiSink::CheckInfoFrame(const HdmiSignal& signal, HdmiSinkVerdict& verdict) const {
  // InfoFrames travel in data islands, which only HDMI mode sends.
  if (!signal.aviInfoFrame || signal.mode != "HDMI") {
    return;
  }
  // Reached only in HDMI mode, so this adds to the mode problem Evaluate has already recorded.
  if (dvi_) {
    verdict.problems.push_back("HDMI-only data sent to a DVI monitor: AVI InfoFrame");
    return;
  }
  AviInfoFrame frame = DecodeAviInfoFrame(*signal.aviInfoFrame);
  if (!frame.checksumValid) {
    verdict.notes.push_back("AVI InfoFrame discarded: header or checksum wrong");
  }
  verdict.aviInfoFrame = frame;
}

HdmiSinkVerdict HdmiSink::Evaluate(const HdmiSignal& signal) const {
  HdmiSinkVerdict verdict;
  // "no signal" goes in first because Status gives the first problem as the reason; the source's
  // own findings follow it. The verdict's picture flag stays false by default.
  if (!signal.driven) {
    verdict.problems.push_back("no signal");
    for (const std::string& problem : signal.sourceProblems) {
      verdict.problems.push_back("source: " + problem);
    }
    return verdict;
  }
  // The later checks assume TMDS, so any other kind of signal ends here with a single problem.
  if (signal.mode != "HDMI" && signal.mode != "DVI") {
    verdict.problems.push_back("no TMDS signal: the port sends " + signal.mode);
    return verdict;
  }
  if (dvi_ && signal.mode == "HDMI") {
    verdict.problems.push_back("HDMI-only data sent to a DVI monitor: HDMI mode (data islands, guard bands)");
  }
  CheckRates(signal, verdict);
  CheckScrambling(signal, verdict);
  CheckInfoFrame(signal, verdict);
  // Must come after all the checks, since each reports a failure only by adding to the problems.
  verdict.picture = verdict.problems.empty();
  return verdict;
}

nlohmann::json HdmiSink::Status() const {
  // The signal is fetched once and handed to Evaluate; fetching it again could pair a verdict with
  // values from another moment.
  const HdmiSignal signal = Signal();
  const HdmiSinkVerdict verdict = Evaluate(signal);
  nlohmann::json status;
  status["Kind"] = dvi_ ? "DVI" : "HDMI";
  nlohmann::json received = {{"Driven", signal.driven}};
  if (signal.driven) {
    // A count of 0 gives an empty string for an unknown pipe instead of a string holding a NUL
    // character.
    received["Pipe"] = std::string(signal.pipe != 0 ? 1 : 0, signal.pipe);
    received["Transcoder"] = signal.transcoder;
    received["Mode"] = signal.mode;
    received["TmdsCharacterRate"] = signal.tmdsCharacterRateKhz;
    received["PixelClock"] = signal.pixelClockKhz;
    received["HActive"] = signal.hActive;
    received["VActive"] = signal.vActive;
    received["Interlaced"] = signal.interlaced;
    received["Bpc"] = signal.bpc;
    received["Scrambling"] = signal.scrambling;
    received["TmdsBitClockRatio"] = signal.bitClockRatio40 ? "1/40" : "1/10";
  }
  status["Signal"] = received;
  nlohmann::json limits = {{"MaxTmdsCharacterRate", capabilities_.maxTmdsCharacterRateKhz},
                           {"MaxTmdsFrom", capabilities_.maxTmdsFrom},
                           {"MaxPixelClock", capabilities_.maxPixelClockKhz}};
  if (adaptor_ != nullptr) {
    limits["Adaptor"] = {{"Type", adaptor_->AdaptorType() == DualModeAdaptor::Type::Type1 ? "type1" : "type2"},
                         {"MaxTmdsClock", adaptor_->MaxTmdsClockKhz()}};
  }
  status["Limits"] = limits;
  status["HfVsdb"] = {{"Present", capabilities_.hfVsdb},
                      {"MaxTmdsCharacterRate", capabilities_.hfVsdbMaxTmdsKhz},
                      {"ScdcPresent", capabilities_.scdcPresent},
                      {"Lte340Scramble", capabilities_.lte340Scramble}};
  // The writes the SCDC took are in the monitor's own "scdc" status; here
  // the registers as the sink descrambles by them.
  if (scdc_ != nullptr) {
    status["ScdcRegisters"] = {{"TmdsConfig", HexByte(scdc_->Registers()[ScdcDevice::kTmdsConfig])},
                               {"SourceVersion", scdc_->Registers()[ScdcDevice::kSourceVersion]}};
  } else {
    status["ScdcRegisters"] = nullptr;
  }
  status["AviInfoFrame"] = verdict.aviInfoFrame ? InfoFrameJson(*verdict.aviInfoFrame) : nlohmann::json(nullptr);
  status["Picture"] = verdict.picture;
  status["Problems"] = verdict.problems;
  status["Notes"] = verdict.notes;
  // The head of the monitor's line in the run report.
  status["verdict"] = verdict.picture ? "picture" : signal.driven ? "no picture" : "no signal";
  // The first problem follows the order of the checks, so a rate problem comes before a scrambling
  // one; the full list is under "Problems".
  status["why"] = verdict.problems.empty() ? "" : verdict.problems.front();
  return status;
}

}  // namespace sim
