// `tavix-sim vbt`: build a VBT from a description, decode a VBT the way the
// driver reads it.
#pragma once

// argv[0] is the word "vbt"; the rest are its arguments:
//   vbt build DESCRIPTION -o FILE
//   vbt decode FILE [--json] [--pch jpt|mpr]
// Returns the process exit status: 0 done, 1 bad input (message on stderr,
// naming the problem and the offset or key), 2 wrong usage.
int RunVbtCommand(int argc, char** argv);
