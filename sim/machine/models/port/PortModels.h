// The display engine's ports: the six DDI buffers, the debug port control,
// the flexible IO adapter (FIA) that shares the Type-C PHY lanes out, and the
// drive-level registers of the two combo PHYs and the four Type-C PHYs.
//
// Register behaviour (offsets from BAR0):
//   0x64000 + 0x100 i  DDI_BUF_CTL of DDI A..F: bit 31 enable, bit 16 lane
//            reversal, bits 15:8, bits 3:1 port width (lanes - 1), bit 7 idle
//            status (read only, 1 at reset); the other bits are reserved.
//            The buffer leaves idle activeAfterUs of virtual time after the
//            enable and is idle again idleAfterUs after the disable.
//   0x45050  debug port control: plain.
//   0x163890 FIA PHY mode status, read only: bit n while DDI C + n's PHY is
//            in DisplayPort mode (a legacy or Type-C connection, readyAfterUs
//            after it was made).
//   0x163894 FIA PHY ownership: bits 3:0, the display engine holds the PHY.
//   0x1638A0 FIA lane assignment, read only: the lanes granted to DDI C + n
//            in bits 8n+3:8n.
//   0x1638C0 FIA required lanes: DDI C + n in bits 4n+3:4n.
//   combo PHY A (0x162000) and B (0x6C000), from the base: PCS DW1 AUX 0x304,
//            group 0x604, lane 0 0x804; TX DW2 AUX 0x388, group 0x688, lane 0
//            0x888, lane 2 0xA88; TX DW4 AUX 0x390, lanes 0..3 0x890 +
//            0x100 n; TX DW5 AUX 0x394, group 0x694, lane 0 0x894. A group
//            write reaches all four data lanes (lanes 1..3 of the registers
//            that have no lane offset of their own are kept inside the model);
//            a group read is refused. Setting TX DW5 bit 31 (training enable)
//            latches the lane's TX DW2 swing select and RCOMP scalar and its
//            TX DW4 coefficients.
//   Type-C PHY of DDI C..F (0x168000 + 0x1000 n), from the base: per lane
//            (mask bit 0x8, 0x4, 0x2, 0x1) link parameters 0x4AC / 0x52C /
//            0x0AC / 0x12C, drive control 0x4C4 / 0x544 / 0x0C4 / 0x144,
//            swing control +4, calibration control +8 after drive control; a
//            write with calibration bit 1 set latches the lane's drive
//            control bits 29:24, 22, 21:16 and swing control bits 5:0. DP
//            mode of lane pair 0 at 0x3A0 and pair 1 at 0x7A0: plain.
//
// Sequences refused (FaultLog::ReportRule; a scenario error in strict mode):
//   - a DDI buffer enabled without DDI IO power (0x45450 state bit), without
//     its DDI clock (DPCLKA_CFCR0 0x164280 clock-off bit clear; a combo port in
//     DSI mode, 0x6B094 / 0x6B894 bit 0, runs from the DSI clock instead; a
//     Type-C port also needs a clock in its DDI clock select 0x46108 + 4 n
//     bits 31:28), or on a legacy or Type-C connection with no lanes required
//     from the FIA, lanes required the FIA did not grant or more lanes than
//     required;
//   - the port width, lane reversal or bits 15:8 of an enabled buffer changed;
//   - FIA lanes required that the FIA did not grant; a PHY taken while it is
//     not in DisplayPort mode;
//   - a combo PHY group register read; combo PHY drive levels (TX DW2 swing
//     select or RCOMP, TX DW4 coefficients) changed on a lane whose training
//     enable is set;
//   - Type-C PHY lane registers written for a lane the FIA did not grant.
//
// Events (machine.Events()): "DDI A".."DDI F": "enabled lanes N", "disabled",
// "active", "idle" (when the driver sees the status change); "FIA":
// "DDI C required lanes 0x3", "DDI C PHY owned" / "released"; "combo PHY A":
// "lane N latched swing 0x.. rcomp 0x.. coefficients 0x..", "AUX lane
// latched ..."; "Type-C PHY C": "lane 0x8 latched b0 0x.. b1 0x.. b2 0x..",
// "DP mode pair N 0x...".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/machine/Machine.h"

namespace sim {

struct DdiBufferBehaviour {
  uint64_t activeAfterUs = 16;  // idle status clears this long after the enable
  uint64_t idleAfterUs = 4;     // and is set again this long after the disable
  bool neverActive = false;     // fault: the buffer stays idle after the enable
  bool neverIdle = false;       // fault: the buffer never reports idle after the disable
};

// How DDI C..F's Type-C PHY is connected, as the FIA sees it.
enum class TypeCConnection {
  None,    // nothing connected: PHY not in DP mode, no lanes
  Legacy,  // a native DP/HDMI connector wired to the PHY: all four lanes
  TypeC,   // a USB Type-C DP alternate-mode connection: the lanes granted
  Flx,     // a connection through the FLX (Thunderbolt) path: no FIA lanes
};

struct FiaPortBehaviour {
  TypeCConnection connection = TypeCConnection::Legacy;
  uint8_t grantedLanes = 0xF;    // lanes the FIA gives the display on a Type-C connection
  uint64_t readyAfterUs = 0;     // PHY mode status comes this long after the connection
  bool phyNeverReady = false;    // fault: the PHY never reports DisplayPort mode
  bool lanesNotGranted = false;  // fault: the FIA grants no lanes (assignment reads 0)
};

// Drive levels a combo PHY lane latched at its last training enable.
struct ComboPhyLatch {
  bool latched = false;
  uint32_t swingSelect = 0;   // TX DW2 bit 15 as bit 3, bits 13:11 as bits 2:0
  uint32_t rcomp = 0;         // TX DW2 bits 7:0
  uint32_t coefficients = 0;  // TX DW4 bits 17:0
};

// Drive levels a Type-C PHY lane latched at its last calibration load.
struct TypeCPhyLatch {
  bool latched = false;
  uint32_t b0 = 0;     // drive control bits 21:16
  uint32_t b1 = 0;     // drive control bits 29:24
  bool bit22 = false;  // drive control bit 22
  uint32_t b2 = 0;     // swing control bits 5:0
};

class PortModel;

// What the installed port models expose to tests and scenarios. Owned by the
// machine; lives as long as it does.
class PortModels {
 public:
  explicit PortModels(PortModel& model) : model_(model) {}

  // Ddi 0..5 = DDI A..F.
  DdiBufferBehaviour& Buffer(unsigned ddi);
  // Port 0..3 = DDI C..F. Changing the connection restarts the ready delay.
  FiaPortBehaviour& Fia(unsigned port);
  void Connect(unsigned port, TypeCConnection connection, uint8_t grantedLanes = 0xF);

  // Lane values of combo PHY 0 (A) or 1 (B); lane 0..3 data lanes, 4 the AUX lane.
  uint32_t ComboPcsDw1(unsigned phy, unsigned lane) const;
  uint32_t ComboTxDw2(unsigned phy, unsigned lane) const;
  uint32_t ComboTxDw4(unsigned phy, unsigned lane) const;
  uint32_t ComboTxDw5(unsigned phy, unsigned lane) const;
  const ComboPhyLatch& ComboLatch(unsigned phy, unsigned lane) const;
  // Type-C port 0..3, lane 0..3 (mask bit 1 << lane).
  const TypeCPhyLatch& TypeCLatch(unsigned port, unsigned lane) const;

 private:
  PortModel& model_;
};

// Declares the port registers on the machine's register file. Call once.
PortModels& InstallPortModels(Machine& machine);
// The installed port models of a machine; throws std::logic_error if none.
PortModels& PortModelsOf(Machine& machine);

}  // namespace sim
