/*
 * Memory and string routines on UEFI types, written as plain loops. The length and compare
 * functions rely on terminated strings, while those ending in S take the destination's capacity in
 * CHAR16 units, terminator included, and return a status without writing anything on failure.
 */
#include "base/BaseLib.h"

VOID* CopyMem(VOID* Destination, const VOID* Source, UINTN Length) {
  UINT8* To = (UINT8*)Destination;
  const UINT8* From = (const UINT8*)Source;
  if (To == From || Length == 0) {
    return Destination;
  }
  // Copying upwards is right unless the destination starts inside the source: moving 3 bytes up by
  // one that way would repeat the first byte throughout.
  if (To < From || To >= From + Length) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else {
    // Overlapping with the destination above the source: copy from the end.
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

VOID* SetMem(VOID* Buffer, UINTN Length, UINT8 Value) {
  // volatile makes the compiler carry out every write, so clearing a buffer that is not read again
  // is not optimised away.
  volatile UINT8* Bytes = (volatile UINT8*)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID* ZeroMem(VOID* Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

INTN CompareMem(const VOID* A, const VOID* B, UINTN Length) {
  const UINT8* Left = (const UINT8*)A;
  const UINT8* Right = (const UINT8*)B;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return (INTN)Left[Index] - (INTN)Right[Index];
    }
  }
  return 0;
}

UINTN AsciiStrLen(const CHAR8* String) {
  UINTN Length = 0;
  while (String[Length] != '\0') {
    Length++;
  }
  return Length;
}

INTN AsciiStrCmp(const CHAR8* A, const CHAR8* B) {
  // Testing A alone is enough: if B ends first, the characters differ and the loop stops.
  while (*A != '\0' && *A == *B) {
    A++;
    B++;
  }
  return (INTN)(UINT8)*A - (INTN)(UINT8)*B;
}

INTN AsciiStrnCmp(const CHAR8* A, const CHAR8* B, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index] || A[Index] == '\0') {
      return (INTN)(UINT8)A[Index] - (INTN)(UINT8)B[Index];
    }
  }
  return 0;
}

UINTN StrLen(const CHAR16* String) {
  UINTN Length = 0;
  while (String[Length] != 0) {
    Length++;
  }
  return Length;
}

INTN StrCmp(const CHAR16* A, const CHAR16* B) {
  while (*A != 0 && *A == *B) {
    A++;
    B++;
  }
  return (INTN)*A - (INTN)*B;
}

EFI_STATUS StrCpyS(CHAR16* Destination, UINTN DestinationMax, const CHAR16* Source) {
  if (Destination == NULL || Source == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Length = StrLen(Source);
  // "abc" needs room for 4 units.
  if (Length + 1 > DestinationMax) {
    return EFI_BUFFER_TOO_SMALL;
  }
  CopyMem(Destination, Source, (Length + 1) * sizeof(CHAR16));
  return EFI_SUCCESS;
}

EFI_STATUS StrCatS(CHAR16* Destination, UINTN DestinationMax, const CHAR16* Source) {
  if (Destination == NULL || Source == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Used = StrLen(Destination);
  if (Used >= DestinationMax) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Used is below DestinationMax here, so the subtraction cannot wrap.
  return StrCpyS(Destination + Used, DestinationMax - Used, Source);
}

EFI_STATUS StrCatAsciiS(CHAR16* Destination, UINTN DestinationMax, const CHAR8* Source) {
  if (Destination == NULL || Source == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Used = StrLen(Destination);
  UINTN Length = AsciiStrLen(Source);
  if (Used + Length + 1 > DestinationMax) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Runs through Length itself to copy the terminator. The UINT8 cast keeps 0xE9 as 0x00E9 where
  // CHAR8 is signed.
  for (UINTN Index = 0; Index <= Length; Index++) {
    Destination[Used + Index] = (CHAR16)(UINT8)Source[Index];
  }
  return EFI_SUCCESS;
}

UINTN AsciiStrDecimalToUintn(const CHAR8* String) {
  while (*String == ' ' || *String == '\t') {
    String++;
  }
  const UINTN Largest = ~(UINTN)0;
  UINTN Value = 0;
  for (; *String >= '0' && *String <= '9'; String++) {
    UINTN Digit = (UINTN)(*String - '0');
    // Tests before multiplying, so Value never wraps. If Largest were 255, 25 followed by 6 would
    // give (255 - 6) / 10 = 24, and 25 > 24 returns Largest; 25 followed by 5 still fits.
    if (Value > (Largest - Digit) / 10) {
      return Largest;
    }
    Value = Value * 10 + Digit;
  }
  return Value;
}
