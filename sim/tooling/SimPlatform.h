// One simulated platform with the driver on it: the firmware emulator, the
// simulated machine, the graphics controller handle the PCI bus driver would
// have created (device path PciRoot(0x0)/Pci(0x2,0x0) and PCI I/O), and the
// driver image loaded into it.
//
// The driver is global code: its module state, gBS and the hardware seam are
// process-wide, so one SimPlatform may exist at a time (the constructor
// refuses a second one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/Firmware.h"
#include "sim/machine/Machine.h"
#include "sim/machine/PciIoDevice.h"
#include "sim/machine/PlatformConfig.h"
#include "sim/machine/models/engine/EngineModels.h"
#include "sim/scenario/MonitorModels.h"
#include "sim/scenario/PolicyStandIn.h"
#include "sim/scenario/Scenario.h"
#include "sim/tooling/DriverLog.h"
#include "uefi/Protocol/DriverBinding.h"

namespace sim {

struct HandleReport {
  std::string name;
  std::vector<std::string> protocols;  // in install order
};

// Virtual time spent in one kind of wait: a poll of one register (the stalls
// that follow a read of it) or fixed delays (stalls after anything else).
struct WaitTime {
  std::string wait;  // "poll CDCLK_PLL_ENABLE" / "poll 0x45400" / "delay"
  uint64_t stalls = 0;
  uint64_t microseconds = 0;
};

// One span of virtual time the driver spent waiting: a poll (stalls after
// reads of one register, with no model changing state in between) or a fixed
// delay (stalls after anything else), for the boot timeline.
struct WaitSpan {
  uint64_t beganUs = 0;
  uint64_t endedUs = 0;
  size_t wait = 0;  // index into WaitTimes()
  uint64_t stalls = 0;
  // The register polled, or the register written before a delay; none for a
  // delay after a port access or at the very start.
  std::optional<uint32_t> offset;
};

// One ConnectController of the graphics controller, in virtual time.
struct ConnectCall {
  uint64_t beganUs = 0;
  uint64_t endedUs = 0;
  EFI_STATUS status = EFI_SUCCESS;
};

struct SimPlatformOptions {
  // Platform description; empty boots the shipped default laptop.
  std::string scenarioFile{};
  // The image's simulation build switch; unset takes the scenario's
  // `simulation_setting`, or keeps the built-in "1" when it has none.
  std::optional<std::string> simulationSetting{};
  // Store every access in the machine's trace (tests query it).
  bool traceAccesses = true;
  // Overrides the machine identity (scenario's or default) when set.
  std::optional<PlatformConfig> platform{};
  // Overrides the scenario's engine section when set.
  std::optional<EngineModelConfig> engine{};
  // Replaces the scenario's monitors when set (empty: nothing plugged in).
  std::optional<std::vector<MonitorConfig>> monitors{};
  // Streams every access as JSON lines to this stream (Trace.h), stored or
  // not; FinishTrace writes what the trace still holds back.
  std::ostream* traceStream = nullptr;
};

class SimPlatform {
 public:
  using Options = SimPlatformOptions;

  explicit SimPlatform(Options options = {});
  ~SimPlatform();
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  Firmware& firmware() { return *firmware_; }
  Machine& machine() { return *machine_; }
  // The display engine's power, clock and fuse models, with their fault switches.
  const EngineModels& engine() const { return engineModels_; }
  // The monitors on the platform's ports, with their plug and fault controls.
  MonitorModels& monitors() { return *monitorModels_; }
  // The platform's GOP policy, or null for a platform that publishes none.
  PolicyStandIn* policy() { return policy_.get(); }
  const Scenario& scenario() const { return scenario_; }

  // Loads a fresh copy of the driver image and runs its entry point, as
  // LoadImage + StartImage do. Returns the entry point's status.
  EFI_STATUS LoadDriver();
  // ConnectController on the graphics controller (Supported, then Start).
  EFI_STATUS ConnectGraphics(EFI_DEVICE_PATH_PROTOCOL* remainingDevicePath = nullptr);
  // The same with the RemainingDevicePath the scenario's `connect:` names
  // (none when it has no `connect:`).
  EFI_STATUS ConnectAsScenarioSays();
  // That path (empty when there is none), resolved when the platform is built.
  const std::vector<uint8_t>& ScenarioRemainingPath() const { return scenarioRemainingPath_; }
  const std::vector<ConnectCall>& ConnectCalls() const { return connectCalls_; }
  EFI_STATUS DisconnectGraphics();
  EFI_STATUS UnloadDriver();

  // For tests of one block without the driver model: a fresh image state with
  // gST/gBS on this emulator, the register aperture located and decoding, and
  // the simulation mode taken from the setting. No entry point, no binding.
  void PrepareDriver();

  EFI_HANDLE DriverImage() const { return driverImage_; }
  EFI_HANDLE GraphicsController() const { return graphicsController_; }
  // The driver's binding protocol on its image handle, or null.
  EFI_DRIVER_BINDING_PROTOCOL* Binding() const;
  std::string DriverName() const;     // through the driver's component name protocol
  std::string DriverVersion() const;  // through its component name version protocol

  // Every text the driver logged, one entry per log call, exactly as printed.
  const std::vector<std::string>& LogLines() const { return log_->Lines(); }
  // The log entries that contain text, in order.
  std::vector<std::string> LogLinesWith(const std::string& text) const;
  void ClearLog() { log_->Clear(); }

  const std::vector<DriverModelCall>& DriverModelCalls() const { return firmware_->DriverModelCalls(); }
  std::vector<HandleReport> Handles() const;
  std::string HandleName(EFI_HANDLE handle) const { return firmware_->HandleName(handle); }
  std::string SimulationSetting() const;
  std::string ScenarioName() const { return std::filesystem::path(scenario_.path).stem().string(); }
  uint64_t NowUs() const { return firmware_->NowUs(); }
  // Where the virtual time went, in order of first occurrence (with or
  // without the stored access trace).
  const std::vector<WaitTime>& WaitTimes() const { return waitTimes_; }
  // The same in order of time, one span per poll or run of delays. At most
  // kMaxWaitSpans are kept (WaitSpansDropped() says how many more there were).
  const std::vector<WaitSpan>& WaitSpans() const { return waitSpans_; }
  uint64_t WaitSpansDropped() const { return waitSpansDropped_; }
  static constexpr size_t kMaxWaitSpans = 1000000;
  // The stored accesses as JSON lines.
  void WriteTrace(std::ostream& out) const;
  // Writes what the trace stream still holds back (a poll being folded).
  void FinishTrace() { machine_->AccessTrace().FinishStream(); }

 private:
  void CreateGraphicsController();
  void AccountStall(uint64_t microseconds);
  void StartWait(const std::optional<Trace::Access>& latest);
  void StartWaitSpan(const std::optional<Trace::Access>& latest, uint64_t microseconds);
  std::string WaitName(const std::optional<Trace::Access>& latest) const;
  size_t WaitIndex(const std::string& wait);
  template <typename Protocol>
  Protocol* OnDriverImage(const EFI_GUID& guid) const;
  void ResetImage();

  void InstallScenarioModels();
  [[noreturn]] void FailEngineSection(const YAML::Exception& error) const;

  Options options_;
  Scenario scenario_;
  std::unique_ptr<Firmware> firmware_;
  std::unique_ptr<Machine> machine_;
  EngineModels engineModels_;
  MonitorModels* monitorModels_ = nullptr;
  std::unique_ptr<PolicyStandIn> policy_;
  std::unique_ptr<PciIoDevice> graphicsPciIo_;
  std::vector<uint8_t> graphicsDevicePath_;
  std::unique_ptr<DriverLogCapture> log_;
  std::vector<WaitTime> waitTimes_;
  size_t lastWait_ = 0;  // index of the wait the latest stall was counted in
  // The access that came before the latest stall that followed an access,
  // and the wait it was counted in.
  std::optional<Trace::Access> lastWaitAccess_;
  size_t lastWaitOfAccess_ = 0;
  std::vector<WaitSpan> waitSpans_;
  uint64_t waitSpansDropped_ = 0;
  bool waitSpanOpen_ = false;  // the latest stall was kept in waitSpans_.back()
  // Model events recorded when the latest stall ended: a poll that sees a
  // model change state in between is a new wait.
  size_t eventsAtLastStall_ = 0;
  std::optional<std::string> simulationSetting_;
  std::vector<uint8_t> scenarioRemainingPath_;
  std::vector<ConnectCall> connectCalls_;
  EFI_HANDLE graphicsController_ = nullptr;
  EFI_HANDLE driverImage_ = nullptr;
  EFI_HANDLE unitTestImage_ = nullptr;
};

}  // namespace sim
