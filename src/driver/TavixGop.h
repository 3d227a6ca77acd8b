// The Graphics Output Protocol members of a child: QueryMode and SetMode
// through the mode manager, Blt straight into the linear 32-bit frame buffer
// (blue, green, red, reserved; PixelsPerScanLine pixels per row).
#pragma once

#include "display/DisplayDevice.h"
#include "uefi/Protocol/GraphicsOutput.h"
#include "uefi/UefiBaseType.h"

// The child whose embedded GOP instance This is, or NULL for an instance that
// is not one of ours.
#define TAVIX_GOP_CHILD_FROM_THIS(This) CR((This), DXE_GFX_CHILD_DEVICE, Gop, DXE_GFX_CHILD_DEVICE_SIGNATURE)

EFI_STATUS EFIAPI TavixGopQueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber, UINTN* SizeOfInfo,
                                    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
EFI_STATUS EFIAPI TavixGopSetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, UINT32 ModeNumber);
// Coordinates and sizes in pixels, Delta in bytes (0: rows of Width pixels).
// A rectangle that reaches past the screen, or whose coordinates and size do
// not add up without wrapping, is refused with EFI_INVALID_PARAMETER and
// nothing is drawn.
EFI_STATUS EFIAPI TavixGopBlt(EFI_GRAPHICS_OUTPUT_PROTOCOL* This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BltBuffer,
                              EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                              UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);
