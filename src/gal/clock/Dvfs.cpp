#include "gal/clock/Dvfs.h"

#include "base/DebugLog.h"
#include "gal/clock/CdClock.h"
#include "gal/clock/PortPll.h"
#include "gal/core/GfxMmio.h"

namespace {

constexpr UINT32 kMailboxPollIntervalUs = 10;
constexpr UINT32 kMailboxFreeReads = 10;
// Largest multiple of the poll interval a UINT32 holds.
constexpr UINT32 kMailboxLargestTimeOut = 0xFFFFFFFFU / kMailboxPollIntervalUs * kMailboxPollIntervalUs;
// A port PLL above this rate (kbit/s per lane) needs voltage level 1.
constexpr UINT32 kPllRateForLevel1 = 5940000;

}  // namespace

BOOLEAN ReadValueFromGTDriverMailbox(UINT32* Data0, UINT32* Data1, UINT32 Command, UINT32 AddressControl,
                                     UINT32* TimeOut) {
  if (Data0 == NULL || Data1 == NULL || TimeOut == NULL) {
    return FALSE;
  }
  // The answer is polled in steps of 10 µs.
  if (*TimeOut % kMailboxPollIntervalUs != 0) {
    *TimeOut = *TimeOut > kMailboxLargestTimeOut
                   ? kMailboxLargestTimeOut
                   : *TimeOut + (kMailboxPollIntervalUs - *TimeOut % kMailboxPollIntervalUs);
  }
  if (SimulationMode != 0) {
    *TimeOut = GFX_POLL_SIMULATION_BUDGET_US;
  }

  // Only one request may be in flight: wait for the previous one to finish.
  BOOLEAN Free = FALSE;
  for (UINT32 Read = 0; Read < kMailboxFreeReads; Read++) {
    if ((GfxMmioRead32(GT_MAILBOX_INTERFACE_REG) & GT_MAILBOX_RUN_BUSY_BIT) == 0) {
      Free = TRUE;
      break;
    }
    MicroSecondDelay(kMailboxPollIntervalUs);
  }
  if (!Free) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Operation timed out while waiting for GTMailbox to be free.]\n", __func__));
    return FALSE;
  }

  UINT32 InputData0 = *Data0;
  UINT32 InputData1 = *Data1;
  GfxMmioWrite32(GT_MAILBOX_DATA0_REG, InputData0);
  GfxMmioWrite32(GT_MAILBOX_DATA1_REG, InputData1);
  GfxMmioWrite32(GT_MAILBOX_INTERFACE_REG, Command | GT_MAILBOX_RUN_BUSY_BIT);

  while (*TimeOut != 0) {
    if ((GfxMmioRead32(GT_MAILBOX_INTERFACE_REG) & GT_MAILBOX_RUN_BUSY_BIT) == 0) {
      *Data0 = GfxMmioRead32(GT_MAILBOX_DATA0_REG);
      *Data1 = GfxMmioRead32(GT_MAILBOX_DATA1_REG);
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Read value Data0 as 0x%x]\n", __func__, *Data0));
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Read value Data1 as 0x%x]\n", __func__, *Data1));
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Remaining time out value: %d]\n", __func__, *TimeOut));
      return TRUE;
    }
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Interface register run busy bit is still set. Trying again.]\n", __func__));
    MicroSecondDelay(kMailboxPollIntervalUs);
    *TimeOut -= kMailboxPollIntervalUs;
  }

  // The power controller never answered. Callers treat the request as done:
  // a status word with bit 0 set.
  DEBUG((DEBUG_ERROR,
         "[ERROR]:[%a()]:[The read operation of GT Driver mailbox has timed out for the following input:]\n",
         __func__));
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Input Data0: 0x%x]\n", __func__, InputData0));
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Input Data1: 0x%x]\n", __func__, InputData1));
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Input Command Value: 0x%x]\n", __func__, Command));
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Input Address Control Value: 0x%x]\n", __func__, AddressControl));
  *Data0 = 1;
  DEBUG((DEBUG_WARN, "[WARNING]:[%a()]:[Forcing status as TRUE despite failure!!]\n", __func__));
  return TRUE;
}

EFI_STATUS SetMaxVoltageLevel(VOID) {
  UINT32 Budget = 3000;
  for (;;) {
    UINT32 Data0 = VOLTAGE_LEVEL_MAX;
    UINT32 Data1 = 0;
    UINT32 RequestTimeOut = Budget < 150 ? Budget : 150;
    UINT32 TimeOut = RequestTimeOut;
    if (!ReadValueFromGTDriverMailbox(&Data0, &Data1, GT_MAILBOX_CMD_SET_VOLTAGE_LEVEL, 0, &TimeOut)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ReadValueFromGTDriverMailbox() has timed out.]\n", __func__));
      return EFI_DEVICE_ERROR;
    }
    // The mailbox leaves no time when it gave up waiting for the answer and
    // forced a status word of 1: the controller did not say it is ready.
    BOOLEAN Answered = TimeOut != 0;
    // Bit 0 of the answer: the power controller has taken the level.
    if (Answered && (Data0 & 0x1) != 0) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Max Voltage level is set]\n", __func__));
      return EFI_SUCCESS;
    }
    MicroSecondDelay(10);
    // Time the answer took; in simulation mode the mailbox runs on its own
    // longer limit, which does not count against this budget unless the
    // answer never came (then the wait already outlasted any budget).
    UINT32 AnswerTime = RequestTimeOut > TimeOut ? RequestTimeOut - TimeOut : 0;
    if (!Answered && SimulationMode != 0) {
      AnswerTime = Budget;
    }
    UINT32 Used = 10 + AnswerTime;
    Budget = Budget > Used ? Budget - Used : 0;
    if (Budget == 0) {
      return EFI_DEVICE_ERROR;
    }
  }
}

VOID SetRequiredVoltageLevel(UINT32 Level) {
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Setting Voltage Level = %d]\n", __func__, Level));
  UINT32 Data0 = Level;
  UINT32 Data1 = 0;
  UINT32 TimeOut = 100;
  if (!ReadValueFromGTDriverMailbox(&Data0, &Data1, GT_MAILBOX_CMD_SET_VOLTAGE_LEVEL, 0, &TimeOut)) {
    DEBUG((DEBUG_WARN, "[WARNING]:[%a()]:[ReadValueFromGTDriverMailbox() has failed. Continuing after failure.]\n",
           __func__));
  }
}

UINT32 GetReqVoltageLvlforCdClk(VOID) {
  UINT32 CdClockLevel = 0;
  if ((GfxMmioRead32(DE_PLL_ENABLE_REG) & DE_PLL_ENABLE_BIT) != 0) {
    const CD_CLOCK_ENTRY* Entry = CdClockEntryFromDecimal(GfxMmioRead32(CDCLK_CTL_REG) & CDCLK_CTL_DECIMAL_MASK);
    if (Entry != NULL) {
      CdClockLevel = Entry->VoltageLevel;
    } else {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unsupported Cd Clock]\n", __func__));
    }
  }
  UINT32 PllLevel = 0;
  for (UINT32 PllId = DPLL0; PllId <= TC4_CLOCK_PLL; PllId++) {
    if (IsPllAlreadyEnabled(PllId) != 0 && GetClockBitRateFromEnabledPll(PllId) > kPllRateForLevel1) {
      PllLevel = 1;
    }
  }
  return CdClockLevel > PllLevel ? CdClockLevel : PllLevel;
}
