// Displays, EDIDs and a stand-in engine mode set for the mode manager's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "display/DisplayDevice.h"
#include "gal/core/GalEncoders.h"
#include "gal/core/GalModeSet.h"
#include "gal/pipeline/CurrentBank.h"
#include "sim/edid/DetailedTimingPack.h"
#include "sim/edid/EdidBuilder.h"
#include "sim/machine/Machine.h"

inline bool operator==(const MODE_SET_CONFIG& a, const MODE_SET_CONFIG& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

namespace tavix::test {

// Stands in for every encoder the mode set drives (HDMI also serves DVI):
// records what it is asked to light and to switch off and answers each
// enable with `result`. It writes no register; on a machine it is given it
// leaves, through the control face, what a lit display shows the pipeline
// models: the transcoder of the current bank running from the display's DDI
// into the current pipe, and the plane's share of the display buffer (the
// quick path's plane enable needs both). The eDP and DP links put no limit
// below the CD clock's. Installed after the image is (re)loaded.
struct EncoderRecorder {
  struct Enable {
    DISPLAY_DEVICE* display;
    UINT32 width, height;  // the source size: the mode's
    DISPLAY_TIMING timing;
  };
  static inline std::vector<Enable> enables;
  static inline std::vector<DISPLAY_DEVICE*> disables;
  static inline EFI_STATUS result = EFI_SUCCESS;
  static inline sim::Machine* machine = nullptr;

  static EFI_STATUS RecordEnable(DISPLAY_DEVICE* display, UINT32* sourceSize, DISPLAY_TIMING* timing) {
    enables.push_back({display, sourceSize[0], sourceSize[1], *timing});
    if (result == EFI_SUCCESS && machine != nullptr && display->DdiType <= DdiTypeF) {
      LightCurrentBank(display->DdiType);
    }
    return result;
  }
  static VOID RecordDisable(DISPLAY_DEVICE* display) {
    disables.push_back(display);
    if (machine != nullptr && CurrentTranscoder < 4) {
      machine->Registers().PokeBits(TransConf(CurrentTranscoder), 0, 1u << 31);
    }
  }
  static UINT32 NoLinkLimit(DISPLAY_DEVICE*) { return 0xFFFFFFFF; }
  static void Install(sim::Machine* on = nullptr) {
    enables.clear();
    disables.clear();
    result = EFI_SUCCESS;
    machine = on;
    const GAL_ENCODER_OPERATIONS recorder = {RecordEnable, RecordDisable};
    mGalEncoderOperations = {recorder, recorder, recorder, recorder, NoLinkLimit, NoLinkLimit};
  }
  // The encoders of this build back in place of the recorder, for enable and
  // disable only.
  static void UseTheBuildsEncoders() {
    mGalEncoderOperations.Edp = {EdpEnableDisplayDevice, EdpDisableDisplayDevice};
    mGalEncoderOperations.Dp = {DpEnableDisplayDevice, DpDisableDisplayDevice};
    mGalEncoderOperations.Hdmi = {HdmiEnableDisplayDevice, HdmiDisableDisplayDevice};
  }

 private:
  // Offsets as the hardware documents them.
  static uint32_t TransConf(uint32_t t) { return t == 3 ? 0x7F008 : 0x70008 + 0x1000 * t; }
  static void LightCurrentBank(uint32_t ddi) {
    sim::RegisterFile& regs = machine->Registers();
    const uint32_t t = CurrentTranscoder, pipe = CurrentPipe, plane = CurrentPlane;
    if (t >= 4 || pipe >= 3 || plane >= 3) {
      return;
    }
    static constexpr uint32_t kEdpInput[3] = {0, 5, 6};
    static constexpr uint32_t kBufferShare[3] = {0x02A90000, 0x055302AA, 0x07FF0554};
    regs.PokeBits(0x164280, 0, ddi == 5 ? 1u << 21 : 1u << (10 + ddi));  // DDI clock on
    if (t != 3) {
      regs.Poke(0x46140 + 4 * t, (ddi + 1) << 29);
    }
    regs.Poke((t == 3 ? 0x6F000 : 0x60000 + 0x1000 * t) + 0x400,
              0x80000000 | ddi << 28 | (t == 3 ? kEdpInput[pipe] << 12 : 0));
    regs.PokeBits(TransConf(t), 1u << 31, 0);
    regs.Poke(0x7027C + 0x1000 * plane, kBufferShare[plane]);
  }
};

// A descriptor packed by the simulator's own packer.
inline std::vector<uint8_t> Dtd(uint32_t pixelClockKhz, uint32_t hActive, uint32_t hBlank, uint32_t vActive,
                                uint32_t vBlank, uint8_t flags = 0x1E) {
  std::vector<uint8_t> dtd(18);
  sim::PackDetailedTiming({pixelClockKhz / 10, hActive, hBlank, vActive, vBlank, 48, 32, 3, 5, 0, 0, flags},
                          dtd.data());
  return dtd;
}

// An EDID base block whose descriptors, established timings (bytes 35-36,
// little-endian) and standard timings (up to 8 entries from byte 38) a test
// chooses; descriptors not given stay those of the builder (name, range
// limits, dummy: pixel clock 0).
inline std::vector<uint8_t> MakeEdid(const std::vector<std::vector<uint8_t>>& dtds = {}, uint16_t established = 0,
                                     const std::vector<std::pair<uint8_t, uint8_t>>& standard = {}) {
  sim::EdidDescription description;
  description.timing = {148500, 1920, 280, 88, 44, 1080, 45, 4, 5, 0, 2, 2};
  std::vector<uint8_t> edid = sim::BuildEdid(description);
  for (size_t i = 0; i < dtds.size(); i++) {
    std::memcpy(&edid[54 + 18 * i], dtds[i].data(), 18);
  }
  edid[35] = static_cast<uint8_t>(established);
  edid[36] = static_cast<uint8_t>(established >> 8);
  for (size_t i = 0; i < 8; i++) {
    const auto entry = i < standard.size() ? standard[i] : std::pair<uint8_t, uint8_t>{0, 0};
    edid[38 + 2 * i] = entry.first;
    edid[39 + 2 * i] = entry.second;
  }
  return edid;
}

// One display record with its private data and EDID held by the test.
struct TestDisplay : DISPLAY_DEVICE {
  LFP_PRIVATE_DATA lfp{};
  EFP_PRIVATE_DATA efp{};
  std::vector<uint8_t> edid;
  std::vector<uint8_t> mipiConfig = std::vector<uint8_t>(122);

  TestDisplay(UINT32 displayType, UINT32 ddi, UINT64 efpIndex) : DISPLAY_DEVICE{} {
    Signature = DISPLAY_DEVICE_SIGNATURE;
    DisplayType = displayType;
    DdiType = ddi;
    EfpIndex = efpIndex;
    Attached = 1;
    const bool panel = displayType == DisplayTypeEdp || displayType == DisplayTypeMipi;
    DeviceClass = panel ? DeviceClassLfp : DeviceClassEfp;
    if (panel) {
      lfp.MipiConfig = mipiConfig.data();
      PrivateData = &lfp;
      PrivateDataSize = sizeof lfp;
    } else {
      PrivateData = &efp;
      PrivateDataSize = sizeof efp;
    }
  }
  TestDisplay(const TestDisplay&) = delete;

  TestDisplay& WithEdid(std::vector<uint8_t> bytes, UINT32 valid = 1) {
    edid = std::move(bytes);
    Edid = edid.data();
    EdidSize = static_cast<UINT32>(edid.size());
    EdidValid = valid;
    return *this;
  }
};

inline std::unique_ptr<TestDisplay> EdpPanel() { return std::make_unique<TestDisplay>(DisplayTypeEdp, DdiTypeA, 0); }
inline std::unique_ptr<TestDisplay> Hdmi(UINT64 efpIndex = 0, UINT8 maxDataRate = 0) {
  auto display = std::make_unique<TestDisplay>(DisplayTypeHdmi, DdiTypeB, efpIndex);
  display->efp.HdmiMaxDataRate = maxDataRate;
  return display;
}
inline std::unique_ptr<TestDisplay> Dvi(UINT64 efpIndex = 0) {
  return std::make_unique<TestDisplay>(DisplayTypeDvi, DdiTypeB, efpIndex);
}

// A standard-timing entry: HActive = byte 0 x 8 + 248, refresh = 60 + byte 1
// bits 0-5, aspect by bits 6-7 (0 16:10, 1 4:3, 2 5:4, 3 16:9).
inline std::pair<uint8_t, uint8_t> StandardTiming(uint32_t hActive, uint32_t aspect, uint32_t refresh) {
  return {static_cast<uint8_t>((hActive - 248) / 8), static_cast<uint8_t>((aspect << 6) | (refresh - 60))};
}

}  // namespace tavix::test
