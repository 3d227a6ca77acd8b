// The scan-out for the tool: the `pipes` section of `run --json` and of the
// text report, and the screenshots of `run --screenshot DIR`.
//
// JSON of one pipe (keys are the driver's record and field names where one
// exists):
//   Pipe ("A".."C", "" when unknown), Transcoder ("A".."C", "EDP"),
//   Port ("DDI A".."DDI F", "none"), Mode ("HDMI", "DVI", "DP SST", "none",
//   "unknown"), Lanes, Bpc,
//   Signal: the DISPLAY_TIMING fields (PixelClock kHz, HActive, HBlank,
//     HSyncOffset, HSyncWidth, VActive, VBlank, VSyncOffset, VSyncWidth,
//     Interlaced 0/0x80, HSyncPolarity, VSyncPolarity 1/2) and HTotal, VTotal,
//     RefreshRateMilliHz, VSyncShift,
//   Port details: DdiBufferEnabled, DdiBufferLanes, FiaLaneMask (Type-C),
//   Pll: Name, Powered, Enabled, Locked, Ssc, DcoKhz, BitRate (kbit/s per
//     lane) and the dividers of its kind (P/Q/K; M1, M2Integer, M2Fraction,
//     HsDivider, DsDivider; FlxClockSelect),
//   Link: DP SymbolClock, LinkM, LinkN, DataM, DataN, TuSize, MsaBpc;
//     HDMI/DVI TmdsCharacterRate (kHz),
//   Plane: Enabled, Control, PixelFormat, FormatCode, Stride (bytes),
//     SurfaceBase, Width, Height, Rotation (degrees), GammaDisabled,
//   PipeSource: Width, Height,
//   Scaler: Enabled, X, Y, Width, Height, Filter ("bilinear"),
//   Watermarks: LineTime (1/8 us), Level0 {Enabled, Blocks, Lines},
//     DisplayBuffer {Start, End},
//   Dithering: Enabled, Bpc, Type,
//   Image: Width, Height (0 when nothing was rendered),
//   Problems: [{Kind, Detail}].
// Register values are hexadecimal strings ("0x4000000").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scanout/ScanOut.h"

namespace sim::scanout {

nlohmann::ordered_json ToJson(const PipeOutput& output);
// The `pipes` array.
nlohmann::ordered_json ToJson(const std::vector<PipeOutput>& outputs);

// A few lines per pipe for the human report, each ending in '\n'.
std::string Describe(const PipeOutput& output);

// The file name of a pipe's screenshot: "pipe-A.png" (or "pipe-none.png").
std::string ScreenshotName(const PipeOutput& output);
// Writes DIR/pipe-<X>.png for every output with a picture (creating DIR);
// returns the files written. Throws PngError or std::filesystem::filesystem_error.
std::vector<std::filesystem::path> WriteScreenshots(const std::vector<PipeOutput>& outputs,
                                                    const std::filesystem::path& dir);

}  // namespace sim::scanout
