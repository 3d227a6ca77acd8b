#include "gal/clock/Watermark.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "gal/clock/Dvfs.h"

MODULE_STATE constinit UINT32 WmLatencySet1 = 0;
MODULE_STATE constinit UINT32 WmLatencySet2 = 0;

BOOLEAN WatermarkInit(VOID) {
  WmLatencySet1 = 0;
  WmLatencySet2 = 0;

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
