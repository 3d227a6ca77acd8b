// Engine facts fixed once by engine initialisation and read across the engine
// library.
#pragma once

#include "uefi/UefiBaseType.h"

// PCH family of the platform; the GMBUS pin mapping tells MPR (1-2) from JPT (3-4).
enum PCH_TYPE : UINT32 {
  PCH_TYPE_UNKNOWN = 0,
  PCH_TYPE_MPR_LP = 1,
  PCH_TYPE_MPR_H = 2,
  PCH_TYPE_JPT_LP = 3,
  PCH_TYPE_JPT_H = 4,
};

extern UINT32 PchType;
// Physical base of the frame buffer that GOP hands out.
extern UINT64 GfxFrameBufferBase;
// Stolen (data) memory size in MB; bounds the largest frame buffer.
extern UINT32 DsmSize;
// Raw clock of the PCH in kHz.
extern UINT32 RawClockFrequency;

// Identity of the graphics device (0:2.0) and of the PCH (0:31.0), read once by
// engine initialisation. A stepping of 0 needs an extra Type-C PHY setting when
// AUX IO power is switched on.
extern UINT16 GfxDeviceId;
extern UINT8 GfxSteppingId;
extern UINT16 PchDeviceId;
extern UINT8 PchStepping;
