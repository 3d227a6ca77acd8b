/*
 * Builds a simulated machine from a scenario, puts the driver image on it and keeps count of where
 * the virtual time goes. The constructor loads the scenario, creates firmware and machine,
 * installs the models, hooks the observers and publishes the graphics controller handle;
 * LoadDriver and then a connect call run the driver against it. PrepareDriver is the other way in,
 * for calling driver code without its entry point. Stalls reach AccountStall through a firmware
 * observer, which sums them by kind of wait and also keeps them as spans in time order. Driver
 * globals are shared by the whole process, so image state is reset before each load.
 */
#include "sim/tooling/SimPlatform.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "base/UefiLib.h"
#include "driver/BuildSettings.h"
#include "gal/core/GfxMmio.h"
#include "host/HostHardware.h"
#include "host/HostImage.h"
#include "sim/common/Hex.h"
#include "sim/machine/models/dp/DpTransportModel.h"
#include "sim/machine/models/engine/StandIns.h"
#include "sim/machine/models/hdmi/VideoDipModel.h"
#include "sim/machine/models/hotplug/HotplugModel.h"
#include "sim/machine/models/panel/PanelModels.h"
#include "sim/machine/models/pipeline/PipelineModels.h"
#include "sim/machine/models/pll/PllModels.h"
#include "sim/machine/models/port/PortModels.h"
#include "sim/machine/models/watermark/WatermarkModels.h"
#include "sim/scenario/HotplugWiring.h"
#include "sim/tooling/ConnectPath.h"
#include "sim/yaml/YamlRead.h"
#include "uefi/Protocol/ComponentName2.h"
#include "uefi/Protocol/DevicePath.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/PlatformGopPolicy.h"
#include "uefi/Protocol/TavixDriverProtocols.h"

namespace sim {
namespace {

// The constructor tests this to refuse a second platform, and the destructor clears it so that the
// next one can be built.
SimPlatform* gActivePlatform = nullptr;

// Passed to both name protocols, whose signatures take a non-const pointer; hence the const_cast
// at the calls.
constexpr CHAR8 kLanguage[] = "en-US";

// Gives one char for each CHAR16 unit, with '?' for anything outside ASCII, so the length is kept
// but not the text. A null pointer gives an empty string.
std::string Narrow(const CHAR16* text) {
  std::string result;
  for (; text != nullptr && *text != 0; text++) {
    result += *text < 0x80 ? static_cast<char>(*text) : '?';
  }
  return result;
}

// PciRoot(0x0)/Pci(0x2,0x0): the path the PCI bus driver gives the integrated
// graphics function.
std::vector<uint8_t> GraphicsDevicePath() {
  // The length field is two bytes, low byte first; these nodes are short enough for the high byte
  // to be 0. The PCI node stores the function before the device, so its trailing 0, 2 means device
  // 2, function 0.
  ACPI_HID_DEVICE_PATH root = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, 0x0A0341D0, 0};
  PCI_DEVICE_PATH pci = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, 0, 2};
  EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  // The nodes lie back to back without padding, because a reader steps from one to the next by
  // each node's length: 12 + 6 + 4 = 22 bytes.
  std::vector<uint8_t> path(sizeof(root) + sizeof(pci) + sizeof(end));
  std::memcpy(path.data(), &root, sizeof(root));
  std::memcpy(path.data() + sizeof(root), &pci, sizeof(pci));
  std::memcpy(path.data() + sizeof(root) + sizeof(pci), &end, sizeof(end));
  return path;
}

// For set-up steps that the platform cannot do without: an error status becomes an exception.
// Statuses of the driver's own calls are returned to the caller instead, since a failing driver is
// a valid result.
void Check(EFI_STATUS status, const char* what) {
  if (EFI_ERROR(status)) {
    throw std::runtime_error(std::string("simulated platform set-up failed: ") + what);
  }
}

}  // namespace

SimPlatform::SimPlatform(Options options) : options_(std::move(options)) {
  if (gActivePlatform != nullptr) {
    throw std::logic_error("only one simulated platform can exist at a time");
  }
  const std::string path = options_.scenarioFile.empty() ? DefaultScenarioPath() : options_.scenarioFile;
  scenario_ = LoadScenarioFile(path);
  // The option wins over the scenario. With neither set this stays empty, and ResetImage then
  // leaves the image's built-in value alone.
  simulationSetting_ = options_.simulationSetting ? options_.simulationSetting : scenario_.simulationSetting;
  // Before the image is loaded: naming a child by its name decodes the VBT
  // with the driver's own code in a fresh image state.
  scenarioRemainingPath_ = sim::ScenarioRemainingPath(scenario_);

  firmware_ = std::make_unique<Firmware>();
  machine_ = std::make_unique<Machine>(options_.platform.value_or(scenario_.platform));
  InstallScenarioModels();
  // Claimed after the models are in, so a scenario error thrown while installing them leaves the
  // slot free for another try.
  gActivePlatform = this;

  Trace& trace = machine_->AccessTrace();
  trace.SetEnabled(options_.traceAccesses);
  trace.StreamTo(options_.traceStream);
  // Accesses are stamped with the firmware's virtual clock, the same one that stalls, connect
  // calls and wait spans use, so all of them can be laid on one time line.
  trace.SetTimeSource([this] { return firmware_->NowUs(); });
  firmware_->AddStallObserver([this](uint64_t us) { AccountStall(us); });
  // Raising to TPL_HIGH_LEVEL masks interrupts on a real CPU.
  firmware_->AddTplObserver([this](EFI_TPL tpl) { machine_->SetInterruptsEnabled(tpl < TPL_HIGH_LEVEL); });
  // From here the driver's hardware accesses reach this machine. The destructor has to undo it, as
  // the attached pointer is a plain one.
  tavix::host::AttachMachine(machine_.get());
  log_ = std::make_unique<DriverLogCapture>(DriverLogCapture::LineEnds::Keep);

  CreateGraphicsController();
}

// The log capture ends first, then the machine is detached while it still exists; the members are
// destroyed after this body, and the process-wide pointer must not outlive them.
SimPlatform::~SimPlatform() {
  log_.reset();
  tavix::host::AttachMachine(nullptr);
  gActivePlatform = nullptr;
}

// The engine section's reader stops at a value of the wrong kind with a
// yaml-cpp exception; this says where, in the tool's words.
[[noreturn]] void SimPlatform::FailEngineSection(const YAML::Exception& error) const {
  // Stays as it is for any yaml-cpp exception that is none of the three kinds tested below.
  const char* what = "a value that cannot be read";
  if (dynamic_cast<const YAML::BadConversion*>(&error) != nullptr) {
    what = "a value of the wrong kind (a list or mapping where a single value belongs, or the reverse)";
  } else if (dynamic_cast<const YAML::InvalidNode*>(&error) != nullptr) {
    what = "a value is missing";
  } else if (dynamic_cast<const YAML::BadSubscript*>(&error) != nullptr) {
    what = "a single value where a mapping or list belongs";
  }
  const int line = error.mark.is_null() ? yaml::LineOf(scenario_.document["engine"]) : error.mark.line + 1;
  throw ScenarioError(scenario_.path + ":" + std::to_string(line) + ": engine: " + what);
}

// The engine and monitor sections belong to their models; their errors get the
// scenario file's name like the rest of the scenario's.
void SimPlatform::InstallScenarioModels() {
  // Taken from the option if set, else from the scenario's section; with neither, the
  // default-constructed configuration is installed.
  EngineModelConfig engine;
  if (options_.engine) {
    engine = *options_.engine;
  } else if (const YAML::Node section = scenario_.document["engine"]) {
    try {
      engine = ParseEngineConfig(section);
    } catch (const EngineConfigError& error) {
      throw ScenarioError(scenario_.path + ": " + error.what());
    } catch (const YAML::Exception& error) {
      // Does not return, so a half-read configuration never reaches InstallEngineModels.
      FailEngineSection(error);
    }
  }
  engineModels_ = InstallEngineModels(*machine_, engine);
  InstallPllModels(*machine_);
  InstallPipelineModels(*machine_);
  InstallPortModels(*machine_);
  InstallDpTransportModel(*machine_);
  InstallWatermarkModels(*machine_);
  InstallVideoDipModel(*machine_);
  // The hot-plug logic before the panel, whose hot-plug output drives its DDI A line.
  HotplugModel& hotplug = InstallHotplugModel(*machine_);
  InstallPanelModels(*machine_);
  std::vector<MonitorConfig> monitors;
  if (options_.monitors) {
    monitors = *options_.monitors;
  } else {
    try {
      monitors = ParseMonitors(scenario_.document["monitors"], scenario_.path);
    } catch (const MonitorConfigError& error) {
      // ParseMonitors was given the scenario's path, so nothing is put in front of its text here,
      // unlike the engine section's errors.
      throw ScenarioError(error.what());
    }
  }
  monitorModels_ = &InstallMonitorModels(*machine_, monitors);
  WireHotplug(hotplug, *monitorModels_, scenario_.vbt);
  // Last: stand-ins only for what no model declares.
  InstallStandIns(*machine_);
  // Without a policy in the scenario policy_ stays null and no protocol is published, which is
  // what policy() reports as null.
  if (scenario_.policy) {
    policy_ = std::make_unique<PolicyStandIn>(*scenario_.policy, scenario_.vbt);
    Check(policy_->Install(firmware_->BootServices()), "platform GOP policy");
    Firmware::RegisterProtocolName(gPlatformGopPolicyProtocolGuid, "PlatformGopPolicyProtocol");
    firmware_->SetHandleName(policy_->Handle(), "Platform GOP policy");
  }
}

// The PCI I/O device and the path bytes live in members because the installed interfaces are
// pointers to them: neither may be replaced or resized while the handle carries the protocols.
void SimPlatform::CreateGraphicsController() {
  graphicsPciIo_ = std::make_unique<PciIoDevice>(*machine_, machine_->Gfx());
  graphicsDevicePath_ = GraphicsDevicePath();
  graphicsController_ = firmware_->CreateHandle("PciRoot(0x0)/Pci(0x2,0x0)");
  Check(firmware_->InstallProtocol(&graphicsController_, gEfiDevicePathProtocolGuid, graphicsDevicePath_.data()),
        "graphics device path");
  Check(firmware_->InstallProtocol(&graphicsController_, gEfiPciIoProtocolGuid, graphicsPciIo_->Protocol()),
        "graphics PCI I/O");
}

// A poll stalls after each read of its register, up to millions of times:
// the wait of a read is looked up once and remembered until another access
// comes before a stall.
void SimPlatform::AccountStall(uint64_t microseconds) {
  Trace& trace = machine_->AccessTrace();
  // Read before RecordStall, after which the latest access would be this very stall and the
  // register polled could no longer be told.
  const std::optional<Trace::Access> latest = trace.LatestAccess();
  trace.RecordStall(microseconds);
  // The event log serves as a change counter: a different size than at the last stall means that
  // some model changed state in between.
  const size_t events = machine_->Events().All().size();
  const bool modelChanged = events != eventsAtLastStall_;
  eventsAtLastStall_ = events;
  bool sameSpan = false;
  // The size test covers a stall before any wait has been named, when lastWait_ is still 0 but
  // waitTimes_ is empty.
  if (latest && latest->kind == AccessKind::Stall && lastWait_ < waitTimes_.size()) {
    // Back-to-back stalls belong to one wait.
    sameSpan = true;
  } else if (latest && lastWaitAccess_ && latest->kind == lastWaitAccess_->kind &&
             latest->offset == lastWaitAccess_->offset) {
    lastWait_ = lastWaitOfAccess_;
    // The same register read again: the poll goes on unless a model changed
    // state since the last stall (a new request on the same register).
    sameSpan = !modelChanged && (latest->kind == AccessKind::Read || latest->kind == AccessKind::Read64);
  } else {
    StartWait(latest);
  }
  // The totals take in every stall, also those whose span is dropped. Two rounds of reading one
  // register and stalling 10 us give one entry with 2 stalls and 20 us, and one span. With a model
  // event between the rounds the entry is the same but there are two spans; so it is for two
  // writes of one register, each followed by a stall.
  waitTimes_[lastWait_].stalls++;
  waitTimes_[lastWait_].microseconds += microseconds;
  if (sameSpan && waitSpanOpen_ && waitSpans_.back().wait == lastWait_) {
    waitSpans_.back().endedUs += microseconds;
    waitSpans_.back().stalls++;
  } else {
    StartWaitSpan(latest, microseconds);
  }
}

// Out of the way of the stall path above, which polls go through millions of
// times.
[[gnu::noinline]] void SimPlatform::StartWait(const std::optional<Trace::Access>& latest) {
  lastWait_ = WaitIndex(WaitName(latest));
  lastWaitAccess_ = latest;
  lastWaitOfAccess_ = lastWait_;
}

[[gnu::noinline]] void SimPlatform::StartWaitSpan(const std::optional<Trace::Access>& latest, uint64_t microseconds) {
  // At the limit the span is counted as dropped and marked closed. Were it left open, later stalls
  // of this wait could be added to the last kept span, which belongs to an earlier one.
  if (waitSpans_.size() >= kMaxWaitSpans) {
    waitSpansDropped_++;
    waitSpanOpen_ = false;
    return;
  }
  WaitSpan span;
  // The span is taken to begin now and end after the stall, so the observer has to run before the
  // clock moves on by this stall.
  span.beganUs = firmware_->NowUs();
  span.endedUs = span.beganUs + microseconds;
  span.wait = lastWait_;
  span.stalls = 1;
  // A port access has a port number where others have a register offset; kept here, it would be
  // looked up as a register when the timeline names the wait.
  if (latest && latest->kind != AccessKind::Stall && latest->kind != AccessKind::In &&
      latest->kind != AccessKind::Out) {
    span.offset = latest->offset;
  }
  waitSpans_.push_back(span);
  waitSpanOpen_ = true;
}

// "poll NAME" after a register read (the offset when no model names it),
// "delay" after anything else.
std::string SimPlatform::WaitName(const std::optional<Trace::Access>& latest) const {
  if (!latest || (latest->kind != AccessKind::Read && latest->kind != AccessKind::Read64)) {
    return "delay";
  }
  const std::string name = machine_->Registers().NameOf(latest->offset);
  return "poll " + (name.empty() ? Hex(latest->offset) : name);
}

// Entries are appended and never removed or reordered, so an index stays good for the spans that
// hold it, and the list is in order of first occurrence.
size_t SimPlatform::WaitIndex(const std::string& wait) {
  for (size_t i = 0; i < waitTimes_.size(); i++) {
    if (waitTimes_[i].wait == wait) {
      return i;
    }
  }
  waitTimes_.push_back({wait, 0, 0});
  return waitTimes_.size() - 1;
}

// The setting goes in after the reset so that the reset cannot undo it.
void SimPlatform::ResetImage() {
  tavix::host::ResetDriverImageState();
  if (simulationSetting_) {
    tavix::host::SetSimulationSetting(*simulationSetting_);
  }
}

EFI_STATUS SimPlatform::LoadDriver() {
  // ResetImage is handed over as a callback, so the firmware runs it as part of loading the image.
  LoadedImage image =
      firmware_->LoadImage(tavix::host::DriverImageEntryPoint(), "TavixGopDriver", [this] { ResetImage(); });
  // Kept only when the entry point succeeds. After a failure Binding, DriverName and UnloadDriver
  // behave as if no driver were loaded, even if an earlier load had succeeded.
  driverImage_ = EFI_ERROR(image.entryStatus) ? nullptr : image.image;
  return image.entryStatus;
}

// Records the call whatever its status, so failed connects also show in the timeline. The last
// argument, false, asks for no recursion into child handles.
EFI_STATUS SimPlatform::ConnectGraphics(EFI_DEVICE_PATH_PROTOCOL* remainingDevicePath) {
  ConnectCall call;
  call.beganUs = firmware_->NowUs();
  call.status = firmware_->ConnectController(graphicsController_, remainingDevicePath, false);
  call.endedUs = firmware_->NowUs();
  connectCalls_.push_back(call);
  return call.status;
}

EFI_STATUS SimPlatform::ConnectAsScenarioSays() {
  // The driver keeps no pointer into the path past Start; a copy keeps the
  // scenario's bytes as they are.
  std::vector<uint8_t> path = scenarioRemainingPath_;
  return ConnectGraphics(path.empty() ? nullptr : reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()));
}

EFI_STATUS SimPlatform::DisconnectGraphics() { return firmware_->DisconnectController(graphicsController_); }

EFI_STATUS SimPlatform::UnloadDriver() {
  // Nothing loaded gives EFI_NOT_FOUND. When unloading fails the handle is kept, so the caller can
  // disconnect and try again.
  if (driverImage_ == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS status = firmware_->UnloadImage(driverImage_);
  if (!EFI_ERROR(status)) {
    driverImage_ = nullptr;
  }
  return status;
}

// Does by hand what a test needs from a driver start. The handle is created once and reused, while
// the image state is fresh on each call. UefiLibConstructor comes before driver code that relies
// on gBS, and SimulationMode is worked out last from the setting ResetImage left.
void SimPlatform::PrepareDriver() {
  ResetImage();
  if (unitTestImage_ == nullptr) {
    unitTestImage_ = firmware_->CreateHandle("TavixGopDriver (unit under test)");
  }
  UefiLibConstructor(unitTestImage_, firmware_->SystemTable());
  PciFunction& gfx = machine_->Gfx();
  // The bits are or-ed in so the rest of the command register stays as it was; memory decoding is
  // on before the aperture is located.
  gfx.Poke16(pci::kCommand, gfx.Command() | pci::kCommandMemorySpace | pci::kCommandBusMaster);
  Check(InitializeGfxMmioBase(), "register aperture");
  SimulationMode = SimulationModeFromSetting(mSimulationSetting);
}

// The cast is unchecked, so Protocol must be the type that belongs to the GUID. Null when no
// driver is loaded.
template <typename Protocol>
Protocol* SimPlatform::OnDriverImage(const EFI_GUID& guid) const {
  return driverImage_ == nullptr ? nullptr : static_cast<Protocol*>(firmware_->InterfaceOn(driverImage_, guid));
}

EFI_DRIVER_BINDING_PROTOCOL* SimPlatform::Binding() const {
  return OnDriverImage<EFI_DRIVER_BINDING_PROTOCOL>(gEfiDriverBindingProtocolGuid);
}

// Empty when no driver is loaded, when it has no such protocol, or when it has no name for the
// language.
std::string SimPlatform::DriverName() const {
  auto* names = OnDriverImage<EFI_COMPONENT_NAME2_PROTOCOL>(gEfiComponentName2ProtocolGuid);
  CHAR16* name = nullptr;
  if (names == nullptr || EFI_ERROR(names->GetDriverName(names, const_cast<CHAR8*>(kLanguage), &name))) {
    return "";
  }
  return Narrow(name);
}

std::string SimPlatform::DriverVersion() const {
  auto* versions = OnDriverImage<COMPONENT_NAME_VERSION_PROTOCOL>(gComponentNameVersionProtocolGuid);
  CHAR16* version = nullptr;
  if (versions == nullptr || EFI_ERROR(versions->GetDriverVersion(versions, const_cast<CHAR8*>(kLanguage), &version))) {
    return "";
  }
  return Narrow(version);
}

// A case-sensitive substring search that returns copies, so the result outlives ClearLog.
std::vector<std::string> SimPlatform::LogLinesWith(const std::string& text) const {
  std::vector<std::string> lines;
  for (const std::string& line : log_->Lines()) {
    if (line.find(text) != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<HandleReport> SimPlatform::Handles() const {
  std::vector<HandleReport> handles;
  for (EFI_HANDLE handle : firmware_->AllHandles()) {
    HandleReport report{firmware_->HandleName(handle), {}};
    for (const EFI_GUID& guid : firmware_->ProtocolsOn(handle)) {
      report.protocols.push_back(Firmware::ProtocolName(guid));
    }
    handles.push_back(std::move(report));
  }
  return handles;
}

// Without an override this reads the driver's global, so it reflects the image state at the time
// of the call.
std::string SimPlatform::SimulationSetting() const { return simulationSetting_.value_or(mSimulationSetting); }

void SimPlatform::WriteTrace(std::ostream& out) const { machine_->AccessTrace().WriteJsonLines(out); }

}  // namespace sim
