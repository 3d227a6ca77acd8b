// Memory, string and number helpers for the freestanding core.
#pragma once

#include "uefi/UefiBaseType.h"

VOID* CopyMem(VOID* Destination, const VOID* Source, UINTN Length);
VOID* SetMem(VOID* Buffer, UINTN Length, UINT8 Value);
VOID* ZeroMem(VOID* Buffer, UINTN Length);
INTN CompareMem(const VOID* A, const VOID* B, UINTN Length);

// Little-endian values at any byte address (no alignment needed).
inline UINT16 ReadLe16(const UINT8* Bytes) { return (UINT16)(Bytes[0] | (Bytes[1] << 8)); }
inline UINT32 ReadLe32(const UINT8* Bytes) { return (UINT32)ReadLe16(Bytes) | ((UINT32)ReadLe16(Bytes + 2) << 16); }

UINTN AsciiStrLen(const CHAR8* String);
INTN AsciiStrCmp(const CHAR8* A, const CHAR8* B);
INTN AsciiStrnCmp(const CHAR8* A, const CHAR8* B, UINTN Length);

UINTN StrLen(const CHAR16* String);
INTN StrCmp(const CHAR16* A, const CHAR16* B);
// Copies Source (including its NUL) into Destination of DestinationMax
// characters; EFI_BUFFER_TOO_SMALL without writing if it does not fit.
EFI_STATUS StrCpyS(CHAR16* Destination, UINTN DestinationMax, const CHAR16* Source);
// Appends Source to Destination; EFI_BUFFER_TOO_SMALL without writing if the
// result would not fit in DestinationMax characters.
EFI_STATUS StrCatS(CHAR16* Destination, UINTN DestinationMax, const CHAR16* Source);
// Appends an ASCII string, widening each character.
EFI_STATUS StrCatAsciiS(CHAR16* Destination, UINTN DestinationMax, const CHAR8* Source);

// Decimal string to number: leading blanks and tabs skipped, then digits up to
// the first non-digit. Saturates at the largest UINTN instead of wrapping.
UINTN AsciiStrDecimalToUintn(const CHAR8* String);
