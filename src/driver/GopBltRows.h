// Row transfers of the GOP Blt: whole rows of 32-bit pixels between the
// frame buffer and memory.
//
// Written for the x86-64 processors the driver runs on and for firmware,
// where no SIMD state beyond SSE2 can be assumed: string moves and stores
// for rows in cache, and SSE2 non-temporal stores for large transfers into the
// frame buffer, which the CPU does not need to read first and which must not
// flush the caches of the rest of firmware. No library call is made.
#pragma once

#include "uefi/UefiBaseType.h"

enum BLT_TARGET {
  BltToMemory,       // the caller's buffer
  BltToFrameBuffer,  // the frame buffer (write-combining on real hardware)
};

// Copies Rows rows of RowBytes bytes, top row first. The source and the
// destination rectangles do not overlap. RowBytes is a multiple of 4.
VOID BltCopyRows(UINT8* Destination, UINTN DestinationPitch, const UINT8* Source, UINTN SourcePitch, UINTN RowBytes,
                 UINTN Rows, BLT_TARGET Target);

// Moves a rectangle of the frame buffer to another place of it, correct for
// every overlap: a move down copies the bottom row first, a move up the top
// row first, and a move within the same lines copies each row as memmove
// does. Both rectangles lie within lines of Pitch bytes (no row runs past the
// end of its line).
VOID BltMoveRows(UINT8* Destination, const UINT8* Source, UINTN Pitch, UINTN RowBytes, UINTN Rows);

// Sets Count pixels of Row to Pixel.
VOID BltFillPixels(UINT32* Row, UINT32 Pixel, UINTN Count);

// Copies the row Row of RowBytes into Rows rows of the frame buffer.
VOID BltRepeatRow(UINT8* Destination, UINTN Pitch, const UINT8* Row, UINTN RowBytes, UINTN Rows);
