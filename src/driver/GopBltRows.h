// Row transfers of the GOP Blt: whole rows of 32-bit pixels between the
// frame buffer and memory.
//
// Written for the x86-64 processors the driver runs on and for firmware,
// where no SIMD state beyond SSE2 can be assumed: long runs are string moves
// and stores, which these processors perform a cache line at a time (and
// which the write-combining frame buffer takes as whole lines); short runs,
// such as the rows of a glyph, are vector moves, which start faster. No
// library call is made.
//
// The functions use the firmware calling convention like the GOP members that
// call them. In the firmware image that changes nothing; in the host build,
// whose own convention differs, it spares every Blt the saving and restoring
// of the ten SIMD registers a call between the two conventions costs.
#pragma once

#include "uefi/UefiBaseType.h"

// Copies Rows rows of RowBytes bytes, top row first. The source and the
// destination rectangles do not overlap. RowBytes is a multiple of 4.
VOID EFIAPI BltCopyRows(UINT8* Destination, UINTN DestinationPitch, const UINT8* Source, UINTN SourcePitch,
                        UINTN RowBytes, UINTN Rows);

// Moves a rectangle of the frame buffer to another place of it, correct for
// every overlap: a move down copies from the bottom up, a move up from the top
// down, and a move within the same lines copies each row as memmove does.
// Both rectangles lie within lines of Pitch bytes (no row runs past the end of
// its line).
VOID EFIAPI BltMoveRows(UINT8* Destination, const UINT8* Source, UINTN Pitch, UINTN RowBytes, UINTN Rows);

// Sets Rows rows of RowBytes bytes, Pitch bytes apart, to Pixel.
VOID EFIAPI BltFillRows(UINT8* Destination, UINTN Pitch, UINT32 Pixel, UINTN RowBytes, UINTN Rows);
