// The text report of `tavix-sim run`, printed from the JSON report
// (sim/tooling/RunReport.h) and, for the pipes, the scan-out itself. Each
// section is its own function so that other parts of the run (the events of
// a scenario) print children, the GOP and the pipes the same way.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scanout/ScanOut.h"

// "PixelClock 148500, HActive 1920, ..." in the DISPLAY_TIMING field order.
std::string TimingText(const nlohmann::json& timing);

// A sink's status (any JSON object) as indented lines.
void PrintStatus(std::ostream& out, const nlohmann::json& status, const std::string& indent);

void PrintMonitors(std::ostream& out, const nlohmann::json& monitors);
void PrintChildren(std::ostream& out, const nlohmann::json& children);
// The GOP's mode, or that no child carries one (with the errors the driver
// reported, when it logged any).
void PrintGop(std::ostream& out, const nlohmann::json& gop, const std::vector<std::string>& driverErrors);
void PrintPipes(std::ostream& out, const std::vector<sim::scanout::PipeOutput>& pipes);
void PrintBoot(std::ostream& out, const nlohmann::json& boot);
void PrintActions(std::ostream& out, const nlohmann::json& actions);

// The whole report.
void PrintRunReport(std::ostream& out, const nlohmann::json& report,
                    const std::vector<sim::scanout::PipeOutput>& pipes);

// The log entries the driver logged as errors ("[ERROR]:..."), without their
// line ends.
std::vector<std::string> DriverErrors(const nlohmann::json& log);
