// The report of `tavix-sim run` as one JSON object (the interface scripts
// build on; the text report is printed from it). Everything in it is read
// from the driver's state (DriverState), the firmware emulator (handles,
// protocols, the driver's own protocols) and the machine (models, scan-out),
// never from the log text.
//
// Keys: scenario, SimulationSetting, RemainingDevicePath (the scenario's
// connect:, or null), log, image, driverBinding, driverModelCalls, handles,
// monitors (each with its "sink" status), supportedDisplays,
// attachedDisplays, children, gop, pipes, engine, boot (Timeline.h's
// summary), virtualTime, and actions when the run made any.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "display/DisplayTiming.h"
#include "sim/scanout/ScanOut.h"
#include "sim/tooling/DriverState.h"
#include "sim/tooling/SimPlatform.h"
#include "sim/tooling/Timeline.h"

namespace sim {

// The status as the driver's %r prints it ("Success", "Unsupported", ...), or
// its hex value.
std::string StatusText(EFI_STATUS status);

// The DISPLAY_TIMING fields under their names.
nlohmann::json DisplayTimingJson(const DISPLAY_TIMING& timing);

// Per child: handle, DevicePath (text form), Adr, Name (through the driver's
// component name protocol), protocols, GopActive, IsDualDisplay,
// DisplayDevice (type, DDI, EFP index, _ADR, Timing, EdidValid, Driven, Lit
// and the pipe that lights it), NumberOfModes, modes (Mode,
// HorizontalResolution, VerticalResolution, PixelsPerScanLine).
nlohmann::json ChildrenJson(SimPlatform& platform, const DriverState& driver,
                            const std::vector<scanout::PipeOutput>& pipes);

// The GOP of the child that carries it: the child's handle and the mode
// record (MaxMode, Mode, Info, SizeOfInfo, FrameBufferBase, FrameBufferSize);
// null when no child carries one.
nlohmann::json GopJson(SimPlatform& platform, const DriverState& driver);

// The platform's monitors with their wires and "sink": Monitor::Status().
nlohmann::json MonitorsJson(SimPlatform& platform);

// The whole report after the run. `pipes` is the scan-out now, `timeline`
// the boot timeline built from the same run.
nlohmann::json RunReportJson(SimPlatform& platform, EFI_STATUS loadStatus,
                             const std::vector<scanout::PipeOutput>& pipes, const BootTimeline& timeline);

}  // namespace sim
