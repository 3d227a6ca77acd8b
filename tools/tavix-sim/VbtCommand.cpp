/*
 * Turns the words after "vbt" into one build or decode run and its exit status. RunVbtCommand
 * picks the verb and hands the remaining words to Build or Decode, which parse them, do the work
 * through sim::vbt and return the status. Wrong usage is returned as a status, while exceptions
 * the two let through end in RunVbtCommand as a message and status 1.
 */
#include "VbtCommand.h"

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "gal/core/GalBase.h"
#include "sim/common/InputFile.h"
#include "sim/tooling/VbtDecoder.h"
#include "sim/vbt/VbtBuilder.h"
#include "sim/vbt/VbtYaml.h"

namespace {

constexpr int kExitInput = 1;
constexpr int kExitUsage = 2;

int Usage() {
  std::cerr << "usage: tavix-sim vbt build DESCRIPTION -o FILE\n"
               "       tavix-sim vbt decode FILE [--json] [--pch jpt|mpr]\n";
  return kExitUsage;
}

int Build(const std::vector<std::string>& args) {
  std::string description, output;
  for (size_t i = 0; i < args.size(); i++) {
    // A trailing -o with no value fails this test and, starting with '-', ends in Usage. A
    // repeated -o replaces the earlier path.
    if (args[i] == "-o" && i + 1 < args.size()) {
      output = args[++i];
    } else if (description.empty() && args[i][0] != '-') {
      description = args[i];
    } else {
      return Usage();
    }
  }
  if (description.empty() || output.empty()) {
    return Usage();
  }
  // Built before the output is opened, because opening truncates: a bad description throws here
  // and leaves an existing file as it was.
  const std::vector<uint8_t> vbt = sim::vbt::BuildVbt(sim::vbt::LoadVbtDescriptionFile(description));
  std::ofstream file(output, std::ios::binary);
  file.write(reinterpret_cast<const char*>(vbt.data()), static_cast<std::streamsize>(vbt.size()));
  if (!file) {
    std::cerr << "tavix-sim vbt: cannot write " << output << "\n";
    return kExitInput;
  }
  std::cout << "wrote " << output << " (" << vbt.size() << " bytes)\n";
  return 0;
}

int Decode(const std::vector<std::string>& args) {
  std::string input;
  bool json = false;
  sim::vbt::DecodeOptions options;
  for (size_t i = 0; i < args.size(); i++) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--pch" && i + 1 < args.size()) {
      const std::string family = args[++i];
      if (family == "jpt") {
        options.pchType = PCH_TYPE_JPT_LP;
      } else if (family == "mpr") {
        options.pchType = PCH_TYPE_MPR_LP;
      } else {
        return Usage();
      }
    } else if (input.empty() && args[i][0] != '-') {
      input = args[i];
    } else {
      return Usage();
    }
  }
  if (input.empty()) {
    return Usage();
  }
  std::vector<uint8_t> bytes;
  // An empty string from ReadInputFile means success; otherwise it is the message to print.
  if (const std::string problem = sim::ReadInputFile(input, sim::vbt::kMaxVbtBytes, "a VBT", bytes); !problem.empty()) {
    std::cerr << "tavix-sim vbt decode: " << problem << "\n";
    return kExitInput;
  }
  nlohmann::json report;
  try {
    report = sim::vbt::DecodeVbt(bytes, options);
  } catch (const sim::vbt::VbtError& error) {
    std::cerr << "tavix-sim vbt decode: " << input << ": " << error.what() << "\n";
    return kExitInput;
  }
  if (json) {
    std::cout << report.dump(2) << "\n";
  } else {
    std::cout << sim::vbt::FormatVbtReport(report);
  }
  // A VBT the driver reads only in part is reported, then flagged.
  for (const auto& problem : report["problems"]) {
    std::cerr << input << ": offset " << problem["offset"] << ": " << problem["message"].get<std::string>() << "\n";
  }
  return report["problems"].empty() ? 0 : kExitInput;
}

}  // namespace

// With `tavix-sim vbt decode a.bin`, main passes argc 3, so the verb is "decode" and args holds
// just "a.bin". The argc check must come first, since argv + 2 would otherwise lie beyond argv +
// argc.
int RunVbtCommand(int argc, char** argv) {
  if (argc < 2) {
    return Usage();
  }
  const std::string verb = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  try {
    if (verb == "build") {
      return Build(args);
    }
    if (verb == "decode") {
      return Decode(args);
    }
  } catch (const std::exception& error) {
    std::cerr << "tavix-sim vbt " << verb << ": " << error.what() << "\n";
    return kExitInput;
  }
  return Usage();
}
