// `tavix-sim serve`: the scenario's graphics function served to a real QEMU
// over its multi-process proxy protocol.
#pragma once

#include <string>
#include <vector>

// args are the words after "serve". Returns 0 when the peer closed the
// connection, 1 when the session ended on a bad message or a refused access
// (the message says which) or the scenario could not be loaded, 2 for a usage
// error.
int RunServeCommand(const std::vector<std::string>& args);
