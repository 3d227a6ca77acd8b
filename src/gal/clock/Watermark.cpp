#include "gal/clock/Watermark.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/clock/Dvfs.h"
#include "gal/core/GfxMmio.h"
#include "gal/pipeline/CurrentBank.h"

MODULE_STATE constinit UINT32 WmLatencySet1 = 0;
MODULE_STATE constinit UINT32 WmLatencySet2 = 0;
MODULE_STATE constinit UINT32 WmPipeLineTime[PIPE_COUNT] = {};
MODULE_STATE constinit UINT32 WmPlaneBlocks[PLANE_COUNT] = {};
MODULE_STATE constinit UINT32 WmPlaneLines[PLANE_COUNT] = {};

namespace {

// Latency assumed when the power controller reports none, and always on a
// simulated engine.
constexpr UINT32 kDefaultLatencyUs = 2;
// Display buffer blocks are 512 bytes; a plane's rows are fetched in 64-byte
// units.
constexpr UINT32 kBlockBytes = 512;
constexpr UINT32 kFetchBytes = 64;
// Blocks of the display buffer each plane owns: a single line that does not
// fit them cannot be covered by whole lines.
constexpr UINT32 kPlaneBufferBlocks = 682;

UINT32 DivideRoundUp(UINT32 Dividend, UINT32 Divisor) { return (Dividend + Divisor - 1) / Divisor; }

// Level-0 memory latency in µs the power controller reported (byte 0 of the
// first latency word), or the default when it reported none.
UINT32 MailboxLatencyUs(VOID) {
  UINT32 Latency = WmLatencySet1 & 0xFF;
  return Latency != 0 ? Latency : kDefaultLatencyUs;
}

}  // namespace

BOOLEAN WatermarkInit(VOID) {
  WmLatencySet1 = 0;
  WmLatencySet2 = 0;
  ZeroMem(WmPipeLineTime, sizeof(WmPipeLineTime));
  ZeroMem(WmPlaneBlocks, sizeof(WmPlaneBlocks));
  ZeroMem(WmPlaneLines, sizeof(WmPlaneLines));

  UINT32 Data0 = 0;
  UINT32 Data1 = 0;
  UINT32 TimeOut = 100;
  BOOLEAN Result = ReadValueFromGTDriverMailbox(&Data0, &Data1, GT_MAILBOX_CMD_READ_MEMORY_LATENCY, 0, &TimeOut);
  if (Result) {
    WmLatencySet1 = Data0;
    // The second word shares what is left of the first request's time-out.
    Data0 = 1;
    Data1 = 0;
    Result = ReadValueFromGTDriverMailbox(&Data0, &Data1, GT_MAILBOX_CMD_READ_MEMORY_LATENCY, 0, &TimeOut);
    if (Result) {
      WmLatencySet2 = Data0;
    }
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Watermark Memory Latency values set 1 : %x]\n", __func__, WmLatencySet1));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Watermark Memory Latency values set 2 : %x]\n", __func__, WmLatencySet2));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Watermark Init is done]\n", __func__));
  return Result;
}

VOID CalculateWatermarkValues(const DISPLAY_TIMING* Timing, const MODE_SET_CONFIG* Mode) {
  // A zero pixel clock or line length would divide by zero below.
  if (Timing == NULL || Mode == NULL || Timing->PixelClock == 0 || Timing->HActive + Timing->HBlank == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid timing or mode.]\n", __func__));
    return;
  }
  UINT32 Latency;
  if (SimulationMode != 0) {
    Latency = kDefaultLatencyUs;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[The memory latency hardcoded to 2 us]\n", __func__));
  } else {
    Latency = MailboxLatencyUs();
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[The memory latency value from mailbox is: 0x%x]\n", __func__, Latency));
  }

  UINT32 HTotal = Timing->HActive + Timing->HBlank;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[HTotal Value %d]\n", __func__, HTotal));

  // An interlaced timing sends each line in half the time.
  UINT32 PixelRate = Timing->PixelClock;
  if (Timing->Interlaced != 0) {
    PixelRate *= 2;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Adjusted Pixel Rate is %d]\n", __func__, PixelRate));

  UINT32 LineTime = DivideRoundUp(HTotal * 8000, PixelRate);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Calculated Pipe Line Time is %d]\n", __func__, LineTime));

  UINT32 RowBytes = DivideRoundUp(Mode->HActive * Mode->BytesPerPixel, kFetchBytes) * kFetchBytes;
  UINT32 BlocksPerLine = DivideRoundUp(RowBytes, kBlockBytes) + 1;

  // Method 1: the bytes fetched during the latency. Method 2: the whole lines
  // scanned out during the latency.
  UINT32 Method1 = DivideRoundUp(Mode->BytesPerPixel * PixelRate * Latency, kBlockBytes * 1000) + 1;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Watermark value as per method 1 is %d]\n", __func__, Method1));
  UINT32 Method2 = DivideRoundUp(PixelRate * Latency, HTotal * 1000) * BlocksPerLine;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Watermark value as per method 2 is %d]\n", __func__, Method2));

  UINT32 Watermark = Method2;
  if (BlocksPerLine > kPlaneBufferBlocks && Latency < (HTotal * 1000) / PixelRate) {
    Watermark = Method1;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Final Watermark Value is %d]\n", __func__, Watermark));

  UINT32 Blocks = Watermark + 1;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Calculated Blocks = %d]\n", __func__, Blocks));
  UINT32 Lines = DivideRoundUp(Watermark, BlocksPerLine);
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Calculated Lines = %d]\n", __func__, Lines));

  if (CurrentPipe < PIPE_COUNT) {
    WmPipeLineTime[CurrentPipe] = LineTime;
  } else {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid pipe selected]\n", __func__));
  }
  if (CurrentPlane < PLANE_COUNT) {
    WmPlaneBlocks[CurrentPlane] = Blocks;
    WmPlaneLines[CurrentPlane] = Lines;
  } else {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid plane selected]\n", __func__));
  }
}

UINT32 GetWatermarkLineTime(VOID) {
  UINT32 LineTime = 0;
  if (CurrentPipe < PIPE_COUNT) {
    LineTime = WmPipeLineTime[CurrentPipe];
  } else {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid pipe selected]\n", __func__));
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Returning line time value %x]\n", __func__, LineTime));
  return LineTime;
}

VOID PipeProgramWatermarkValues(VOID) {
  UINT32 LineTime = GetWatermarkLineTime();
  if (CurrentPipe >= PIPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current pipe.]\n", __func__));
    return;
  }
  // A line longer than the field holds is programmed as the longest it can
  // express, never wrapped to a short one.
  if (LineTime > WM_LINETIME_MASK) {
    LineTime = WM_LINETIME_MASK;
  }
  GfxMmioAndThenOr32(WM_LINETIME_REG(CurrentPipe), ~WM_LINETIME_MASK, LineTime & WM_LINETIME_MASK);
}

VOID GetWatermarkBlocksAndLines(UINT32* Blocks, UINT32* Lines) {
  if (Blocks == NULL || Lines == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid parameter.]\n", __func__));
    return;
  }
  *Blocks = 0;
  *Lines = 0;
  if (CurrentPlane >= PLANE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid plane selected]\n", __func__));
    return;
  }
  *Blocks = WmPlaneBlocks[CurrentPlane];
  *Lines = WmPlaneLines[CurrentPlane];
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Returning blocks value %d]\n", __func__, *Blocks));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Returning lines value %d]\n", __func__, *Lines));
}
