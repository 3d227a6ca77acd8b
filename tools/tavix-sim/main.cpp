// tavix-sim: run the real TavixGopDriver against a simulated platform, and
// read and write the inputs it takes (VBTs, EDIDs).
#include <cstdio>
#include <string>
#include <vector>

#include "EdidCommand.h"
#include "RunCommand.h"
#include "ServeCommand.h"
#include "Usage.h"
#include "VbtCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string command = args.front();
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "run") {
    return RunRunCommand(rest);
  }
  if (command == "serve") {
    return RunServeCommand(rest);
  }
  if (command == "vbt") {
    return RunVbtCommand(argc - 1, argv + 1);
  }
  if (command == "edid") {
    return RunEdidCommand(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "tavix-sim: unknown command '%s'\n\n%s", command.c_str(), kUsage);
  return 2;
}
