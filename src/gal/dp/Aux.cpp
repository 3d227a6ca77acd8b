// AUX channel transactions.
#include "gal/dp/Aux.h"

#include "base/DebugLog.h"
#include "display/DisplayDevice.h"
#include "gal/core/GfxMmio.h"

namespace {

BOOLEAN IsNative(UINT8 Command) { return (BOOLEAN)((Command & AUX_NATIVE_BIT) != 0); }

// Header word of a request: command, 20-bit address and, unless the request
// is address-only, LEN (data bytes - 1) in the low byte.
UINT32 RequestHeader(UINT8 Command, UINT32 Address, UINT32 ByteCount) {
  UINT32 Header = ((UINT32)Command << 28) | (Address << 8);
  if (ByteCount != 0) {
    Header |= (ByteCount - 1) & 0xFF;
  }
  return Header;
}

UINT32 PortStateBits(UINT32 PortState) {
  if (PortState == TC_PORT_STATE_NONE) {
    return DP_AUX_CTL_PORT_STATE_NONE_OR;
  }
  if (PortState == TC_PORT_STATE_FLX) {
    return DP_AUX_CTL_PORT_STATE_FLX_OR;
  }
  return DP_AUX_CTL_PORT_STATE_TYPEC_OR;
}

UINT8 ReadReplyCommand(UINT32 AuxCtl) { return (UINT8)(GfxMmioRead32(DP_AUX_CH_DATA(AuxCtl, 0)) >> 24); }

// One poll loop of the control register: read, stall, count; the 20th poll
// ends the wait whatever it read. Returns TRUE when a read showed the wanted
// state of Bit (set when WantSet) before that.
BOOLEAN AuxPollControl(UINT32 AuxCtl, UINT32 Bit, BOOLEAN WantSet, UINT32* LastRead) {
  for (UINT32 Poll = 1;; Poll++) {
    *LastRead = GfxMmioRead32(AuxCtl);
    MicroSecondDelay(AUX_POLL_DELAY_US);
    if (Poll == AUX_POLL_COUNT) {
      return FALSE;
    }
    if (((*LastRead & Bit) != 0) == (WantSet != 0)) {
      return TRUE;
    }
  }
}

// The wording of the two argument checks that differ between a read and a
// write.
struct AUX_CHECK_TEXTS {
  const CHAR8* BufferMissing;
  const CHAR8* TooManyBytes;
};

constexpr AUX_CHECK_TEXTS kAuxReadTexts = {"Read data buffer is NULL",
                                           "ByteCount exceeded MAX_AUX_READ_BYTE_COUNT(16)"};
constexpr AUX_CHECK_TEXTS kAuxWriteTexts = {"Write data buffer is NULL",
                                            "ByteCount exceeded maximum number of bytes(16)"};

// What AuxRead and AuxWrite do before their first request: the argument
// checks in their order, each logged under the caller's name, then the port
// state in the control register, which is returned in *AuxCtl.
EFI_STATUS AuxPrepareRequest(const CHAR8* Caller, const AUX_CHECK_TEXTS& Texts, UINT8 AuxChannel, UINT32 Address,
                             UINT8 Command, UINT32 ByteCount, UINT32 PortState, const UINT8* Buffer, UINT32* AuxCtl) {
  if (IsNative(Command) && ByteCount == 0) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ByteCount is 0 for NATIVE_AUX transaction]\n", Caller));
    return EFI_INVALID_PARAMETER;
  }
  if (ByteCount != 0 && Buffer == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[%a]\n", Caller, Texts.BufferMissing));
    return EFI_INVALID_PARAMETER;
  }
  if (ByteCount > MAX_AUX_READ_BYTE_COUNT) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[%a]\n", Caller, Texts.TooManyBytes));
    return EFI_INVALID_PARAMETER;
  }
  if (Address > AUX_MAX_ADDRESS) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid Address. Addres can't be more than 20 bits]\n", Caller));
    return EFI_INVALID_PARAMETER;
  }
  *AuxCtl = GetAuxCtrlReg(AuxChannel);
  if (*AuxCtl == 0) {
    return EFI_INVALID_PARAMETER;
  }

  GfxMmioAndThenOr32(*AuxCtl, DP_AUX_CTL_PORT_STATE_AND_MASK, PortStateBits(PortState));
  return EFI_SUCCESS;
}

}  // namespace

UINT32 GetAuxCtrlReg(UINT8 AuxChannel) {
  switch (AuxChannel) {
    case AUX_CHANNEL_A: return DP_AUX_CH_CTL_A;
    case AUX_CHANNEL_B: return DP_AUX_CH_CTL_B;
    case AUX_CHANNEL_C: return DP_AUX_CH_CTL_C;
    case AUX_CHANNEL_D: return DP_AUX_CH_CTL_D;
    case AUX_CHANNEL_E: return DP_AUX_CH_CTL_E;
    case AUX_CHANNEL_F: return DP_AUX_CH_CTL_F;
    default:
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid aux channel number provided as input.]\n", __func__));
      return 0;
  }
}

EFI_STATUS AuxSendMessage(UINT8 AuxChannel, UINT32 MessageSize, UINT32* ReplyDataCount, const UINT32* RequestWords) {
  if (ReplyDataCount == NULL || RequestWords == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 AuxCtl = GetAuxCtrlReg(AuxChannel);
  // An unknown channel has no registers to drive.
  if (AuxCtl == 0) {
    return EFI_INVALID_PARAMETER;
  }

  // Clear error flags left by an earlier transaction.
  UINT32 Control = GfxMmioRead32(AuxCtl);
  if ((Control & DP_AUX_CTL_ERRORS) != 0) {
    GfxMmioWrite32(AuxCtl, Control | DP_AUX_CTL_ERRORS);
  }

  for (UINT32 Attempt = 0;;) {
    if (!AuxPollControl(AuxCtl, DP_AUX_CTL_SEND_BUSY, FALSE, &Control)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[TimeOut happened while waiting for Aux Controller to be not busy ]\n",
             __func__));
      return EFI_TIMEOUT;
    }

    for (UINT32 Index = 0; Index < DP_AUX_CH_DATA_COUNT; Index++) {
      GfxMmioWrite32(DP_AUX_CH_DATA(AuxCtl, Index), RequestWords[Index]);
    }
    GfxMmioWrite32(AuxCtl, (Control & ~DP_AUX_CTL_MESSAGE_SIZE_MASK) |
                               ((MessageSize << DP_AUX_CTL_MESSAGE_SIZE_SHIFT) & DP_AUX_CTL_MESSAGE_SIZE_MASK) |
                               DP_AUX_CTL_SEND_BUSY);

    BOOLEAN Done = AuxPollControl(AuxCtl, DP_AUX_CTL_DONE, TRUE, &Control);
    if (!Done || (Control & DP_AUX_CTL_ERRORS) != 0) {
      GfxMmioWrite32(AuxCtl, Control | DP_AUX_CTL_DONE | DP_AUX_CTL_ERRORS);
      MicroSecondDelay(AUX_RETRY_DELAY_US);
      Attempt++;
      if (Attempt == AUX_SEND_ATTEMPTS) {
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]: [Reply Timer time-out happened] \n", __func__));
        return EFI_TIMEOUT;
      }
      continue;
    }

    GfxMmioWrite32(AuxCtl, Control | DP_AUX_CTL_DONE);
    Control = GfxMmioRead32(AuxCtl);
    UINT32 ReplySize = (Control & DP_AUX_CTL_MESSAGE_SIZE_MASK) >> DP_AUX_CTL_MESSAGE_SIZE_SHIFT;
    // The size includes the reply command; a reply without even that byte
    // carries no data (rather than a count wrapped below zero).
    *ReplyDataCount = ReplySize != 0 ? ReplySize - 1 : 0;
    return EFI_SUCCESS;
  }
}

VOID AuxReadReplyData(UINT8 AuxChannel, UINT32 Count, UINT8* Buffer) {
  UINT32 AuxCtl = GetAuxCtrlReg(AuxChannel);
  if (AuxCtl == 0 || Buffer == NULL) {
    return;
  }
  // Reply data byte k is message byte k + 1 (byte 0 is the reply command).
  const UINT32 Capacity = DP_AUX_CH_DATA_COUNT * 4 - 1;
  if (Count > Capacity) {
    Count = Capacity;
  }
  UINT32 Word = 0;
  for (UINT32 Index = 0; Index < Count; Index++) {
    UINT32 MessageByte = Index + 1;
    if (Index == 0 || (MessageByte % 4) == 0) {
      Word = GfxMmioRead32(DP_AUX_CH_DATA(AuxCtl, MessageByte / 4));
    }
    Buffer[Index] = (UINT8)(Word >> (24 - 8 * (MessageByte % 4)));
  }
}

EFI_STATUS AuxRead(UINT8 AuxChannel, UINT32 Address, UINT8 Command, UINT32 ByteCount, UINT32 PortState, UINT8* Buffer) {
  UINT32 AuxCtl = 0;
  EFI_STATUS Status =
      AuxPrepareRequest(__func__, kAuxReadTexts, AuxChannel, Address, Command, ByteCount, PortState, Buffer, &AuxCtl);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Command |= 1;
  BOOLEAN AddressOnly = (BOOLEAN)(ByteCount == 0);
  UINT32 Remaining = ByteCount;

  for (UINT32 Attempt = 0; Attempt < AUX_TRANSACTION_ATTEMPTS; Attempt++) {
    UINT32 Words[DP_AUX_CH_DATA_COUNT] = {RequestHeader(Command, Address, Remaining), 0, 0, 0, 0};
    UINT32 ReplyCount = 0;
    Status = AuxSendMessage(AuxChannel, AddressOnly ? 3 : 4, &ReplyCount, Words);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxSendMessage() to DPCD_OFFSET:0x%X failed]\n", __func__, Address));
      return Status;
    }

    UINT8 Reply = ReadReplyCommand(AuxCtl);
    UINT32 Native = AUX_REPLY_NATIVE(Reply);
    if (Native == AUX_REPLY_INVALID || Native == AUX_REPLY_NACK) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Received invalid AUX reply command]\n", __func__));
      return EFI_DEVICE_ERROR;
    }
    if (Native == AUX_REPLY_DEFER) {
      MicroSecondDelay(AUX_RETRY_DELAY_US);
      continue;
    }
    if (!IsNative(Command)) {
      UINT32 I2c = AUX_REPLY_I2C(Reply);
      if (I2c == AUX_REPLY_INVALID) {
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Received invalid I2C_OVER_AUX reply command]\n", __func__));
        return EFI_DEVICE_ERROR;
      }
      if (I2c == AUX_REPLY_NACK) {
        DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Received I2C_NACK (I2C slave in the Sink device has asserted NACK)]\n",
               __func__));
        return EFI_DEVICE_ERROR;
      }
      if (I2c == AUX_REPLY_DEFER) {
        MicroSecondDelay(AUX_RETRY_DELAY_US);
        continue;
      }
      if (AddressOnly) {
        return EFI_SUCCESS;
      }
    }

    if (ReplyCount >= Remaining) {
      AuxReadReplyData(AuxChannel, Remaining, Buffer);
      return EFI_SUCCESS;
    }
    if (ReplyCount != 0) {
      AuxReadReplyData(AuxChannel, ReplyCount, Buffer);
      Buffer += ReplyCount;
      Remaining -= ReplyCount;
    }
    MicroSecondDelay(AUX_RETRY_DELAY_US);
  }

  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxRead exceeded maximum number of retries]\n", __func__));
  return EFI_DEVICE_ERROR;
}

EFI_STATUS AuxWrite(UINT8 AuxChannel, UINT32 Address, UINT8 Command, UINT32 ByteCount, UINT32 PortState,
                    const UINT8* Buffer) {
  UINT32 AuxCtl = 0;
  EFI_STATUS Status =
      AuxPrepareRequest(__func__, kAuxWriteTexts, AuxChannel, Address, Command, ByteCount, PortState, Buffer, &AuxCtl);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  BOOLEAN AddressOnly = (BOOLEAN)(ByteCount == 0);
  UINT32 Words[DP_AUX_CH_DATA_COUNT] = {RequestHeader(Command, Address, ByteCount), 0, 0, 0, 0};
  for (UINT32 Index = 0; Index < ByteCount; Index++) {
    Words[1 + Index / 4] |= (UINT32)Buffer[Index] << (8 * (3 - Index % 4));
  }

  for (UINT32 Attempt = 0; Attempt < AUX_TRANSACTION_ATTEMPTS; Attempt++) {
    UINT32 ReplyCount = 0;
    Status = AuxSendMessage(AuxChannel, AddressOnly ? 3 : ByteCount + 4, &ReplyCount, Words);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxSendMessage() to DPCD_OFFSET:0x%X failed]\n", __func__, Address));
      return Status;
    }

    UINT8 Reply = ReadReplyCommand(AuxCtl);
    UINT32 Native = AUX_REPLY_NATIVE(Reply);
    if (Native == AUX_REPLY_INVALID) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Received invalid AUX reply command]\n", __func__));
      return EFI_DEVICE_ERROR;
    }
    if (Native == AUX_REPLY_DEFER) {
      MicroSecondDelay(AUX_RETRY_DELAY_US);
      continue;
    }
    if (Native == AUX_REPLY_NACK) {
      if (!IsNative(Command)) {
        DEBUG((DEBUG_ERROR,
               "[ERROR]:[%a()]:[There is a mismatch between the LEN+1 value and the number of received data bytes]\n",
               __func__));
        return EFI_INVALID_PARAMETER;
      }
      if (ReplyCount != 0) {
        UINT8 Written = 0;
        AuxReadReplyData(AuxChannel, 1, &Written);
        if (Written == 0) {
          DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[DPCD address(0x%X) not supported by the sink]\n", __func__, Address));
          return EFI_UNSUPPORTED;
        }
      }
      MicroSecondDelay(AUX_RETRY_DELAY_US);
      continue;
    }
    if (IsNative(Command)) {
      return EFI_SUCCESS;
    }

    UINT32 I2c = AUX_REPLY_I2C(Reply);
    if (I2c == AUX_REPLY_INVALID) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Received invalid I2C_OVER_AUX reply command]\n", __func__));
      return EFI_DEVICE_ERROR;
    }
    if (I2c == AUX_REPLY_ACK) {
      if (AddressOnly || ReplyCount == 0) {
        return EFI_SUCCESS;
      }
      UINT8 Written = 0;
      AuxReadReplyData(AuxChannel, 1, &Written);
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Out of %d bytes; only %d bytes are successfully written]\n", __func__,
             ByteCount, (UINT32)Written));
      return EFI_DEVICE_ERROR;
    }
    if (I2c == AUX_REPLY_NACK && ReplyCount == 0) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Received I2C_NACK (I2C slave in the Sink device has asserted NACK)]\n",
             __func__));
      return EFI_DEVICE_ERROR;
    }
    // I2C DEFER, or a NACK after part of the data: send it all again.
    MicroSecondDelay(AUX_RETRY_DELAY_US);
  }

  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxWrite exceeded maximum number of retries]\n", __func__));
  return EFI_DEVICE_ERROR;
}

namespace {

// The two phases below log under the name of the EDID read they belong to.
constexpr CHAR8 kCaller[] = "I2CReadOverAux";

// Write phase of an EDID read: I2C start (the simulated engine needs none)
// and the one-byte start offset 0, both with MOT so the bus stays claimed.
EFI_STATUS I2cOverAuxSetStartOffset(UINT8 AuxChannel, UINT32 PortState) {
  EFI_STATUS Status;
  if (!SimulationMode) {
    Status = AuxWrite(AuxChannel, AUX_EDID_I2C_ADDRESS, AUX_I2C_WRITE_MOT, 0, PortState, NULL);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxWrite() for I2C_START(with MOT=1) failed]\n", kCaller));
      return Status;
    }
  }
  const UINT8 StartOffset = 0;
  Status = AuxWrite(AuxChannel, AUX_EDID_I2C_ADDRESS, AUX_I2C_WRITE_MOT, 1, PortState, &StartOffset);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxWrite() for I2C Start Address  failed]\n", kCaller));
  }
  return Status;
}

// Read phase: repeated start (again not needed by the simulated engine), then
// reads of at most 16 bytes. A count of 0 sends one address-only read.
EFI_STATUS I2cOverAuxReadBytes(UINT8 AuxChannel, UINT32 ByteCount, UINT32 PortState, UINT8* Buffer) {
  EFI_STATUS Status;
  if (!SimulationMode) {
    Status = AuxRead(AuxChannel, AUX_EDID_I2C_ADDRESS, AUX_I2C_READ_MOT, 0, PortState, NULL);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxRead() for I2C_REPEAT_START(with MOT=1) failed]\n", kCaller));
      return Status;
    }
  }
  UINT32 Offset = 0;
  do {
    UINT32 Chunk = ByteCount - Offset;
    if (Chunk > MAX_AUX_READ_BYTE_COUNT) {
      Chunk = MAX_AUX_READ_BYTE_COUNT;
    }
    Status = AuxRead(AuxChannel, AUX_EDID_I2C_ADDRESS, AUX_I2C_READ_MOT, Chunk, PortState, Buffer + Offset);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxRead() transaction for I2C read failed]\n", kCaller));
      return Status;
    }
    Offset += Chunk;
  } while (Offset < ByteCount);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS I2CReadOverAux(UINT8 AuxChannel, UINT32 ByteCount, UINT32 PortState, UINT8* Buffer) {
  if (Buffer == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ReadBuffer is NULL]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }

  EFI_STATUS Status = I2cOverAuxSetStartOffset(AuxChannel, PortState);
  if (EFI_ERROR(Status)) {
    // Release the bus the write phase may have claimed.
    if (EFI_ERROR(AuxWrite(AuxChannel, AUX_EDID_I2C_ADDRESS, AUX_I2C_WRITE, 0, PortState, NULL))) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxWrite() for I2C_STOP(with MOT=0) failed]\n", __func__));
    }
    return Status;
  }

  Status = I2cOverAuxReadBytes(AuxChannel, ByteCount, PortState, Buffer);
  // Stop: an address-only read without MOT releases the bus. The data is
  // complete once the reads succeeded, so a failed stop only logs.
  if (EFI_ERROR(AuxRead(AuxChannel, AUX_EDID_I2C_ADDRESS, AUX_I2C_READ, 0, PortState, NULL))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AuxRead() for I2C_STOP(with MOT=0) failed]\n", __func__));
  }
  return Status;
}
