// The hot-plug detect (HPD) logic of the PCH (south) and of the display
// engine's Type-C subsystem (north): the live state of each port's HPD line,
// the short- and long-pulse status the detect logic latches, and the
// interrupt identity bits that summarise them.
//
// Registers (offsets from BAR0; n = DDI C..F as 0..3):
//   0xC4000 SOUTH_INTERRUPT_STATUS   read only, live: DDI A bit 16, DDI B bit 17,
//                                    DDI C-F wired as plain connectors bits 24+n
//   0xC4004 SOUTH_INTERRUPT_MASK     same bits, set = masked (all masked at reset)
//   0xC4008 SOUTH_INTERRUPT_IDENTITY same bits, write 1 to clear
//   0xC400C SOUTH_INTERRUPT_ENABLE   same bits
//   0xC4030 SOUTH_HOTPLUG_CTL_DDI    DDI A: bit 0 short, bit 1 long pulse (write 1
//                                    to clear), bit 3 detect enable; DDI B: bits 4, 5,
//                                    enable bit 7; bits 27, 28 the DDI A HPD pin used
//                                    as a GPIO (plain storage)
//   0xC4034 SOUTH_HOTPLUG_CTL_TC     per DDI C-F a nibble: bit 0 short, bit 1 long
//                                    pulse (write 1 to clear), bit 3 detect enable
//   0x44470 NORTH_HOTPLUG_STATUS     read only, live: FLX bits n, Type-C bits 16+n
//   0x44474 NORTH_HOTPLUG_MASK       same bits, set = masked (all masked at reset)
//   0x44478 NORTH_HOTPLUG_IDENTITY   same bits, write 1 to clear
//   0x4447C NORTH_HOTPLUG_ENABLE     same bits
//   0x44030 NORTH_HOTPLUG_CTL_FLX    per DDI C-F: bit 1 long pulse (write 1 to
//   0x44038 NORTH_HOTPLUG_CTL_TC     clear), bit 3 detect enable
// Every other bit of these registers is reserved.
//
// Behaviour:
//   - A port is wired one way (SetRoute): DDI A and B to the south DDI control,
//     DDI C-F as plain connectors to the south Type-C control, or in USB
//     Type-C alternate mode or tunnelled (FLX) to the north controls.
//   - The live bit follows the line at once. A change of the line is a long
//     pulse: the detect logic recognises it once the line has held for 2 ms of
//     virtual time. A sink's interrupt request (Irq) is a short pulse,
//     recognised 1 ms after it started. The north controls keep no short-pulse
//     status: a short pulse there only sets the identity bit.
//   - A pulse is latched only on a port whose detect enable bit is set (else
//     it is lost); it then sets the identity bit unless the port is masked.
//   - An identity bit cannot be cleared while its port's pulse status in the
//     control register is still set: the status must be cleared first.
// Fault switch: SetStuckBits(offset, bits) keeps write-1-to-clear bits set.
// Events (machine.Events(), model "hot-plug"): "DDI C connected",
// "DDI C disconnected", "DDI C long pulse latched (north Type-C)",
// "DDI C pulse lost: detection disabled", "DDI C detection enabled",
// "DDI C interrupt unmasked".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"

namespace sim {

enum class HpdRoute {
  None,    // no HPD line
  Combo,   // DDI A, B: the south DDI control
  Legacy,  // DDI C-F as plain connectors: the south Type-C control
  TypeC,   // DDI C-F in USB Type-C alternate mode: the north Type-C control
  Flx,     // DDI C-F tunnelled: the north FLX control
};
const char* HpdRouteName(HpdRoute route);

class HotplugModel : public DeviceModel {
 public:
  static constexpr int kPorts = 6;  // DDI A..F
  static constexpr uint64_t kLongPulseUs = 2000;
  static constexpr uint64_t kShortPulseUs = 1000;

  explicit HotplugModel(Machine& machine);
  const char* Name() const override { return "hot-plug"; }

  // Board wiring. DDI A and B take Combo (or None); C-F any route but Combo.
  // Throws std::invalid_argument otherwise.
  void SetRoute(int ddi, HpdRoute route);
  HpdRoute Route(int ddi) const;

  // A monitor there when the platform powers on: the line is up, no pulse.
  void SetConnectedAtPowerOn(int ddi, bool connected);
  // A monitor plugged in or unplugged: the live state follows and the change
  // is a long pulse. Nothing happens when the state does not change. A line
  // driver that notices its edge after the fact gives the edge's time.
  void Connect(int ddi, std::optional<uint64_t> atUs = std::nullopt);
  void Disconnect(int ddi);
  bool Connected(int ddi) const;
  // A sink's interrupt request: a short pulse; the line stays up.
  void Irq(int ddi);

  // Latches the pulses the detect logic has recognised by now (every access
  // of the CPU to the registers does this first).
  void Update();
  // Write-1-to-clear bits of a register that writes cannot clear.
  void SetStuckBits(uint32_t offset, uint32_t bits);
  // Pulses latched so far on a port.
  unsigned LatchedPulses(int ddi) const;
  // A model whose own state drives a line (a panel's hot-plug output, which
  // rises a set time after its power) brings it up to date before the
  // registers are read; it reports changes through Connect and Disconnect.
  void AddLineDriver(std::function<void()> settle) { lineDrivers_.push_back(std::move(settle)); }

 private:
  struct Port {
    HpdRoute route = HpdRoute::None;
    bool connected = false;
    bool pending = false;
    bool pendingLong = false;
    uint64_t dueUs = 0;
    unsigned latched = 0;
  };

  void Declare();
  uint64_t Now() const;
  void Schedule(int ddi, bool longPulse, uint64_t afterUs, std::optional<uint64_t> fromUs = std::nullopt);
  void Latch(int ddi, bool longPulse);
  uint32_t LiveSouth() const;
  uint32_t LiveNorth() const;
  uint32_t HeldIdentity(uint32_t offset) const;
  uint32_t IdentityWrite(const RegisterWrite& write);
  uint32_t ControlWrite(const RegisterWrite& write);
  uint32_t MaskWrite(const RegisterWrite& write);
  uint32_t Stuck(uint32_t offset, uint32_t old) const;
  void Record(int ddi, const std::string& event);

  Machine& machine_;
  RegisterFile& regs_;
  std::array<Port, kPorts> ports_{};
  std::array<std::pair<uint32_t, uint32_t>, 6> stuck_{};
  std::vector<std::function<void()>> lineDrivers_;
  bool drivingLines_ = false;
};

// Installs the model on a machine (once) and returns it.
HotplugModel& InstallHotplugModel(Machine& machine);
// The model installed on the machine, or nullptr.
HotplugModel* FindHotplugModel(Machine& machine);

}  // namespace sim
