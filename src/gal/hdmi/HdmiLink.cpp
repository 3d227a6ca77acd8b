// What the HDMI link carries beyond pixels: the TMDS character rate, HDMI 2.0
// scrambling with its sink handshake over SCDC, and the AVI InfoFrame.
#include "base/DebugLog.h"
#include "gal/core/GfxMmio.h"
#include "gal/edid/Edid.h"
#include "gal/hdmi/Gmbus.h"
#include "gal/hdmi/Hdmi.h"
#include "gal/pipeline/CurrentBank.h"
#include "gal/pipeline/Transcoder.h"

namespace {

// The AVI InfoFrame: header (type 0x82, version 2, length 13), then the
// checksum and payload bytes 1..3 (RGB, no colourimetry or aspect data,
// default quantisation, no VIC), the rest 0. The sink checks that header,
// checksum and payload bytes sum to 0 modulo 256.
constexpr UINT32 kAviInfoFrame[VIDEO_DIP_AVI_DATA_DWORDS] = {0x000D0282, 0x0003006C, 0, 0, 0, 0, 0, 0};

constexpr UINT32 ByteSum(const UINT32* Dwords, UINT32 Count) {
  UINT32 Sum = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    for (UINT32 Byte = 0; Byte < 4; Byte++) {
      Sum += (Dwords[Index] >> (8 * Byte)) & 0xFF;
    }
  }
  return Sum;
}
static_assert(ByteSum(kAviInfoFrame, VIDEO_DIP_AVI_DATA_DWORDS) % 256 == 0, "AVI InfoFrame checksum");

constexpr UINT32 kBitsPerPixelOfTmdsCharacter = 24;

// DDI function control of CurrentTranscoder; 0 when it names none.
UINT32 CurrentDdiFunctionControl(VOID) {
  UINT32 Base = TranscoderTimingBase(CurrentTranscoder);
  return Base != 0 ? Base + TRANS_DDI_FUNC_CTL_OFFSET : 0;
}

}  // namespace

UINT32 HdmiGetTmdsCharacterRate(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return 0;
  }
  // The simulated engine runs every HDMI link at 8 bits per colour.
  UINT32 BitsPerPixel = SimulationMode != 0 ? 24 : GetPanelColorDepth(DisplayDevice);
  return (UINT32)(((UINT64)DisplayDevice->Timing.PixelClock * BitsPerPixel) / kBitsPerPixelOfTmdsCharacter);
}

VOID HdmiSetAviInfoFrame(VOID) {
  if (CurrentPipe >= PIPE_COUNT) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid Current Pipe]\n", __func__));
    return;
  }
  UINT32 Control = VIDEO_DIP_CTL_REG(CurrentPipe);
  // The data island buffer takes new data only while the InfoFrame is off.
  GfxMmioAnd32(Control, ~VIDEO_DIP_AVI_ENABLE);
  for (UINT32 Index = 0; Index < VIDEO_DIP_AVI_DATA_DWORDS; Index++) {
    GfxMmioWrite32(Control + VIDEO_DIP_AVI_DATA_OFFSET + 4 * Index, kAviInfoFrame[Index]);
  }
  GfxMmioOr32(Control, VIDEO_DIP_AVI_ENABLE);
}

VOID TranscoderEnableScrambling(DISPLAY_DEVICE* DisplayDevice) {
  const EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  // Checked before the sink is told: a sink set up for scrambling that the
  // source never sends shows nothing.
  UINT32 Function = CurrentDdiFunctionControl();
  if (Function == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current transcoder.]\n", __func__));
    return;
  }
  UINT32 Rate = HdmiGetTmdsCharacterRate(DisplayDevice);
  BOOLEAN HighRate = (BOOLEAN)(Rate > HDMI_HIGH_TMDS_CHAR_RATE_KHZ);
  UINT8 Config = HighRate ? (UINT8)(SCDC_TMDS_CONFIG_SCRAMBLING | SCDC_TMDS_CONFIG_CLOCK_RATIO_40)
                          : (UINT8)SCDC_TMDS_CONFIG_SCRAMBLING;
  (VOID) GmBusI2CWrite(Efp->GmbusPin, SCDC_TMDS_CONFIG, &Config);
  GfxMmioOr32(Function, TRANS_DDI_HDMI_SCRAMBLING_ENABLE);
  if (HighRate) {
    GfxMmioOr32(Function, TRANS_DDI_HIGH_TMDS_CHAR_RATE);
  } else {
    GfxMmioAnd32(Function, ~TRANS_DDI_HIGH_TMDS_CHAR_RATE);
  }
}

VOID TranscoderDisableScrambling(DISPLAY_DEVICE* DisplayDevice) {
  const EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return;
  }
  UINT32 Function = CurrentDdiFunctionControl();
  if (Function == 0) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid current transcoder.]\n", __func__));
    return;
  }
  UINT8 Config = 0;
  (VOID) GmBusI2CWrite(Efp->GmbusPin, SCDC_TMDS_CONFIG, &Config);
  GfxMmioAnd32(Function, ~TRANS_DDI_HDMI_SCRAMBLING_ENABLE);
  GfxMmioAnd32(Function, ~TRANS_DDI_HIGH_TMDS_CHAR_RATE);
}

BOOLEAN GetScramblingStatus(DISPLAY_DEVICE* DisplayDevice) {
  const EFP_PRIVATE_DATA* Efp = HdmiEfpData(DisplayDevice);
  if (Efp == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid display device.]\n", __func__));
    return FALSE;
  }
  MicroSecondDelay(SCDC_SCRAMBLER_POLL_US);
  UINT8 Status = 0;
  EFI_STATUS Read = GmbusRead(GMBUS_SCDC_SLAVE_READ, Efp->GmbusPin, SCDC_SCRAMBLER_STATUS, 1, &Status);
  // Re-reads until the sink's descrambler locks; one seen only on the read
  // after the last one that counts is still a time-out. A sink whose SCDC
  // does not answer at all is given up on at once: every failed read costs
  // the bus's full retries.
  UINT32 ReReads = 0;
  while (!EFI_ERROR(Read) && (Status & SCDC_SCRAMBLING_STATUS) == 0 && ReReads <= SCDC_SCRAMBLER_POLL_READS) {
    MicroSecondDelay(SCDC_SCRAMBLER_POLL_US);
    ReReads++;
    Status = 0;
    Read = GmbusRead(GMBUS_SCDC_SLAVE_READ, Efp->GmbusPin, SCDC_SCRAMBLER_STATUS, 1, &Status);
  }
  if (!EFI_ERROR(Read) && (Status & SCDC_SCRAMBLING_STATUS) != 0 && ReReads <= SCDC_SCRAMBLER_POLL_READS) {
    return TRUE;
  }
  DEBUG((DEBUG_WARN, "[WARNING]:[%a()] :[Timeout occured during check for Scrambling Enable Status on Sink.] \n",
         __func__));
  return FALSE;
}
