/*
 * Turns the words after `edid` into a decoded report on one EDID file and an exit status.
 * RunEdidCommand deals with help and the subcommand word, ParseArguments fills an Arguments, and
 * Decode reads the bytes, has sim::DecodeEdid build a JSON report and prints it as JSON or text.
 * Decode runs only when parsing returned kAccepted. Usage and input errors go to stderr, which
 * leaves stdout to the report or to help that was asked for.
 */
#include "EdidCommand.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "sim/common/InputFile.h"
#include "sim/edid/EdidBuilder.h"
#include "sim/tooling/EdidDecode.h"

namespace {

constexpr int kAccepted = 0;
constexpr int kRejected = 1;
constexpr int kUsage = 2;

void PrintUsage(std::ostream& out) {
  out << "usage: tavix-sim edid decode FILE [--type edp|dp|hdmi|dvi|mipi] [--json] [--fake] [--vbt-depth BPP]\n"
         "  FILE          raw EDID (base block, optionally followed by extension blocks)\n"
         "  --type T      colour depth and supported bpc for this display type only (default: all)\n"
         "  --json        machine-readable output\n"
         "  --fake        also show the synthetic EDID the driver would build around the first\n"
         "                detailed timing (panel form for edp/mipi, external otherwise)\n"
         "  --vbt-depth N colour depth in bits per pixel the VBT gives a built-in panel (default 24)\n"
         "exit status: 0 the driver accepts the EDID, 1 it rejects it or FILE is unusable, 2 usage error\n";
}

struct Arguments {
  std::string file;
  sim::EdidDecodeOptions options;
  bool json = false;
};

// Returns kAccepted when the arguments are good, else the exit status.
int ParseArguments(const std::vector<std::string>& words, Arguments& args) {
  for (size_t i = 0; i < words.size(); i++) {
    const std::string& word = words[i];
    if (word == "--json") {
      args.json = true;
    } else if (word == "--fake") {
      args.options.fake = true;
    } else if (word == "--type" || word == "--vbt-depth") {
      if (i + 1 >= words.size()) {
        std::cerr << "tavix-sim edid: " << word << " needs a value\n";
        return kUsage;
      }
      // The increment consumes the value, so the loop does not read it again as FILE.
      const std::string& value = words[++i];
      if (word == "--type") {
        args.options.type = sim::EdidDisplayTypeFromName(value);
        if (!args.options.type) {
          std::cerr << "tavix-sim edid: unknown display type '" << value << "' (edp, dp, hdmi, dvi, mipi)\n";
          return kUsage;
        }
      } else {
        char* end = nullptr;
        unsigned long depth = std::strtoul(value.c_str(), &end, 10);
        // strtoul stops at the first character it cannot use, so "24x" leaves end on the x and is
        // refused. "-5" wraps to a huge unsigned number and fails the upper limit. An empty value
        // needs its own test, because it yields 0 with end already on the terminator.
        if (value.empty() || *end != '\0' || depth > 48) {
          std::cerr << "tavix-sim edid: --vbt-depth takes bits per pixel (0 to 48), not '" << value << "'\n";
          return kUsage;
        }
        args.options.vbtColorDepth = static_cast<uint32_t>(depth);
      }
    } else if (!word.empty() && word[0] == '-') {
      std::cerr << "tavix-sim edid: unknown option '" << word << "'\n";
      return kUsage;
    } else if (args.file.empty()) {
      args.file = word;
    } else {
      std::cerr << "tavix-sim edid: more than one FILE given\n";
      return kUsage;
    }
  }
  if (args.file.empty()) {
    std::cerr << "tavix-sim edid decode: FILE missing\n";
    PrintUsage(std::cerr);
    return kUsage;
  }
  return kAccepted;
}

int Decode(const Arguments& args) {
  std::vector<uint8_t> bytes;
  // An empty problem text means success; only then is bytes used.
  if (const std::string problem = sim::ReadInputFile(args.file, sim::kMaxEdidBytes, "an EDID", bytes);
      !problem.empty()) {
    std::cerr << "tavix-sim edid: " << problem << "\n";
    return kRejected;
  }
  nlohmann::ordered_json report;
  try {
    report = sim::DecodeEdid(bytes, args.options);
  } catch (const sim::EdidDecodeError& error) {
    std::cerr << "tavix-sim edid: " << args.file << ": " << error.what() << "\n";
    return kRejected;
  }
  // ordered_json keeps insertion order, so starting a new object with File and merging the report
  // into it puts File first in the output.
  nlohmann::ordered_json withFile{{"File", args.file}};
  withFile.update(report);
  report = std::move(withFile);
  if (args.json) {
    std::cout << report.dump(2) << "\n";
  } else {
    std::cout << args.file << "\n" << sim::FormatEdidReport(report);
  }
  return report["Accepted"].get<bool>() ? kAccepted : kRejected;
}

}  // namespace

int RunEdidCommand(int argc, char** argv) {
  // Skips the word "edid" in argv[0]; with argc 0 the range is empty rather than starting past its
  // end.
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    PrintUsage(words.empty() ? std::cerr : std::cout);
    return words.empty() ? kUsage : kAccepted;
  }
  if (words[0] != "decode") {
    std::cerr << "tavix-sim edid: unknown subcommand '" << words[0] << "'\n";
    PrintUsage(std::cerr);
    return kUsage;
  }
  Arguments args;
  // Drops "decode", which ParseArguments would otherwise take as FILE.
  words.erase(words.begin());
  int status = ParseArguments(words, args);
  return status != kAccepted ? status : Decode(args);
}
