#include "driver/TavixGop.h"

#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "base/UefiLib.h"
#include "driver/ChildDevice.h"
#include "driver/GopBltRows.h"
#include "driver/ModeManager.h"

namespace {

// Only the child that carries the GOP serves it. Any other instance is not
// ours; one of a child that has gone (the hot-plug poll replaced it) is
// recognised by its address alone, so its freed memory is never read.
BOOLEAN IsGopInUse(const EFI_GRAPHICS_OUTPUT_PROTOCOL* This) {
  return (BOOLEAN)(mActiveGopChild != NULL && This == &mActiveGopChild->Gop);
}

}  // namespace

EFI_STATUS EFIAPI TavixGopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsGopInUse(This)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[The child of this GOP is not shown]\n", __func__));
    return EFI_INVALID_PARAMETER;
  }
  DXE_GFX_CHILD_DEVICE* Child = TAVIX_GOP_CHILD_FROM_THIS(This);
  // Mode numbers run from 0 to MaxMode - 1; with no modes there is none.
  if (Child == NULL || This->Mode == NULL || ModeNumber >= This->Mode->MaxMode || SizeOfInfo == NULL || Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* ModeInfo =
      (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*)AllocateZeroPool(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  if (ModeInfo == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AllocateZeroPool() for EFI_GRAPHICS_OUTPUT_MODE_INFORMATION failed]\n",
           __func__));
    return EFI_OUT_OF_RESOURCES;
  }
  ModeInfo->Version = 0;
  ModeInfo->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  // The hot-plug poll must not free the child's mode table under the read.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  EFI_STATUS Status = QueryMode(Child->GfxChildInfo, ModeInfo, ModeNumber);
  gBS->RestoreTPL(OldTpl);
  if (EFI_ERROR(Status)) {
    FreePool(ModeInfo);
    return Status;
  }
  *SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  *Info = ModeInfo;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TavixGopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber) {
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Set mode call for mode number: 0x%x]\n", __func__, ModeNumber));
  if (This == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (!IsGopInUse(This)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[The child of this GOP is not shown]\n", __func__));
    return EFI_UNSUPPORTED;
  }
  DXE_GFX_CHILD_DEVICE* Child = TAVIX_GOP_CHILD_FROM_THIS(This);
  if (Child == NULL || This->Mode == NULL || This->Mode->Info == NULL || ModeNumber >= This->Mode->MaxMode) {
    return EFI_UNSUPPORTED;
  }

  // The mode in effect again: the screen is cleared, the hardware left as it is.
  if (ModeNumber == This->Mode->Mode) {
    EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black = {0, 0, 0, 0};
    This->Blt(This, &Black, EfiBltVideoFill, 0, 0, 0, 0, This->Mode->Info->HorizontalResolution,
              This->Mode->Info->VerticalResolution, 0);
    return EFI_SUCCESS;
  }

  UINTN SizeOfInfo = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = NULL;
  if (EFI_ERROR(This->QueryMode(This, ModeNumber, &SizeOfInfo, &Info))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[The mode is not supported.]\n", __func__));
    return EFI_UNSUPPORTED;
  }
  FreePool(Info);

  // The mode set runs whole before the hot-plug poll may replace the child
  // or run mode sets of its own.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  EFI_STATUS Status = SetMode(Child->GfxChildInfo, &This->Mode, ModeNumber);
  gBS->RestoreTPL(OldTpl);
  if (EFI_ERROR(Status)) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

namespace {

// TRUE when a run of Size starting at Origin ends at or before Limit. Written
// so that a huge origin or size cannot wrap the sum into range.
BOOLEAN FitsIn(UINTN Origin, UINTN Size, UINTN Limit) { return (BOOLEAN)(Size <= Limit && Origin <= Limit - Size); }

struct SCREEN {
  UINTN Width;
  UINTN Height;
  UINTN Pitch;  // bytes per frame-buffer row
  UINT8* Base;
};

UINT8* FrameBufferAt(const SCREEN& Screen, UINTN X, UINTN Y) {
  return Screen.Base + Y * Screen.Pitch + X * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
}

BOOLEAN RectangleIsOnScreen(const SCREEN& Screen, UINTN X, UINTN Y, UINTN Width, UINTN Height) {
  return (BOOLEAN)(FitsIn(Y, Height, Screen.Height) && FitsIn(X, Width, Screen.Width));
}

}  // namespace

EFI_STATUS EFIAPI TavixGopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                              EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                              UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  if (This == NULL || Width == 0 || Height == 0 || BltOperation >= EfiGraphicsOutputBltOperationMax) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsGopInUse(This)) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Mode = This->Mode;
  if (Mode == NULL || Mode->Info == NULL || (BltBuffer == NULL && BltOperation != EfiBltVideoToVideo)) {
    return EFI_INVALID_PARAMETER;
  }
  const SCREEN Screen = {Mode->Info->HorizontalResolution, Mode->Info->VerticalResolution,
                         (UINTN)Mode->Info->PixelsPerScanLine * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL),
                         (UINT8*)(UINTN)Mode->FrameBufferBase};

  const BOOLEAN ReadsScreen = (BOOLEAN)(BltOperation == EfiBltVideoToBltBuffer || BltOperation == EfiBltVideoToVideo);
  const BOOLEAN WritesScreen = (BOOLEAN)(BltOperation != EfiBltVideoToBltBuffer);
  if ((ReadsScreen && !RectangleIsOnScreen(Screen, SourceX, SourceY, Width, Height)) ||
      (WritesScreen && !RectangleIsOnScreen(Screen, DestinationX, DestinationY, Width, Height))) {
    return EFI_INVALID_PARAMETER;
  }
  // A buffer without a stated pitch holds rows of Width pixels.
  if (Delta == 0) {
    Delta = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  }
  const UINTN RowBytes = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);

  // The hot-plug notification may change the mode; it must not do so in the
  // middle of a drawing.
  EFI_TPL OldTpl = gBS->RaiseTPL(TPL_NOTIFY);
  UINT8* Buffer = (UINT8*)BltBuffer;
  switch (BltOperation) {
    case EfiBltVideoFill:
      // Every pixel of the rectangle takes the first pixel of the buffer; the
      // row is written by string stores, which build it a cache line at a
      // time, so no row is staged in pool memory.
      BltFillRows(FrameBufferAt(Screen, DestinationX, DestinationY), Screen.Pitch, *(const UINT32*)BltBuffer, RowBytes,
                  Height);
      break;
    case EfiBltVideoToBltBuffer:
      BltCopyRows(Buffer + DestinationY * Delta + DestinationX * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL), Delta,
                  FrameBufferAt(Screen, SourceX, SourceY), Screen.Pitch, RowBytes, Height);
      break;
    case EfiBltBufferToVideo:
      BltCopyRows(FrameBufferAt(Screen, DestinationX, DestinationY), Screen.Pitch,
                  Buffer + SourceY * Delta + SourceX * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL), Delta, RowBytes, Height);
      break;
    default:
      BltMoveRows(FrameBufferAt(Screen, DestinationX, DestinationY), FrameBufferAt(Screen, SourceX, SourceY),
                  Screen.Pitch, RowBytes, Height);
      break;
  }
  gBS->RestoreTPL(OldTpl);
  return EFI_SUCCESS;
}
