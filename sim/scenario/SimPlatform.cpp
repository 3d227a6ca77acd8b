/*
 * Builds a simulated machine and firmware from a scenario and runs the GOP driver on them. The
 * constructor loads the scenario, installs the models, connects the machine and the log to the
 * host hooks the driver code uses, and creates the graphics controller; the destructor releases
 * the hooks. Those hooks are shared, so one platform can exist at a time. A full run goes through
 * LoadDriver, ConnectGraphics, DisconnectGraphics and UnloadDriver, while PrepareDriver sets up
 * the driver's globals without loading an image. Stalls during a run are summed by what they
 * waited for.
 */
#include "sim/scenario/SimPlatform.h"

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
#include "sim/machine/models/port/PortModels.h"
#include "sim/machine/models/watermark/WatermarkModels.h"
#include "uefi/Protocol/ComponentName2.h"
#include "uefi/Protocol/DevicePath.h"
#include "uefi/Protocol/PciIo.h"
#include "uefi/Protocol/PlatformGopPolicy.h"
#include "uefi/Protocol/TavixDriverProtocols.h"

namespace sim {
namespace {

SimPlatform* gActivePlatform = nullptr;

constexpr CHAR8 kLanguage[] = "en-US";

// Works on 16-bit units: each one outside ASCII becomes a question mark, and a null pointer gives
// an empty string.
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
  // A node's length is two bytes, low byte first, so {sizeof, 0} is right only for nodes shorter
  // than 256 bytes. In the PCI node below the function comes before the device, hence 0 and then
  // 2.
  ACPI_HID_DEVICE_PATH root = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof(ACPI_HID_DEVICE_PATH), 0}}, 0x0A0341D0, 0};
  PCI_DEVICE_PATH pci = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof(PCI_DEVICE_PATH), 0}}, 0, 2};
  EFI_DEVICE_PATH_PROTOCOL end = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
  // The nodes must follow each other without gaps, because a reader finds the next one by the
  // length of the one before: 12 + 6 + 4 = 22 bytes.
  std::vector<uint8_t> path(sizeof(root) + sizeof(pci) + sizeof(end));
  std::memcpy(path.data(), &root, sizeof(root));
  std::memcpy(path.data() + sizeof(root), &pci, sizeof(pci));
  std::memcpy(path.data() + sizeof(root) + sizeof(pci), &end, sizeof(end));
  return path;
}

// EFI_ERROR is true for error codes only, so a warning status passes.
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

  firmware_ = std::make_unique<Firmware>();
  // A platform given in the options wins over the scenario's. The machine has to exist before the
  // models are installed into it.
  machine_ = std::make_unique<Machine>(options_.platform.value_or(scenario_.platform));
  InstallScenarioModels();
  // An unreadable scenario or a bad model section throws before this point and so leaves the
  // pointer null for the next attempt.
  gActivePlatform = this;

  Trace& trace = machine_->AccessTrace();
  trace.SetEnabled(options_.traceAccesses);
  // Stamps accesses with the firmware's virtual time. This callback and those below capture this,
  // so the object has to stay at its address while they are registered.
  trace.SetTimeSource([this] { return firmware_->NowUs(); });
  firmware_->AddStallObserver([this](uint64_t us) { AccountStall(us); });
  // Raising to TPL_HIGH_LEVEL masks interrupts on a real CPU.
  firmware_->AddTplObserver([this](EFI_TPL tpl) { machine_->SetInterruptsEnabled(tpl < TPL_HIGH_LEVEL); });
  tavix::host::AttachMachine(machine_.get());
  tavix::host::SetDebugSink([this](std::string_view text) { logLines_.emplace_back(text); });

  CreateGraphicsController();
}

// The hooks are released in the body, which runs before the members are destroyed, so they never
// point at a dead machine or log.
SimPlatform::~SimPlatform() {
  tavix::host::SetDebugSink(nullptr);
  tavix::host::AttachMachine(nullptr);
  gActivePlatform = nullptr;
}

// The engine and monitor sections belong to their models; their errors get the
// scenario file's name like the rest of the scenario's.
void SimPlatform::InstallScenarioModels() {
  const std::string directory = std::filesystem::path(scenario_.path).parent_path().string();
  try {
    EngineModelConfig engine;
    // Options replace the whole section rather than merging with it; with neither, the engine
    // keeps its defaults. Monitors follow the same order and end up as an empty list.
    if (options_.engine) {
      engine = *options_.engine;
    } else if (const YAML::Node section = scenario_.document["engine"]) {
      engine = ParseEngineConfig(section);
    }
    engineModels_ = InstallEngineModels(*machine_, engine);
    InstallPortModels(*machine_);
    InstallWatermarkModels(*machine_);
    std::vector<MonitorConfig> monitors;
    if (options_.monitors) {
      monitors = *options_.monitors;
    } else if (const YAML::Node section = scenario_.document["monitors"]) {
      monitors = ParseMonitors(section, directory);
    }
    // Only the address is kept, so the returned object has to live as long as monitorModels_ is
    // used.
    monitorModels_ = &InstallMonitorModels(*machine_, monitors);
  } catch (const EngineConfigError& error) {
    throw ScenarioError(scenario_.path + ": " + error.what());
  } catch (const MonitorConfigError& error) {
    throw ScenarioError(scenario_.path + ": " + error.what());
  }
  // Without a policy in the scenario nothing is installed and policy_ stays null.
  if (scenario_.policy) {
    policy_ = std::make_unique<PolicyStandIn>(*scenario_.policy, scenario_.vbt);
    Check(policy_->Install(firmware_->BootServices()), "platform GOP policy");
    Firmware::RegisterProtocolName(gPlatformGopPolicyProtocolGuid, "PlatformGopPolicyProtocol");
    firmware_->SetHandleName(policy_->Handle(), "Platform GOP policy");
  }
}

// The firmware is given pointers into graphicsDevicePath_ and graphicsPciIo_, so both are members
// and must not be resized or replaced while the handle is in use.
void SimPlatform::CreateGraphicsController() {
  graphicsPciIo_ = std::make_unique<PciIoDevice>(*machine_, machine_->Gfx());
  graphicsDevicePath_ = GraphicsDevicePath();
  graphicsController_ = firmware_->CreateHandle("PciRoot(0x0)/Pci(0x2,0x0)");
  Check(firmware_->InstallProtocol(&graphicsController_, gEfiDevicePathProtocolGuid, graphicsDevicePath_.data()),
        "graphics device path");
  Check(firmware_->InstallProtocol(&graphicsController_, gEfiPciIoProtocolGuid, graphicsPciIo_->Protocol()),
        "graphics PCI I/O");
}

// Charges a stall to a wait named after the access before it: a read makes it a poll of that
// register, anything else a plain delay. A read of X followed by two stalls of 10 us gives one
// entry "poll X" with 2 stalls and 20 us.
void SimPlatform::AccountStall(uint64_t microseconds) {
  Trace& trace = machine_->AccessTrace();
  std::string wait = "delay";
  if (std::optional<Trace::Access> latest = trace.LatestAccess()) {
    if (latest->kind == AccessKind::Read || latest->kind == AccessKind::Read64) {
      std::string name = machine_->Registers().NameOf(latest->offset);
      // A register without a name goes by its offset, such as "poll 0x1000".
      if (name.empty()) {
        char offset[16];
        std::snprintf(offset, sizeof(offset), "0x%X", latest->offset);
        name = offset;
      }
      wait = "poll " + name;
    } else if (latest->kind == AccessKind::Stall && lastWait_ < waitTimes_.size()) {
      wait = waitTimes_[lastWait_].wait;  // back-to-back stalls belong to one wait
    }
  }
  // Has to come after the look at LatestAccess, because from here on the latest access is this
  // stall and the read before it would be hidden.
  trace.RecordStall(microseconds);
  // The member itself is the loop counter: it stops at the matching entry or, with no match, at
  // the old size, which is the index push_back fills. Either way it names this wait for the next
  // stall.
  for (lastWait_ = 0; lastWait_ < waitTimes_.size(); lastWait_++) {
    if (waitTimes_[lastWait_].wait == wait) {
      waitTimes_[lastWait_].stalls++;
      waitTimes_[lastWait_].microseconds += microseconds;
      return;
    }
  }
  waitTimes_.push_back({wait, 1, microseconds});
}

// The setting goes in after the reset so that it holds in the fresh state. Without the option the
// state stays as the reset left it.
void SimPlatform::ResetImage() {
  tavix::host::ResetDriverImageState();
  if (options_.simulationSetting) {
    tavix::host::SetSimulationSetting(*options_.simulationSetting);
  }
}

// When the entry point fails no image is remembered, so the protocol getters return null and
// UnloadDriver reports EFI_NOT_FOUND.
EFI_STATUS SimPlatform::LoadDriver() {
  LoadedImage image =
      firmware_->LoadImage(tavix::host::DriverImageEntryPoint(), "TavixGopDriver", [this] { ResetImage(); });
  driverImage_ = EFI_ERROR(image.entryStatus) ? nullptr : image.image;
  return image.entryStatus;
}

EFI_STATUS SimPlatform::ConnectGraphics(EFI_DEVICE_PATH_PROTOCOL* remainingDevicePath) {
  return firmware_->ConnectController(graphicsController_, remainingDevicePath, false);
}

EFI_STATUS SimPlatform::DisconnectGraphics() { return firmware_->DisconnectController(graphicsController_); }

EFI_STATUS SimPlatform::UnloadDriver() {
  if (driverImage_ == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS status = firmware_->UnloadImage(driverImage_);
  // A refused unload keeps the handle, so the driver can still be queried and the unload tried
  // again.
  if (!EFI_ERROR(status)) {
    driverImage_ = nullptr;
  }
  return status;
}

// For calling parts of the driver directly, without its entry point. The reset comes first, so
// that what the later steps set up is not wiped again.
void SimPlatform::PrepareDriver() {
  ResetImage();
  // The handle is made once and reused when the driver is prepared again.
  if (unitTestImage_ == nullptr) {
    unitTestImage_ = firmware_->CreateHandle("TavixGopDriver (unit under test)");
  }
  UefiLibConstructor(unitTestImage_, firmware_->SystemTable());
  PciFunction& gfx = machine_->Gfx();
  // Register accesses need the function's memory decoding, so it is turned on before the aperture
  // is set up. The other command bits are kept.
  gfx.Poke16(pci::kCommand, gfx.Command() | pci::kCommandMemorySpace | pci::kCommandBusMaster);
  Check(InitializeGfxMmioBase(), "register aperture");
  SimulationMode = SimulationModeFromSetting(mSimulationSetting);
}

// The cast is unchecked, so Protocol has to be the type that belongs to the GUID. Null when no
// driver is loaded; callers test for it.
template <typename Protocol>
Protocol* SimPlatform::OnDriverImage(const EFI_GUID& guid) const {
  return driverImage_ == nullptr ? nullptr : static_cast<Protocol*>(firmware_->InterfaceOn(driverImage_, guid));
}

EFI_DRIVER_BINDING_PROTOCOL* SimPlatform::Binding() const {
  return OnDriverImage<EFI_DRIVER_BINDING_PROTOCOL>(gEfiDriverBindingProtocolGuid);
}

// An empty string stands for no loaded driver, a missing protocol and a failed call alike.
// DriverVersion does the same.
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

// A plain, case-sensitive substring search that keeps the order of the log; an empty text matches
// every line.
std::vector<std::string> SimPlatform::LogLinesWith(const std::string& text) const {
  std::vector<std::string> lines;
  for (const std::string& line : logLines_) {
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

// Without the option this reads the driver's own variable, so it shows the value at the time of
// the call.
std::string SimPlatform::SimulationSetting() const { return options_.simulationSetting.value_or(mSimulationSetting); }

void SimPlatform::WriteTrace(std::ostream& out) const { machine_->AccessTrace().WriteJsonLines(out); }

}  // namespace sim
