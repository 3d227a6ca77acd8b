// `tavix-sim run`: boot the driver on a simulated platform and report.
#pragma once

#include <string>
#include <vector>

// Exit status of `run` (the report is printed in every case but usage and
// set-up errors).
inline constexpr int kRunStarted = 0;     // the driver started on the graphics controller
inline constexpr int kRunBadInput = 1;    // the platform could not be set up, or the trace not written
inline constexpr int kRunUsage = 2;       // wrong usage
inline constexpr int kRunNotStarted = 3;  // the entry point failed, or no Start succeeded

// args are the words after "run".
int RunRunCommand(const std::vector<std::string>& args);
