// EDID acquisition, colour depth and synthetic EDIDs for a display record.
#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "display/DisplayDevice.h"
#include "gal/dp/Aux.h"
#include "gal/edid/Edid.h"
#include "gal/hdmi/Gmbus.h"

namespace {

// EdidTransportNone is the result for a class or display type that SelectEdidInterface does not
// handle, and ReadEDID turns it into EFI_DEVICE_ERROR.
enum EDID_TRANSPORT { EdidTransportNone, EdidTransportGmbus, EdidTransportAux };

// Transport decides which fields count: AuxChannel and PortState go with AUX, GmbusPin with GMBUS.
// The rest keep their initial values.
struct EDID_INTERFACE {
  EDID_TRANSPORT Transport;
  UINT8 AuxChannel;
  UINT8 GmbusPin;
  UINT32 PortState;
};

// Transport and address of the display's EDID device.
EDID_INTERFACE SelectEdidInterface(const DISPLAY_DEVICE* DisplayDevice) {
  EDID_INTERFACE Interface = {EdidTransportNone, 0, 0, TC_PORT_STATE_NONE};
  if (DisplayDevice->DeviceClass == DeviceClassEfp) {
    // PrivateData has a different layout for each device class, so the class must be tested before
    // the cast. The pointer is not checked here; ReadEDID rejects NULL before it calls.
    const EFP_PRIVATE_DATA* Efp = (const EFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
    switch (DisplayDevice->DisplayType) {
      case DisplayTypeHdmi:
      case DisplayTypeDvi:
        Interface.Transport = EdidTransportGmbus;
        Interface.GmbusPin = Efp->GmbusPin;
        break;
      case DisplayTypeDp:
        Interface.Transport = EdidTransportAux;
        Interface.AuxChannel = Efp->AuxChannel;
        // Only external DP passes on a Type-C state; eDP keeps TC_PORT_STATE_NONE.
        Interface.PortState = Efp->TypeCPortState;
        break;
      default: break;
    }
  } else if (DisplayDevice->DeviceClass == DeviceClassLfp) {
    const LFP_PRIVATE_DATA* Lfp = (const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
    switch (DisplayDevice->DisplayType) {
      case DisplayTypeEdp:
        Interface.Transport = EdidTransportAux;
        Interface.AuxChannel = Lfp->AuxChannel;
        break;
      case DisplayTypeMipi:
        Interface.Transport = EdidTransportGmbus;
        Interface.GmbusPin = Lfp->GmbusPin;
        break;
      default: DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid LFP display type.]\n", __func__)); break;
    }
  }
  return Interface;
}

// Both depth getters build their input here, so they work from the same data. The query borrows
// the display's EDID pointer and must not outlive that buffer.
EDID_DEPTH_QUERY DepthQuery(const DISPLAY_DEVICE* DisplayDevice) {
  // The size is forced to 0 without an EDID, so a leftover EdidSize cannot describe bytes that are
  // not there.
  EDID_DEPTH_QUERY Query = {DisplayDevice->DeviceClass, DisplayDevice->DisplayType, DisplayDevice->Edid,
                            DisplayDevice->Edid != NULL ? DisplayDevice->EdidSize : 0, 0};
  if (DisplayDevice->DeviceClass == DeviceClassLfp && DisplayDevice->PrivateData != NULL) {
    Query.VbtColorDepth = ((const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData)->PanelColorDepth;
  }
  return Query;
}

// Builds the synthetic block and makes it the display's EDID. The block is
// built before any earlier EDID of the display is released, since the
// caller's DTD may live in it.
EFI_STATUS InstallFakeEdid(const CHAR8* FunctionName, DISPLAY_DEVICE* DisplayDevice, const UINT8* Dtd,
                           const UINT8* IdBlock, UINT32 ColorDepth, const UINT8* PanelName, BOOLEAN External) {
  UINT8* Block = (UINT8*)AllocateZeroPool(EDID_BLOCK_SIZE);
  // Returning here leaves the display's current EDID, size and valid flag as they were.
  if (Block == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AllocateZeroPool() for EDID_BLOCK0 failed]\n", FunctionName));
    return EFI_OUT_OF_RESOURCES;
  }
  EdidBuildFakeBlock(Block, Dtd, IdBlock, ColorDepth, PanelName, External);
  // The display record owns its EDID, which must be pool memory. A Dtd or IdBlock that pointed
  // into the old block dangles from here on.
  if (DisplayDevice->Edid != NULL) {
    FreePool(DisplayDevice->Edid);
  }
  DisplayDevice->Edid = Block;
  DisplayDevice->EdidSize = EDID_BLOCK_SIZE;
  DisplayDevice->EdidValid = 1;
  return EFI_SUCCESS;
}

}  // namespace

// The caller owns the returned buffer; it is not attached to DisplayDevice->Edid. Failures before
// the final allocation leave *Buffer and *Size unwritten, so their values mean something only
// after success or a failed check.
EFI_STATUS ReadEDID(DISPLAY_DEVICE* DisplayDevice, UINT8** Buffer, UINT32* Size) {
  if (DisplayDevice == NULL || Buffer == NULL || Size == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // Cleared ahead of the remaining checks, so every later failure leaves the flag at 0.
  DisplayDevice->EdidValid = 0;
  if (DisplayDevice->PrivateData == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  // The transfer lands on the stack first, so a failed read has no pool memory to free.
  UINT8 Block[EDID_BLOCK_SIZE];
  ZeroMem(Block, sizeof(Block));
  EDID_INTERFACE Interface = SelectEdidInterface(DisplayDevice);
  EFI_STATUS Status;
  if (Interface.Transport == EdidTransportAux) {
    Status = I2CReadOverAux(Interface.AuxChannel, EDID_BLOCK_SIZE, Interface.PortState, Block);
    if (EFI_ERROR(Status)) {
      // The caller sees only EFI_DEVICE_ERROR, so the log alone keeps the transport's own status.
      // Where EFI_STATUS is 64 bits wide, the cast drops the top error bit: EFI_DEVICE_ERROR
      // prints as 7.
      DEBUG(
          (DEBUG_ERROR, "[ERROR]:[%a()]:[I2CReadOverAux () failed. Status is %d]\n", __func__, (INT32)(UINT32)Status));
      return EFI_DEVICE_ERROR;
    }
  } else if (Interface.Transport == EdidTransportGmbus) {
    // GmbusRead already repeats a failed command up to three times, so no retry loop is needed
    // here.
    Status = GmbusRead(GMBUS_EDID_SLAVE, Interface.GmbusPin, 0, EDID_BLOCK_SIZE, Block);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GmbusRead () failed. Status is %d]\n", __func__, (INT32)(UINT32)Status));
      return EFI_DEVICE_ERROR;
    }
  } else {
    // No EDID transport is defined for this kind of display.
    return EFI_DEVICE_ERROR;
  }

  UINT8* Edid = (UINT8*)AllocatePool(EDID_BLOCK_SIZE);
  if (Edid == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AllocatePool() for EdidBuffer failed]\n", __func__));
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Edid, Block, EDID_BLOCK_SIZE);
  *Buffer = Edid;
  *Size = EDID_BLOCK_SIZE;

  // This checks the header as well as the sum. That matters for a block of 128 zero bytes, whose
  // sum of 0 would pass on its own.
  if (EFI_ERROR(VerifyEdidChecksum(Edid))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[VerifyEdidChecksum () failed]\n", __func__));
    // The outputs already point at this buffer, so they must be reset along with the free.
    FreePool(Edid);
    *Buffer = NULL;
    *Size = 0;
    return EFI_DEVICE_ERROR;
  }
  DisplayDevice->EdidValid = 1;
  return EFI_SUCCESS;
}

UINT32 GetPanelColorDepth(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    return 0;
  }
  EDID_DEPTH_QUERY Query = DepthQuery(DisplayDevice);
  return EdidColorDepthForDisplay(__func__, &Query);
}

UINT32 GetPanelSupportedBpc(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL) {
    return 0;
  }
  EDID_DEPTH_QUERY Query = DepthQuery(DisplayDevice);
  return EdidSupportedBpcForDisplay(__func__, &Query);
}

EFI_STATUS CreateFakeEdid(DISPLAY_DEVICE* DisplayDevice, const UINT8* Dtd, const UINT8* IdBlock, UINT32 ColorDepth) {
  if (DisplayDevice == NULL || Dtd == NULL || IdBlock == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8* PanelName = NULL;
  // Without panel private data the name stays NULL and the block is still built.
  if (DisplayDevice->DeviceClass == DeviceClassLfp && DisplayDevice->PrivateData != NULL) {
    PanelName = ((const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData)->PanelName;
  }
  return InstallFakeEdid(__func__, DisplayDevice, Dtd, IdBlock, ColorDepth, PanelName, FALSE);
}

EFI_STATUS EFPCreateFakeEdid(DISPLAY_DEVICE* DisplayDevice) {
  if (DisplayDevice == NULL || DisplayDevice->DeviceClass != DeviceClassEfp || DisplayDevice->PrivateData == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const EFP_PRIVATE_DATA* Efp = (const EFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
  // The port's VBT timing is the only display-specific input; with External TRUE the depth
  // argument of 0 does not set the depth, which is fixed at 8 bits per colour.
  return InstallFakeEdid(__func__, DisplayDevice, Efp->EfpDtd, NULL, 0, NULL, TRUE);
}
