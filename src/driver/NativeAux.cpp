/*
 * Publishes a constant read/write protocol on the graphics controller and turns each accepted call
 * into one native AUX request. Both members refuse a NULL buffer, let CheckRequest test the byte
 * count and map the port to a channel, then run the transfer at TPL_NOTIFY and hand its status
 * back unchanged. Install and uninstall record the outcome in mNativeAuxInstalled and
 * mNativeAuxController, which the driver's unload reads to remove an instance that is still
 * published.
 */
#include "driver/NativeAux.h"

#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "base/UefiLib.h"
#include "gal/core/AuxChannelCodes.h"
#include "gal/dp/Aux.h"

MODULE_STATE constinit BOOLEAN mNativeAuxInstalled = FALSE;
MODULE_STATE constinit EFI_HANDLE mNativeAuxController = NULL;

namespace {

// The members take no instance; the protocol is read only.
constexpr NATIVE_AUX_PROTOCOL kNativeAuxProtocol = {
    NATIVE_AUX_PROTOCOL_REVISION,
    NativeAuxProtocolRead,
    NativeAuxProtocolWrite,
};

// Native DPCD transactions, on a port driven as USB Type-C (the longer
// reply time-out).
constexpr UINT8 kNativeAuxTransaction = AUX_NATIVE_BIT;
constexpr UINT32 kNativeAuxPortState = 1;

struct AUX_PORT_CHANNEL {
  UINT32 AuxPort;
  UINT8 AuxChannel;
};
// The port numbers are even, so an odd one such as 3 matches no row and is refused.
constexpr AUX_PORT_CHANNEL kAuxPorts[] = {
    {0, AUX_CHANNEL_A}, {2, AUX_CHANNEL_B}, {4, AUX_CHANNEL_C},
    {6, AUX_CHANNEL_D}, {8, AUX_CHANNEL_E}, {10, AUX_CHANNEL_F},
};

BOOLEAN ByteCountIsValid(UINT32 ByteCount) { return (BOOLEAN)(ByteCount >= 1 && ByteCount <= MAX_AUX_READ_BYTE_COUNT); }

// The checks both members share; the channel on success.
EFI_STATUS CheckRequest(const CHAR8* Caller, UINT32 AuxPort, UINT32 ByteCount, UINT8* AuxChannel) {
  // The count is tested before the port, so a request with both wrong is reported as a bad count
  // and never reaches the lookup.
  if (!ByteCountIsValid(ByteCount)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ByteCount is not within the boundary of Native Aux transaction]\n", Caller));
    return EFI_INVALID_PARAMETER;
  }
  if (!GetAuxChannelNumber(AuxPort, AuxChannel)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GetAuxChannelNumber() returned Invalid Channel]\n", Caller));
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN GetAuxChannelNumber(UINT32 AuxPort, UINT8* AuxChannel) {
  // Port 4 stops at the third row and yields AUX_CHANNEL_C. Port 5 runs through the whole table,
  // and *AuxChannel is left as the caller set it.
  for (const AUX_PORT_CHANNEL& Port : kAuxPorts) {
    if (Port.AuxPort == AuxPort) {
      *AuxChannel = Port.AuxChannel;
      return TRUE;
    }
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Invalid Aux Channel]\n", __func__));
  return FALSE;
}

EFI_STATUS EFIAPI NativeAuxProtocolRead(UINT32 AuxPort, UINT32 DpcdAddress, UINT32 ByteCount, UINT8* ReadBuffer) {
  if (ReadBuffer == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ReadBuffer is NULL]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT8 AuxChannel = 0;
  EFI_STATUS Status = CheckRequest(__func__, AuxPort, ByteCount, &AuxChannel);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The hot-plug poll's detection talks to the same channels: a transaction
  // must not be interleaved with its own.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  Status = AuxRead(AuxChannel, DpcdAddress, kNativeAuxTransaction, ByteCount, kNativeAuxPortState, ReadBuffer);
  // The level is restored before the status is looked at, so success and failure both leave at the
  // caller's TPL. A return added between raise and restore would break that.
  gBS->RestoreTPL(OldTpl);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[NativeAuxRead failed with Status = %r]\n", __func__, Status));
  }
  return Status;
}

EFI_STATUS EFIAPI NativeAuxProtocolWrite(UINT32 AuxPort, UINT32 DpcdAddress, UINT32 ByteCount, UINT8* WriteBuffer) {
  if (WriteBuffer == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[WriteBuffer is NULL]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  UINT8 AuxChannel = 0;
  EFI_STATUS Status = CheckRequest(__func__, AuxPort, ByteCount, &AuxChannel);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  Status = AuxWrite(AuxChannel, DpcdAddress, kNativeAuxTransaction, ByteCount, kNativeAuxPortState, WriteBuffer);
  gBS->RestoreTPL(OldTpl);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[NativeAuxWrite failed with Status = %r]\n", __func__, Status));
  }
  return Status;
}

EFI_STATUS InstallNativeAuxProtocol(EFI_HANDLE Controller) {
  EFI_STATUS Status =
      gBS->InstallMultipleProtocolInterfaces(&Controller, &gNativeAuxProtocolGuid, (VOID*)&kNativeAuxProtocol, NULL);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[InstallMultipleProtocolInterfaces() failed. Error code: %r]\n", __func__,
           Status));
    return Status;
  }
  // Recorded only after the install succeeded; after a failed one the flag does not change and
  // unload has nothing more to remove.
  mNativeAuxInstalled = TRUE;
  mNativeAuxController = Controller;
  return EFI_SUCCESS;
}

EFI_STATUS UninstallNativeAuxProtocol(EFI_HANDLE Controller) {
  // The firmware finds the instance by handle, GUID and interface pointer, so this must be the
  // same object that was installed.
  EFI_STATUS Status =
      gBS->UninstallMultipleProtocolInterfaces(Controller, &gNativeAuxProtocolGuid, (VOID*)&kNativeAuxProtocol, NULL);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[UninstallMultipleProtocolInterfaces() failed. Error code: %r]\n", __func__,
           Status));
    // The flag and controller stay set here, which lets unload try again on the same handle.
    return Status;
  }
  mNativeAuxInstalled = FALSE;
  mNativeAuxController = NULL;
  return EFI_SUCCESS;
}
