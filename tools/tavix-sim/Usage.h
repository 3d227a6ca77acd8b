// The tool's --help text.
#pragma once

// Holds the help text as one string, joined at compile time from adjacent literals, so each
// printed line needs its own \n. main writes it to stdout for --help, -h and help, and to stderr
// with status 2 when no command is given or the command is unknown. The exit statuses and options
// here are plain text that nothing checks against the code. The vbt lines, for example, repeat
// what VbtCommand.cpp parses and returns, so change both together.
inline constexpr const char* kUsage =
    "usage: tavix-sim COMMAND [ARGS]\n"
    "\n"
    "  run [SCENARIO] [--json] [--trace FILE] [--simulation-setting S] [--screenshot DIR]\n"
    "      Boot the driver on a simulated platform (the default laptop when no\n"
    "      SCENARIO is given) and report its log, the binding, what Start did, the\n"
    "      displays and children it found, the engine state and where the time went.\n"
    "      --json                  the report as one JSON object\n"
    "      --trace FILE            write every register, port and stall access as JSON lines\n"
    "                              (a run of identical polls is one line)\n"
    "      --simulation-setting S  the image's simulation build switch (default: as built)\n"
    "      --screenshot DIR        after each of the scenario's events, DIR/event-N/pipe-X.png\n"
    "      exit status: 0 the driver started on the graphics controller; 1 bad scenario\n"
    "      or trace file; 2 wrong usage; 3 the driver did not start (its entry point\n"
    "      failed, Supported refused the controller or Start failed)\n"
    "  vbt build DESCRIPTION -o FILE\n"
    "  vbt decode FILE [--json] [--pch jpt|mpr]\n"
    "      Write a VBT from a description; show what the driver reads from one.\n"
    "      exit status: 0 done; 1 bad input or a VBT the driver reads only in part; 2 usage\n"
    "  edid decode FILE [--type edp|dp|hdmi|dvi|mipi] [--json] [--fake] [--vbt-depth BPP]\n"
    "      Show what the driver makes of a monitor's EDID.\n"
    "      exit status: 0 the driver accepts it; 1 it rejects it or FILE is unusable; 2 usage\n";
