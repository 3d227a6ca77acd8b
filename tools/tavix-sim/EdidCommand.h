// `tavix-sim edid ...`: what the driver makes of a monitor's EDID.
#pragma once

// argv[0] is the word "edid", argv[1] the subcommand:
//   edid decode FILE [--type edp|dp|hdmi|dvi|mipi] [--json] [--fake] [--vbt-depth BPP]
// Returns 0 when the driver accepts the EDID, 1 when it rejects it or the
// file cannot be read or is too short, 2 for a usage error.
int RunEdidCommand(int argc, char** argv);
