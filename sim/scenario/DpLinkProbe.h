// What a DP sink on DDI `ddi` receives, read from the machine's hardware
// state alone (control-face peeks, no accesses of the driver's trace): the
// DDI's transport, buffer and clock, the drive levels its PHY lanes latched,
// and the main stream from the scan-out decode.
//
// PHY levels are decoded from the drive tables the PHYs are built for: a
// combo PHY lane's swing select, RCOMP scalar (by the PHY's voltage, COMP DW3
// bits 25:24) and coefficient word; a Type-C PHY lane's drive and swing
// control fields. DP lane n of a Type-C port is the n-th lane (from mask bit
// 0x1 up) the FIA was asked for. A DDI clocked by the FLX PLL is tunnelled:
// its PHY does not carry the link.
#pragma once

#include "sim/machine/Machine.h"
#include "sim/sinks/DpSinkLink.h"

namespace sim {

class DpLinkProbe : public DpLinkView {
 public:
  // ddi 0..5 = DDI A..F.
  DpLinkProbe(Machine& machine, unsigned ddi) : machine_(machine), ddi_(ddi) {}
  uint64_t NowUs() const override;
  DpSourceLink Source() const override;
  std::optional<DpStream> Stream() const override;

 private:
  std::vector<std::optional<DpDriveLevel>> ComboLevels() const;
  std::vector<std::optional<DpDriveLevel>> TypeCLevels() const;

  Machine& machine_;
  unsigned ddi_;
};

}  // namespace sim
