// Device models of the display engine's core: fuses, power wells, DDI and AUX
// IO power, display buffer slices, combo PHY compensation registers, DE PLL,
// CDCLK_CTL, SWF06, DSSM, the power controller behind the GT driver mailbox,
// the PCH fuse strap and raw clock, the display scratch pad, the pipe
// capability fuses, the graphics control word and BDSM mirrors and the global
// GTT.
//
// Register behaviour (offsets from BAR0):
//   0x42000  fuse status, read only: bit 27 power gate 0 distributed (always),
//            bits 26..23 power gate 1..4 distributed while well 1..4 is up;
//            each gate can be made never to report, or to report late.
//   0x45400  power well n: request bit 2n-1, state bit 2n-2. Well n comes up
//            only while well n-1 is up.
//   0x45440  AUX IO A..F: request 2i+1, state 2i; FLX pairs of C..F at
//            request 17+2(i-2), state 16+2(i-2). AUX A needs well 1 up, the
//            others well 3.
//   0x45450  DDI IO A..F: request 2i+1, state 2i. DDI A and B need well 1
//            up, C..F well 3.
//   0x45008, 0x44FE8  DBUF slice 1, 2: request bit 31, state bit 30; they
//            need well 1 up.
//   Every state follows its request some virtual microseconds later
//   (kAcknowledgeUs; an AUX channel goes off kAuxReleaseUs after its release).
//   Rules the power hardware enforces (FaultLog::ReportRule): a request for
//   AUX IO, DDI IO or a DBUF slice while the well it needs is not up; a well
//   switched off while a well above it, or AUX IO, DDI IO or a DBUF slice it
//   feeds, is still requested or on; the combo PHY AUX lane (CL DW12 bit 0)
//   enabled while its AUX IO channel is not requested, or the channel
//   released while the lane is still enabled.
//   0x46070  DE PLL, 0x46000 CDCLK_CTL: see DePll.h.
//   0x4F018 SWF06: plain register as firmware left it.
//   0x51004  DSSM, read only: reference code in bits 31:29.
//   0x138124.. GT driver mailbox: see PowerController.h.
//   0xC2014  PCH fuse strap, read only: bit 8 raw clock 24 MHz.
//   0xC6204  PCH raw clock frequency: plain.
//   0x4F060  display scratch pad: plain.
//   0x51000  pipe capability, read only: bit 30 pipe A, 21 pipe B, 28 pipe C fused off.
//   0x108040, 0x1080C0/4  read-only mirrors of the graphics device's graphics
//            control word (config 0x50) and BDSM (config 0x5C, 64 bit).
//   0x800000 global GTT: 64-bit entries, as many as the GTT size of the
//            graphics control word holds (2, 4 or 8 MB); past them nothing
//            decodes.
//   combo PHY A (0x162000) and B (0x6C000): CL DW5 +0x14, CL DW10 +0x28
//            (bits 7:4 lane power-down mask, event "combo PHY A" / "combo PHY
//            B": "lane power-down mask N" on a change), CL DW12 +0x30,
//            COMP DW0 +0x100, DW1 +0x104, DW3 +0x10C (read only, process
//            bits 28:26 and voltage bits 25:24 from the fuses), DW9 +0x124,
//            DW10 +0x128; PHY misc 0x64C00 (A), 0x64C04 (B).
//   0x16881C + 0x1000 i  Type-C PHY of port C..F (bit 3 used with AUX IO).
//   0x46408  PCH reset handshake, 0x45038 MBUS ABOX credits: plain.
//
// Request/state pair names for fault switches: power_well_1..4, aux_a..aux_f,
// aux_c_flx..aux_f_flx, ddi_a..ddi_f, dbuf_1, dbuf_2, de_pll.
//
// State changes go to machine.Events(): "power well 1".."power well 4",
// "AUX IO A".."AUX IO F" (and "AUX IO C FLX".."AUX IO F FLX"), "DDI IO A".."DDI
// IO F", "DBUF slice 1", "DBUF slice 2" with requested / acknowledged /
// released / off; "DE PLL", "CDCLK_CTL" and "power controller" (see DePll.h,
// PowerController.h).
#pragma once

#include <string>

#include "sim/machine/models/engine/DePll.h"
#include "sim/machine/models/engine/EngineConfig.h"
#include "sim/machine/models/engine/Handshake.h"
#include "sim/machine/models/engine/PowerController.h"

namespace sim {

class Machine;
class RegisterFile;

namespace engine {
class FuseStatus;
}

// What the installed models expose to tests and reports. The models are
// owned by the machine; this handle lives as long as it does.
struct EngineModels {
  RegisterFile* registers = nullptr;
  engine::HandshakeRegister* powerWells = nullptr;
  engine::HandshakeRegister* auxIo = nullptr;
  engine::HandshakeRegister* ddiIo = nullptr;
  engine::HandshakeRegister* dbuf[2] = {nullptr, nullptr};
  engine::DePll* dePll = nullptr;
  engine::PowerController* powerController = nullptr;
  engine::FuseStatus* fuses = nullptr;

  // The pair of that name (see above); throws std::invalid_argument if none.
  engine::HandshakePair& Pair(const std::string& name) const;
  // Fuse distribution of power gate 0..4 reported or not.
  void SetFuseDistributed(unsigned gate, bool distributed) const;
  // A slow distribution: gate 0..4 reports only after that many reads of the
  // fuse status register that would otherwise have shown it.
  void SetFuseDelayReads(unsigned gate, uint32_t reads) const;
  // The reference frequency DSSM reports (kHz); 0 for an invalid code or
  // before the models are installed.
  uint32_t ReferenceKhz() const;
};

// Declares the models' registers on the machine's register file and puts the
// hardware into the state the configuration describes (cold, or displays left
// lit). Throws EngineConfigError for a fault naming an unknown pair.
EngineModels InstallEngineModels(Machine& machine, const EngineModelConfig& config = {});

// Puts installed models into the hand-over state of another configuration, as
// if they had been installed with it: for tests on a platform whose models
// were installed with the defaults, before the driver touches the engine.
// Every piece of state the configuration describes is set, not merged; fault
// switches and the power controller's request record start afresh.
void ConfigureEngineModels(Machine& machine, const EngineModels& models, const EngineModelConfig& config);

}  // namespace sim
