/*
 * Turns decoded pipe outputs into ordered JSON, a readable text summary and PNG files. The JSON
 * and text paths format values that are already decoded and change nothing in them; small helpers
 * build the signal, PLL and link sections. Which PLL and link fields appear depends on the PLL
 * name and port mode, so those sections vary in shape. Screenshots are the one part that touches
 * the file system, and they take their names from the pipe letter.
 */
#include "sim/scanout/Report.h"

#include <cmath>
#include <cstdio>

namespace sim::scanout {

namespace {

// Upper-case digits without padding, so 255 becomes 0xFF. The longest result, 0x plus 16 digits
// and the terminator, takes 19 characters and fits the buffer.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

nlohmann::ordered_json SignalJson(const Signal& s) {
  const SignalTiming& t = s.timing;
  // Each inner pair starts with a string, which makes the JSON library build an object rather than
  // an array. The ordered type keeps the keys in the sequence written here.
  return {{"PixelClock", t.PixelClock},
          {"HActive", t.HActive},
          {"HBlank", t.HBlank},
          {"HSyncOffset", t.HSyncOffset},
          {"HSyncWidth", t.HSyncWidth},
          {"VActive", t.VActive},
          {"VBlank", t.VBlank},
          {"VSyncOffset", t.VSyncOffset},
          {"VSyncWidth", t.VSyncWidth},
          {"Interlaced", t.Interlaced},
          {"HSyncPolarity", t.HSyncPolarity},
          {"VSyncPolarity", t.VSyncPolarity},
          {"HTotal", s.hTotal},
          {"VTotal", s.vTotal},
          {"RefreshRateMilliHz", s.refreshMilliHz},
          {"VSyncShift", s.vSyncShift}};
}

nlohmann::ordered_json PllJson(const PllState& pll) {
  // These fields are written for every PLL, even one with an empty name. The DCO is rounded to a
  // whole kHz, so its fraction does not reach the JSON.
  nlohmann::ordered_json json{{"Name", pll.name},      {"Powered", pll.powered}, {"Enabled", pll.enabled},
                              {"Locked", pll.locked},  {"Ssc", pll.ssc},         {"DcoKhz", std::llround(pll.dcoKhz)},
                              {"BitRate", pll.bitRate}};
  // The branch compares the name strings that the port decoder assigns, so a PLL renamed there
  // would fall through to the Type-C fields here.
  if (pll.name == "DPLL0" || pll.name == "DPLL1") {
    json["P"] = pll.p;
    json["Q"] = pll.q;
    json["K"] = pll.k;
  } else if (pll.name == "FLXPLL") {
    // The select code is what sets the FLX PLL's bit rate, so it is written in place of the P, Q
    // and K dividers.
    json["FlxClockSelect"] = Hex(pll.flxClockSelect);
  } else if (!pll.name.empty()) {
    // Any other non-empty name is treated as a Type-C PHY PLL. An empty name adds nothing to the
    // common fields.
    json["M1"] = pll.m1;
    json["M2Integer"] = pll.m2Integer;
    json["M2Fraction"] = Hex(pll.m2Fraction);
    json["HsDivider"] = pll.hsDivider;
    json["DsDivider"] = pll.dsDivider;
  }
  return json;
}

nlohmann::ordered_json LinkJson(const PipeOutput& o) {
  const LinkState& link = o.link;
  // The keys follow the mode, so a reader must check it first: DisplayPort has M/N values, while
  // HDMI and DVI have just the character rate.
  if (o.signal.mode == PortMode::DpSst) {
    return {{"SymbolClock", link.symbolClockKhz},
            {"LinkM", link.linkM},
            {"LinkN", link.linkN},
            {"DataM", link.dataM},
            {"DataN", link.dataN},
            {"TuSize", link.tuSize},
            {"MsaBpc", link.msaBpc}};
  }
  if (o.signal.mode == PortMode::Hdmi || o.signal.mode == PortMode::Dvi) {
    return {{"TmdsCharacterRate", link.tmdsCharacterRateKhz}};
  }
  // An unknown mode yields an empty object rather than null, so Link is an object in every case.
  return nlohmann::ordered_json::object();
}

std::string Size(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// A pipe character of 0 means no pipe. Text and file names then say none, whereas ToJson writes an
// empty string.
std::string PipeLabel(const PipeOutput& o) { return o.pipe != 0 ? std::string(1, o.pipe) : std::string("none"); }

}  // namespace

nlohmann::ordered_json ToJson(const PipeOutput& o) {
  const PlaneState& plane = o.plane;
  const WatermarkState& wm = o.watermarks;
  // Created explicitly as an array, because a default JSON value is null and would stay null when
  // there are no problems to add.
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  for (const Problem& problem : o.problems) {
    problems.push_back({{"Kind", ProblemKindName(problem.kind)}, {"Detail", problem.detail}});
  }
  // Addresses, masks and the plane control are written as hex strings, sizes and counts as
  // numbers. The scaler's filter is a fixed text, not read from the output.
  return {
      {"Pipe", o.pipe != 0 ? std::string(1, o.pipe) : std::string()},
      {"Transcoder", o.transcoder},
      {"Port", PortName(o.signal.port)},
      {"Mode", PortModeName(o.signal.mode)},
      {"Lanes", o.signal.lanes},
      {"Bpc", o.signal.bpc},
      {"Signal", SignalJson(o.signal)},
      {"DdiBufferEnabled", o.signal.ddiBufferEnabled},
      {"DdiBufferLanes", o.signal.ddiBufferLanes},
      {"FiaLaneMask", Hex(o.signal.fiaLaneMask)},
      {"Pll", PllJson(o.pll)},
      {"Link", LinkJson(o)},
      {"Plane",
       {{"Enabled", plane.enabled},
        {"Control", Hex(plane.control)},
        {"PixelFormat", plane.format},
        {"FormatCode", plane.formatCode},
        {"Stride", plane.strideBytes},
        {"SurfaceBase", Hex(plane.surfaceBase)},
        {"Width", plane.width},
        {"Height", plane.height},
        {"Rotation", plane.rotation},
        {"GammaDisabled", plane.gammaDisabled}}},
      {"PipeSource", {{"Width", o.pipeSourceWidth}, {"Height", o.pipeSourceHeight}}},
      {"Scaler",
       {{"Enabled", o.scaler.enabled},
        {"X", o.scaler.x},
        {"Y", o.scaler.y},
        {"Width", o.scaler.width},
        {"Height", o.scaler.height},
        {"Filter", "bilinear"}}},
      {"Watermarks",
       {{"LineTime", wm.lineTime},
        {"Level0", {{"Enabled", wm.level0Enabled}, {"Blocks", wm.blocks}, {"Lines", wm.lines}}},
        {"DisplayBuffer", {{"Start", wm.bufferStart}, {"End", wm.bufferEnd}}}}},
      {"Dithering", {{"Enabled", o.dithering.enabled}, {"Bpc", o.dithering.bpc}, {"Type", o.dithering.type}}},
      {"Image", {{"Width", o.image.width}, {"Height", o.image.height}}},
      {"Problems", problems},
  };
}

nlohmann::ordered_json ToJson(const std::vector<PipeOutput>& outputs) {
  // As with the problem list, an empty input has to give an empty array and not null.
  nlohmann::ordered_json pipes = nlohmann::ordered_json::array();
  for (const PipeOutput& output : outputs) {
    pipes.push_back(ToJson(output));
  }
  return pipes;
}

std::string Describe(const PipeOutput& o) {
  const Signal& s = o.signal;
  const SignalTiming& t = s.timing;
  std::string text = "pipe " + PipeLabel(o) + " -> transcoder " + o.transcoder + " -> " + PortName(s.port) + " " +
                     PortModeName(s.mode) + ", " + std::to_string(s.lanes) + " lanes, " + std::to_string(s.bpc) +
                     " bpc\n";
  char line[256];
  // The refresh rate is split with integer arithmetic: 59940 mHz prints as 59.940. The three-digit
  // padding matters for 60001, which would otherwise read 60.1 instead of 60.001.
  std::snprintf(line, sizeof line, "  signal %ux%u%s %llu.%03llu Hz, pixel clock %u kHz, total %ux%u, %c/%c sync\n",
                t.HActive, t.VActive, t.Interlaced != 0 ? "i" : "",
                static_cast<unsigned long long>(s.refreshMilliHz / 1000),
                static_cast<unsigned long long>(s.refreshMilliHz % 1000), t.PixelClock, s.hTotal, s.vTotal,
                t.HSyncPolarity == 2 ? '+' : '-', t.VSyncPolarity == 2 ? '+' : '-');
  text += line;
  // This is the nominal rate from the PLL registers, so it can be non-zero for a PLL that is
  // stopped or a DDI whose clock is gated.
  text += "  clock " + (o.pll.name.empty() ? std::string("none") : o.pll.name) + ", " + std::to_string(o.pll.bitRate) +
          " kbit/s per lane" + (o.pll.ssc ? ", spread spectrum" : "") + "\n";
  // The parentheses around each conditional are needed, because + binds tighter than ?: and would
  // otherwise pull the preceding text into the condition.
  text += "  plane 1" + PipeLabel(o) + " " + (o.plane.enabled ? "on" : "off") + ", " + o.plane.format + " " +
          Size(o.plane.width, o.plane.height) + ", stride " + std::to_string(o.plane.strideBytes) + ", base " +
          Hex(o.plane.surfaceBase) + (o.plane.rotation != 0 ? ", rotated " + std::to_string(o.plane.rotation) : "") +
          "; pipe source " + Size(o.pipeSourceWidth, o.pipeSourceHeight) + "; scaler " +
          (o.scaler.enabled ? Size(o.scaler.width, o.scaler.height) + " at " + std::to_string(o.scaler.x) + "," +
                                  std::to_string(o.scaler.y)
                            : std::string("off")) +
          "\n";
  // Line time is printed as the raw count of eighths of a microsecond: 118/8 us means 14.75 us.
  text += "  line time " + std::to_string(o.watermarks.lineTime) + "/8 us, level-0 watermark " +
          (o.watermarks.level0Enabled ? "on" : "off") + " " + std::to_string(o.watermarks.blocks) + " blocks " +
          std::to_string(o.watermarks.lines) + " lines, display buffer " + std::to_string(o.watermarks.bufferStart) +
          ".." + std::to_string(o.watermarks.bufferEnd) + "\n";
  for (const Problem& problem : o.problems) {
    text += "  problem " + std::string(ProblemKindName(problem.kind)) + ": " + problem.detail + "\n";
  }
  return text;
}

std::string ScreenshotName(const PipeOutput& output) { return "pipe-" + PipeLabel(output) + ".png"; }

std::vector<std::filesystem::path> WriteScreenshots(const std::vector<PipeOutput>& outputs,
                                                    const std::filesystem::path& dir) {
  // Creates missing parent directories and accepts one that already exists. On failure it throws,
  // before any image is written.
  std::filesystem::create_directories(dir);
  std::vector<std::filesystem::path> written;
  for (const PipeOutput& output : outputs) {
    // Outputs without an image are skipped, so the returned list can be shorter than the input and
    // its positions need not match. An input with no images still creates the directory.
    if (output.image.Empty()) {
      continue;
    }
    std::filesystem::path path = dir / ScreenshotName(output);
    WritePng(output.image, path);
    written.push_back(path);
  }
  return written;
}

}  // namespace sim::scanout
