// `tavix-sim run`: boot the driver on a simulated platform and report.
#pragma once

#include <string>
#include <vector>

// args are the words after "run". Returns 0 when the driver loaded and the
// controller was connected (whatever the driver answered), 1 when the platform
// could not be set up, 2 for a usage error.
int RunRunCommand(const std::vector<std::string>& args);
