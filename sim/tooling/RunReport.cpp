/*
 * Gathers what a finished run left behind into one JSON object. RunReportJson drives the rest: it
 * queries the driver state once and passes that same copy to the display, child, GOP and engine
 * sections, so these agree with each other. Handles, protocols and names are read back from the
 * emulated firmware, while the scan-out comes from the caller and is matched to displays by port
 * number. Missing objects, such as an empty display slot or an absent GOP, become JSON null, so a
 * partly failed run still gives a report.
 */
#include "sim/tooling/RunReport.h"

#include "base/PrintLib.h"
#include "driver/ChildDevice.h"
#include "driver/ModeManager.h"
#include "sim/common/Hex.h"
#include "sim/firmware/DevicePathText.h"
#include "sim/scanout/Report.h"
#include "sim/tooling/EngineReport.h"
#include "sim/tooling/VbtDecoder.h"
#include "uefi/Protocol/ComponentName2.h"

namespace sim {
namespace {

using json = nlohmann::json;

// The const_cast where this is used is needed because GetControllerName takes a non-const CHAR8
// pointer.
constexpr CHAR8 kLanguage[] = "en-US";

std::string Narrow(const CHAR16* text) {
  std::string result;
  for (; text != nullptr && *text != 0; text++) {
    result += *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  return result;
}

// The child's name as firmware asks the driver for it.
json ChildName(SimPlatform& platform, EFI_HANDLE child) {
  // The component name protocol is looked up on the driver's image handle, not on the child. With
  // no image the lookup is skipped and the name ends up null.
  auto* names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL*>(
      platform.DriverImage() == nullptr
          ? nullptr
          : platform.firmware().InterfaceOn(platform.DriverImage(), gEfiComponentName2ProtocolGuid));
  CHAR16* name = nullptr;
  // The order matters: the call is made only with a protocol in hand, and name is read only after
  // the call succeeded.
  if (names == nullptr || EFI_ERROR(names->GetControllerName(names, platform.GraphicsController(), child,
                                                             const_cast<CHAR8*>(kLanguage), &name))) {
    return nullptr;
  }
  return Narrow(name);
}

// The pipe that scans out to the display's DDI, if any.
const scanout::PipeOutput* PipeOf(const DISPLAY_DEVICE& display, const std::vector<scanout::PipeOutput>& pipes) {
  for (const scanout::PipeOutput& pipe : pipes) {
    // The DdiTypeF bound comes first, so a display with a later DdiType matches no pipe even if
    // its number equals some port. If several pipes feed one port, the first in the list wins.
    if (display.DdiType <= DdiTypeF && pipe.signal.port == static_cast<int>(display.DdiType)) {
      return &pipe;
    }
  }
  return nullptr;
}

// An empty slot gives null rather than being left out, so the caller's DisplayDevice array keeps
// both positions.
json ChildDisplayJson(const DISPLAY_DEVICE* display, const DriverState& driver,
                      const std::vector<scanout::PipeOutput>& pipes) {
  if (display == nullptr) {
    return nullptr;
  }
  // Compared by pointer: the display counts as driven only if this very object is in
  // activeDisplays, not one with equal fields.
  bool driven = false;
  for (const DISPLAY_DEVICE* active : driver.activeDisplays) {
    driven = driven || active == display;
  }
  const scanout::PipeOutput* pipe = PipeOf(*display, pipes);
  // A pipe on the right port is not enough; its image must hold pixels too. A display can
  // therefore be Driven yet not Lit, and Pipe is then null even though a pipe was found.
  const bool lit = pipe != nullptr && !pipe->image.Empty();
  return {{"DisplayType", display->DisplayType},
          {"DdiType", display->DdiType},
          {"EfpIndex", display->EfpIndex},
          {"Adr", Hex(AcpiAdrOfDisplay(display))},
          {"EdidValid", display->EdidValid},
          {"Timing", DisplayTimingJson(display->Timing)},
          {"Driven", driven},
          {"Lit", lit},
          {"Pipe", lit ? json(std::string(1, pipe->pipe)) : json(nullptr)}};
}

// A null mode table gives an empty array whatever NumberOfModes says. Mode is the table index, and
// PixelsPerScanLine is computed from the width, as the table entry is not asked for it.
json ModesJson(const GFX_CHILD_INFO& info) {
  json modes = json::array();
  for (UINT32 mode = 0; info.SupportedModes != nullptr && mode < info.NumberOfModes; mode++) {
    const SUPPORTED_MODE& entry = info.SupportedModes[mode];
    modes.push_back({{"Mode", mode},
                     {"HorizontalResolution", entry.HActive},
                     {"VerticalResolution", entry.VActive},
                     {"PixelsPerScanLine", PixelsPerScanLineOf(entry.HActive)}});
  }
  return modes;
}

json HandlesJson(SimPlatform& platform) {
  json handles = json::array();
  for (const HandleReport& handle : platform.Handles()) {
    handles.push_back({{"handle", handle.name}, {"protocols", handle.protocols}});
  }
  return handles;
}

json ProtocolsOn(SimPlatform& platform, EFI_HANDLE handle) {
  json protocols = json::array();
  for (const EFI_GUID& guid : platform.firmware().ProtocolsOn(handle)) {
    protocols.push_back(Firmware::ProtocolName(guid));
  }
  return protocols;
}

json DriverModelCallsJson(SimPlatform& platform) {
  json calls = json::array();
  for (const DriverModelCall& call : platform.DriverModelCalls()) {
    calls.push_back({{"operation", call.operation},
                     {"controller", platform.HandleName(call.controller)},
                     {"status", StatusText(call.status)}});
  }
  return calls;
}

// totalUs is the platform's clock reading, not the sum of the waits listed in byWait.
json VirtualTimeJson(SimPlatform& platform) {
  json waits = json::array();
  for (const WaitTime& wait : platform.WaitTimes()) {
    waits.push_back({{"wait", wait.wait}, {"stalls", wait.stalls}, {"us", wait.microseconds}});
  }
  return {{"totalUs", platform.NowUs()}, {"byWait", waits}};
}

}  // namespace

std::string StatusText(EFI_STATUS status) {
  const char* name = StatusName(status);
  return name != nullptr ? name : Hex(status);
}

json DisplayTimingJson(const DISPLAY_TIMING& t) {
  return {{"PixelClock", t.PixelClock},
          {"HActive", t.HActive},
          {"HBlank", t.HBlank},
          {"HSyncOffset", t.HSyncOffset},
          {"HSyncWidth", t.HSyncWidth},
          {"VActive", t.VActive},
          {"VBlank", t.VBlank},
          {"VSyncOffset", t.VSyncOffset},
          {"VSyncWidth", t.VSyncWidth},
          {"Interlaced", t.Interlaced},
          {"HSyncPolarity", t.HSyncPolarity},
          {"VSyncPolarity", t.VSyncPolarity}};
}

// Walks the driver's own child list rather than the handle database, so a child whose handle has
// gone is still reported, with null for handle, path and name.
json ChildrenJson(SimPlatform& platform, const DriverState& driver, const std::vector<scanout::PipeOutput>& pipes) {
  json children = json::array();
  for (const DXE_GFX_CHILD_DEVICE* child : driver.childDevices) {
    const GFX_CHILD_INFO& info = *child->GfxChildInfo;
    // The driver may hold a handle the firmware no longer knows. Name, path text and protocols are
    // asked for only when this is true.
    const bool installed = child->Handle != nullptr && platform.firmware().HandleExists(child->Handle);
    // Empty slots are skipped here, so Adr can be shorter than DisplayDevice and its positions
    // need not match.
    json adr = json::array();
    for (const DISPLAY_DEVICE* display : info.DisplayDevice) {
      if (display != nullptr) {
        adr.push_back(Hex(AcpiAdrOfDisplay(display)));
      }
    }
    // The json(...) wrappers give both branches of each ?: one type. The two-element DisplayDevice
    // list stays an array, because the library turns a braced list into an object only when each
    // element is itself a pair starting with a string.
    children.push_back(
        {{"handle", installed ? json(platform.HandleName(child->Handle)) : json(nullptr)},
         {"DevicePath",
          installed && child->DevicePath != nullptr ? json(DevicePathToText(child->DevicePath)) : json(nullptr)},
         {"Adr", adr},
         {"Name", installed ? ChildName(platform, child->Handle) : json(nullptr)},
         {"protocols", installed ? ProtocolsOn(platform, child->Handle) : json::array()},
         {"GopActive", child == driver.activeGopChild},
         {"IsDualDisplay", info.IsDualDisplay},
         {"DisplayDevice",
          {ChildDisplayJson(info.DisplayDevice[0], driver, pipes),
           ChildDisplayJson(info.DisplayDevice[1], driver, pipes)}},
         {"NumberOfModes", info.NumberOfModes},
         {"modes", ModesJson(info)}});
  }
  return children;
}

json GopJson(SimPlatform& platform, const DriverState& driver) {
  const DXE_GFX_CHILD_DEVICE* child = driver.activeGopChild;
  if (child == nullptr || child->Handle == nullptr) {
    return nullptr;
  }
  // Looked up under driver.gopGuid, since the driver can publish its GOP under a GUID other than
  // the standard one.
  auto* gop =
      static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(platform.firmware().InterfaceOn(child->Handle, driver.gopGuid));
  if (gop == nullptr || gop->Mode == nullptr) {
    return nullptr;
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode = *gop->Mode;
  // Only Info becomes null when the mode record has no details; MaxMode, Mode and the frame buffer
  // fields are still reported.
  json info = nullptr;
  if (mode.Info != nullptr) {
    info = {{"Version", mode.Info->Version},
            {"HorizontalResolution", mode.Info->HorizontalResolution},
            {"VerticalResolution", mode.Info->VerticalResolution},
            {"PixelFormat", mode.Info->PixelFormat},
            {"PixelsPerScanLine", mode.Info->PixelsPerScanLine}};
  }
  return {{"handle", platform.HandleName(child->Handle)},
          {"Guid", Firmware::GuidText(driver.gopGuid)},
          {"MaxMode", mode.MaxMode},
          {"Mode", mode.Mode},
          {"Info", info},
          {"SizeOfInfo", mode.SizeOfInfo},
          {"FrameBufferBase", Hex(mode.FrameBufferBase)},
          {"FrameBufferSize", mode.FrameBufferSize}};
}

json MonitorsJson(SimPlatform& platform) {
  json monitors = json::array();
  for (const auto& monitor : platform.monitors().Monitors()) {
    const MonitorConfig& config = monitor->Config();
    // plugged is asked of the monitor itself, not taken from its configuration. An empty EDID is
    // shown as "none", otherwise its source is named.
    json entry{{"kind", MonitorKindName(config.kind)},
               {"port", std::string(1, config.port)},
               {"plugged", monitor->Plugged()},
               {"edid", config.edid.empty() ? "none" : config.edidSource}};
    // An entry has either aux or gmbusPin, not both, so readers must test which key is there.
    if (config.UsesAux()) {
      entry["aux"] = std::string(1, config.auxChannel);
    } else {
      entry["gmbusPin"] = config.gmbusPin;
    }
    entry["sink"] = monitor->Status();
    monitors.push_back(entry);
  }
  return monitors;
}

json RunReportJson(SimPlatform& platform, EFI_STATUS loadStatus, const std::vector<scanout::PipeOutput>& pipes,
                   const BootTimeline& timeline) {
  json report;
  report["scenario"] = platform.ScenarioName();
  report["SimulationSetting"] = platform.SimulationSetting();
  // An empty path means null in the report. Otherwise its byte size is passed along to bound the
  // text conversion.
  const std::vector<uint8_t>& path = platform.ScenarioRemainingPath();
  report["RemainingDevicePath"] =
      path.empty()
          ? json(nullptr)
          : json(DevicePathToText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(path.data()), path.size()));
  report["log"] = platform.LogLines();
  report["image"] = {{"handle", platform.HandleName(platform.DriverImage())}, {"EntryStatus", StatusText(loadStatus)}};
  // Without a binding only installed is present, so readers must check it before asking for the
  // version or the names.
  if (EFI_DRIVER_BINDING_PROTOCOL* binding = platform.Binding()) {
    report["driverBinding"] = {{"installed", true},
                               {"Version", Hex(binding->Version)},
                               {"DriverName", platform.DriverName()},
                               {"DriverVersion", platform.DriverVersion()}};
  } else {
    report["driverBinding"] = {{"installed", false}};
  }
  report["driverModelCalls"] = DriverModelCallsJson(platform);
  report["handles"] = HandlesJson(platform);
  report["monitors"] = MonitorsJson(platform);
  // Taken once and shared by the sections below; a second query between them could let them
  // describe different states.
  const DriverState driver = QueryDriverState();
  report["supportedDisplays"] = vbt::DisplayListJson(driver.supportedDisplays);
  report["attachedDisplays"] = vbt::DisplayListJson(driver.attachedDisplays);
  report["children"] = ChildrenJson(platform, driver, pipes);
  report["gop"] = GopJson(platform, driver);
  report["pipes"] = scanout::ToJson(pipes);
  report["engine"] = EngineStateJson(platform.engine(), driver.engine);
  // The keys come out sorted by name, so the order of these assignments does not shape the output.
  // No actions key is set here.
  report["boot"] = BootSummaryJson(timeline);
  report["virtualTime"] = VirtualTimeJson(platform);
  return report;
}

}  // namespace sim
