// The firmware's format directives, written for the freestanding core:
//   %a ASCII string, %s wide string, %c character, %d %u %x %X integers,
//   %r EFI_STATUS by name, %g GUID, %p pointer, %% a percent sign;
//   flags '0' and '-', a decimal width, '*' width, and 'l' for 64-bit values.
// Integer arguments are 32-bit unless 'l' is given, as in firmware.
#pragma once

#include <stdarg.h>

#include "uefi/UefiBaseType.h"

// Writes at most BufferSize - 1 characters and a NUL; returns the length
// written (without the NUL). BufferSize 0 writes nothing.
UINTN AsciiVSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, va_list Marker);
UINTN AsciiSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...);

// The firmware's name for a status ("Success", "Device Error", ...), or NULL
// if it has none.
const CHAR8* StatusName(EFI_STATUS Status);
