#pragma once

inline constexpr const char* kUsage =
    "usage: tavix-sim COMMAND [ARGS]\n"
    "\n"
    "  run [SCENARIO] [--json] [--trace FILE] [--simulation-setting S]\n"
    "      Boot the driver on a simulated platform (the default laptop when no\n"
    "      SCENARIO is given) and report its log, the binding, what Start did, the\n"
    "      displays and children it found, the engine state and where the time went.\n"
    "      --json                  the report as one JSON object\n"
    "      --trace FILE            write every register, port and stall access as JSON lines\n"
    "      --simulation-setting S  the image's simulation build switch (default: as built)\n"
    "  vbt build DESCRIPTION -o FILE\n"
    "  vbt decode FILE [--json] [--pch jpt|mpr]\n"
    "      Write a VBT from a description; show what the driver reads from one.\n"
    "  edid decode FILE [--type edp|dp|hdmi|dvi|mipi] [--json] [--fake] [--vbt-depth BPP]\n"
    "      Show what the driver makes of a monitor's EDID.\n";
