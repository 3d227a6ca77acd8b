// GMBUS transactions: claim, select pins, command, poll, release.
#include "gal/hdmi/Gmbus.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "gal/core/GfxMmio.h"

EFI_STATUS GmbusWaitForDeassertion(UINT32 Mask) {
  for (UINT32 Reads = 0; Reads < GMBUS_WAIT_READS; Reads++) {
    if ((GfxMmioRead32(GMBUS2) & Mask) == 0) {
      return EFI_SUCCESS;
    }
  }
  DEBUG(
      (DEBUG_ERROR, "[ERROR]:[%a()]:[Gmbus hardware deassertion has not occured within timeout period.]\n", __func__));
  return EFI_DEVICE_ERROR;
}

EFI_STATUS GmbusWaitForAssertion(VOID) {
  for (UINT32 Reads = 0; Reads < GMBUS_WAIT_READS; Reads++) {
    if ((GfxMmioRead32(GMBUS2) & GMBUS2_HW_RDY) != 0) {
      return EFI_SUCCESS;
    }
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Gmbus hardware assertion has not occured within timeout period.]\n", __func__));
  return EFI_DEVICE_ERROR;
}

EFI_STATUS GmbusErrorRecover(VOID) {
  // Pulse the clear-interrupt bit to drop the failed cycle, then let the bus
  // go inactive.
  GfxMmioWrite32(GMBUS1, GMBUS1_SW_CLR_INT);
  GfxMmioWrite32(GMBUS1, 0);
  EFI_STATUS Status = GmbusWaitForDeassertion(GMBUS2_ACTIVE);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GmbusWaitForDeassertion() has failed.]\n", __func__));
    return Status;
  }
  return EFI_SUCCESS;
}

EFI_STATUS GmbusInitialize(UINT8 PinPair) {
  // The in-use bit is the controller's ownership flag: wait until no other
  // agent holds it.
  EFI_STATUS Status = GmbusWaitForDeassertion(GMBUS2_IN_USE);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GmbusWaitForDeassertion() has failed]\n", __func__));
    return EFI_NOT_READY;
  }
  GfxMmioWrite32(GMBUS0, (UINT32)PinPair);
  if ((GfxMmioRead32(GMBUS2) & GMBUS2_NAK) != 0) {
    Status = GmbusErrorRecover();
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GmbusErrorRecover() has failed]\n", __func__));
      return Status;
    }
  }
  return EFI_SUCCESS;
}

VOID GmbusRelease(VOID) {
  GfxMmioWrite32(GMBUS0, 0);
  GfxMmioWrite32(GMBUS2, GMBUS2_IN_USE);
}

namespace {

// The wait for hardware ready after a command is issued (and before each
// data dword of a read). A NAK or slave stall time-out fails the command
// after recovery; a ready bit that never came without a NAK is a controller
// fault. Log lines carry the command's name.
UINT32 WaitForHardwareReady(const CHAR8* Function) {
  EFI_STATUS Status = GmbusWaitForAssertion();
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Waiting for GMBUS2_HW_RDY_BIT bit to be One has failed]\n", Function));
  }
  UINT32 Gmbus2 = GfxMmioRead32(GMBUS2);
  if (EFI_ERROR(Status) && (Gmbus2 & GMBUS2_NAK) == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]HW_READY not set even if no NACK.]\n", Function));
    return GMBUS_OUTCOME_NOT_READY;
  }
  if ((Gmbus2 & (GMBUS2_NAK | GMBUS2_SLAVE_STALL_TIMEOUT)) != 0) {
    GmbusErrorRecover();
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[NACK occurred.]\n", Function));
    return GMBUS_OUTCOME_FAILED;
  }
  return GMBUS_OUTCOME_SUCCESS;
}

}  // namespace

UINT32 CommandRead(UINT8 SlaveAddress, UINT8 PinPair, UINT32 Index, UINT32 Length, UINT8* Buffer) {
  EFI_STATUS Status = GmbusInitialize((UINT8)(PinPair & GMBUS_PIN_PAIR_MASK));
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GMBUS Init failed.]\n", __func__));
    // Release only a claim of ours: the in-use bit does not know its owner,
    // and freeing another agent's claim would break its transaction.
    if (Status != EFI_NOT_READY) {
      GmbusRelease();
    }
    return GMBUS_OUTCOME_FAILED;
  }

  GfxMmioWrite32(GMBUS1, (Length << GMBUS1_BYTE_COUNT_SHIFT) | SlaveAddress | GMBUS1_READ_COMMAND |
                             (Index << GMBUS1_INDEX_SHIFT) | GMBUS1_DIRECTION_READ);

  UINT32 Outcome = GMBUS_OUTCOME_SUCCESS;
  UINT32 Stored = 0;
  while (Outcome == GMBUS_OUTCOME_SUCCESS && Stored < Length) {
    Outcome = WaitForHardwareReady(__func__);
    if (Outcome == GMBUS_OUTCOME_SUCCESS) {
      UINT32 Data = GfxMmioRead32(GMBUS3);
      for (UINT32 Byte = 0; Byte < 4 && Stored < Length; Byte++) {
        Buffer[Stored++] = (UINT8)(Data >> (8 * Byte));
      }
    }
  }

  if (Outcome == GMBUS_OUTCOME_SUCCESS && EFI_ERROR(GmbusWaitForDeassertion(GMBUS2_ACTIVE))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:Waiting for GMBUS controller to enter IDLE state has failed]\n", __func__));
    Outcome = GMBUS_OUTCOME_FAILED;
  }
  GmbusRelease();
  return Outcome;
}

UINT32 CommandWrite(UINT8 PinPair, const UINT8* Data) {
  EFI_STATUS Status = GmbusInitialize((UINT8)(PinPair & GMBUS_PIN_PAIR_MASK));
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GMBUS Init failed.]\n", __func__));
    // Release only a claim of ours: the in-use bit does not know its owner,
    // and freeing another agent's claim would break its transaction.
    if (Status != EFI_NOT_READY) {
      GmbusRelease();
    }
    return GMBUS_OUTCOME_FAILED;
  }

  GfxMmioWrite32(GMBUS3, (UINT32)Data[0] | ((UINT32)Data[1] << 8));
  GfxMmioWrite32(GMBUS1, GMBUS1_SCDC_WRITE_COMMAND);

  UINT32 Outcome = WaitForHardwareReady(__func__);
  if (Outcome == GMBUS_OUTCOME_SUCCESS && EFI_ERROR(GmbusWaitForDeassertion(GMBUS2_ACTIVE))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:Waiting for GMBUS controller to enter IDLE state has failed.]\n", __func__));
    Outcome = GMBUS_OUTCOME_FAILED;
  }
  GmbusRelease();
  return Outcome;
}

EFI_STATUS GmbusRead(UINT8 SlaveAddress, UINT8 PinPair, UINT32 Index, UINT32 Length, UINT8* Buffer) {
  if (Buffer == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ReadBuffer is NULL.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  // The count and the register offset have 9 and 8 bits in the command; a
  // larger value would spill into the neighbouring command fields.
  if (Length > GMBUS1_BYTE_COUNT_MAX || Index > GMBUS1_INDEX_MAX) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Length 0x%x or Index 0x%x out of range.]\n", __func__, Length, Index));
    return EFI_INVALID_PARAMETER;
  }

  UINT32 Outcome = CommandRead(SlaveAddress, PinPair, Index, Length, Buffer);
  for (UINT32 Retries = 0; Outcome == GMBUS_OUTCOME_FAILED && Retries < GMBUS_MAX_RETRIES; Retries++) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Read returned NACK. Retrying read again.]\n", __func__));
    ZeroMem(Buffer, Length);
    Outcome = CommandRead(SlaveAddress, PinPair, Index, Length, Buffer);
  }
  return Outcome != GMBUS_OUTCOME_SUCCESS ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS GmBusI2CWrite(UINT8 PinPair, UINT8 Offset, const UINT8* Value) {
  if (Value == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[WriteBuffer is NULL.]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT8* Data = (UINT8*)AllocateZeroPool(2);
  if (Data == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unable to allocate memory for i2c write buffer.]\n", __func__));
    return EFI_OUT_OF_RESOURCES;
  }
  Data[0] = Offset;
  Data[1] = *Value;
  UINT32 Outcome = CommandWrite(PinPair, Data);
  for (UINT32 Retries = 0; Outcome == GMBUS_OUTCOME_FAILED && Retries < GMBUS_MAX_RETRIES; Retries++) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Write returned NACK. Retrying write again.]\n", __func__));
    Outcome = CommandWrite(PinPair, Data);
  }
  FreePool(Data);
  return Outcome != GMBUS_OUTCOME_SUCCESS ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
