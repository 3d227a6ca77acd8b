// Configuration of the display engine's core models: what the platform's
// firmware left behind and how the hardware behaves. Read from the `engine:`
// section of a scenario file, or filled in by tests.
//
// Scenario keys (all optional):
//   engine:
//     stolen_memory_code: 0x40        # graphics control word bits 15:8
//     gtt_size_code: 3                # graphics control word bits 7:6 (0, 2, 4, 8 MB; the GTT
//                                     # model decodes exactly that many entries)
//     reference_clock_khz: 38400      # display reference: 19200, 24000 or 38400
//     reference_code: 5               # raw DSSM code instead (to model a bad value)
//     raw_clock_24mhz: true           # PCH fuse strap: raw clock 24 MHz (else 19.2)
//     cd_clock_decimal: 0x518         # CDCLK_CTL bits 10:0 left by earlier firmware; 0 = none
//     swf06_decimal: 0x518            # SWF06 bits 10:0 (default: cd_clock_decimal when lit)
//     combo_phy: [{process: 0, voltage: 0}, {process: 0, voltage: 0}]   # PHY A, B
//     inherited:                      # displays left lit by earlier firmware
//       scratch_pad: 0x000008         # 0x4F060 (bits 23:0 non-zero: displays running)
//       transcoder_c: true            # transcoder C (and power well 4) running
//       aux_io: [A, F]                # AUX IO channels left powered
//     fused_off_pipes: [C]
//     power_controller:
//       mode: normal                  # normal | busy (never free) | silent (never answers)
//       answer_delay_reads: 0         # interface reads that still show busy
//       voltage_not_ready: 0          # voltage requests answered "not ready"; or "always"
//       latency: [0x0A080402, 0x00000000]
//     faults:                         # per request/state pair, see EngineModels.h
//       - {pair: power_well_2, mode: never_ack}
//       - {pair: de_pll, mode: slow, reads: 30}
//       - {fuse: 1}                   # fuse distribution of power gate 1 never reported
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/machine/models/engine/Handshake.h"

namespace YAML {
class Node;
}

namespace sim {

struct ComboPhyFuses {
  uint8_t process = 0;  // COMP DW3 bits 28:26
  uint8_t voltage = 0;  // COMP DW3 bits 25:24
};

enum class PowerControllerMode { Normal, Busy, Silent };

struct PowerControllerConfig {
  PowerControllerMode mode = PowerControllerMode::Normal;
  uint32_t answerDelayReads = 0;
  // Number of voltage requests answered with Data0 bit 0 clear before the
  // controller reports ready; kAlways for never.
  static constexpr uint32_t kAlways = std::numeric_limits<uint32_t>::max();
  uint32_t voltageNotReady = 0;
  // Memory latency words answered for Data0 = 0 and Data0 = 1.
  uint32_t latency[2] = {0x0A080402, 0x1E140F0C};
};

struct InheritedDisplays {
  uint32_t scratchPad = 0;
  bool transcoderC = false;
  std::vector<char> auxIo;  // 'A'..'F'
  bool Lit() const { return (scratchPad & 0x00FFFFFF) != 0; }
};

struct EngineModelConfig {
  std::optional<uint8_t> stolenMemoryCode;  // overrides the platform identity
  std::optional<uint8_t> gttSizeCode;
  uint32_t referenceClockKhz = 38400;
  std::optional<uint32_t> referenceCode;  // raw DSSM bits 31:29
  bool rawClock24Mhz = true;
  uint32_t cdClockDecimal = 0x518;
  std::optional<uint32_t> swf06Decimal;
  ComboPhyFuses comboPhy[2];
  InheritedDisplays inherited;
  std::vector<char> fusedOffPipes;  // 'A'..'C'
  PowerControllerConfig powerController;
  std::map<std::string, engine::AckBehaviour> pairFaults;  // by pair name
  std::vector<unsigned> undistributedFuses;                // power gates 0..4
};

// Bad `engine:` content; the message names the key.
class EngineConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses the scenario's `engine:` node (a null node gives the defaults).
EngineModelConfig ParseEngineConfig(const YAML::Node& engine);

}  // namespace sim
