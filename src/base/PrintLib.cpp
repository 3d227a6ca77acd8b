/*
 * Renders a firmware-style format string into a caller's buffer. AsciiVSPrint copies literal text
 * and, at each '%', lets ParseField read the flags, width and size prefix, then fetches the
 * argument and hands it to the matching Put helper. Both functions draw from the same argument
 * list, so arguments must follow the order and sizes the format states. Output goes through one
 * OUTPUT cursor, which drops what does not fit while the scan runs on to the end.
 */
#include "base/PrintLib.h"

#include "base/BaseLib.h"

namespace {

// The names firmware prints for %r, indexed by the status code without its
// error bit.
constexpr const CHAR8* kErrorNames[] = {
    "Success",          "Load Error",           "Invalid Parameter",
    "Unsupported",      "Bad Buffer Size",      "Buffer Too Small",
    "Not Ready",        "Device Error",         "Write Protected",
    "Out of Resources", "Volume Corrupt",       "Volume Full",
    "No Media",         "Media changed",        "Not Found",
    "Access Denied",    "No Response",          "No mapping",
    "Time out",         "Not started",          "Already started",
    "Aborted",          "ICMP Error",           "TFTP Error",
    "Protocol Error",   "Incompatible Version", "Security Violation",
    "CRC Error",        "End of Media",         "Reserved (29)",
    "Reserved (30)",    "End of File",          "Invalid Language",
    "Compromised Data", "IP Address Conflict",  "HTTP Error",
};

// Indexed by the whole status, because a warning has no error bit to strip.
constexpr const CHAR8* kWarningNames[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Warning File System",
    "Warning Reset Required",
};

// Takes the array by reference so that N is deduced; a plain pointer does not compile here.
template <typename T, UINTN N>
constexpr UINTN CountOf(T (&)[N]) {
  return N;
}

// Output cursor that never writes past the buffer and always leaves room for
// the terminating NUL.
struct OUTPUT {
  CHAR8* Buffer;
  UINTN Capacity;  // characters that may be written, NUL excluded
  UINTN Length;

  VOID Put(CHAR8 Character) {
    if (Length < Capacity) {
      Buffer[Length] = Character;
    }
    // Counts dropped characters too, so Length can pass Capacity and has to be clamped before it
    // is used as an index.
    Length++;
  }
  VOID Repeat(CHAR8 Character, UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      Put(Character);
    }
  }
};

struct FIELD {
  UINTN Width;
  BOOLEAN LeftJustify;
  BOOLEAN ZeroPad;
};

// Width is a minimum: longer text is printed whole. ZeroPad has no effect on text, which is padded
// with blanks.
VOID PutPadded(OUTPUT& Out, const FIELD& Field, const CHAR8* Text, UINTN Length) {
  UINTN Padding = Field.Width > Length ? Field.Width - Length : 0;
  if (!Field.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Out.Put(Text[Index]);
  }
  if (Field.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
}

VOID PutWidePadded(OUTPUT& Out, const FIELD& Field, const CHAR16* Text) {
  UINTN Length = StrLen(Text);
  UINTN Padding = Field.Width > Length ? Field.Width - Length : 0;
  if (!Field.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    // The debug channel is ASCII; characters outside it print as '?'.
    Out.Put(Text[Index] < 0x80 ? (CHAR8)Text[Index] : '?');
  }
  if (Field.LeftJustify) {
    Out.Repeat(' ', Padding);
  }
}

VOID PutNumber(OUTPUT& Out, const FIELD& Field, UINT64 Magnitude, BOOLEAN Negative, UINT32 Base, BOOLEAN Upper) {
  const CHAR8* Digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Digits come out lowest first and are printed from the end. 24 places are enough for any 64-bit
  // value in the bases used here: at most 20 digits in decimal and 16 in hexadecimal.
  CHAR8 Reversed[24];
  UINTN Count = 0;
  // The test comes last so that zero still yields one digit.
  do {
    Reversed[Count++] = Digits[Magnitude % Base];
    Magnitude /= Base;
  } while (Magnitude != 0);

  UINTN Length = Count + (Negative ? 1 : 0);
  UINTN Padding = Field.Width > Length ? Field.Width - Length : 0;
  // Left justification wins over zero padding, since zeros after the digits would change the
  // number read.
  if (Field.LeftJustify) {
    if (Negative)
      Out.Put('-');
    while (Count > 0)
      Out.Put(Reversed[--Count]);
    Out.Repeat(' ', Padding);
    return;
  }
  // The sign goes before zeros but after blanks: -42 in width 6 gives "-00042" with ZeroPad and "
  // -42" without.
  if (Field.ZeroPad) {
    if (Negative)
      Out.Put('-');
    Out.Repeat('0', Padding);
  } else {
    Out.Repeat(' ', Padding);
    if (Negative)
      Out.Put('-');
  }
  while (Count > 0)
    Out.Put(Reversed[--Count]);
}

VOID PutStatus(OUTPUT& Out, const FIELD& Field, EFI_STATUS Status) {
  const CHAR8* Name = StatusName(Status);
  if (Name != NULL) {
    PutPadded(Out, Field, Name, AsciiStrLen(Name));
    return;
  }
  // A status without a name prints as its value, as firmware does.
  FIELD Hex = {16, FALSE, TRUE};
  // The caller's width and flags are not used here; the value always takes 16 digits.
  PutNumber(Out, Hex, Status, FALSE, 16, TRUE);
}

VOID PutGuid(OUTPUT& Out, const EFI_GUID* Guid) {
  if (Guid == NULL) {
    PutPadded(Out, FIELD{}, "<null guid>", 11);
    return;
  }
  FIELD Eight = {8, FALSE, TRUE};
  FIELD Four = {4, FALSE, TRUE};
  FIELD Two = {2, FALSE, TRUE};
  PutNumber(Out, Eight, Guid->Data1, FALSE, 16, FALSE);
  Out.Put('-');
  PutNumber(Out, Four, Guid->Data2, FALSE, 16, FALSE);
  Out.Put('-');
  PutNumber(Out, Four, Guid->Data3, FALSE, 16, FALSE);
  Out.Put('-');
  // Data4 is printed byte by byte in memory order, with a dash after the second byte, which
  // completes the 8-4-4-4-12 grouping.
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      Out.Put('-');
    }
    PutNumber(Out, Two, Guid->Data4[Index], FALSE, 16, FALSE);
  }
}

// Reads the flags, width and size prefix after '%'; returns the directive.
const CHAR8* ParseField(const CHAR8* Format, FIELD& Field, BOOLEAN& Long, va_list& Marker) {
  Field = FIELD{};
  Long = FALSE;
  // A '0' counts as a flag only before the width starts: in "%08x" it sets ZeroPad and 8 becomes
  // the width, while in "%10d" the loop stops at '1' and the zero belongs to the width.
  for (;; Format++) {
    if (*Format == '-') {
      Field.LeftJustify = TRUE;
    } else if (*Format == '0') {
      Field.ZeroPad = TRUE;
    } else if (*Format == ' ' || *Format == '+' || *Format == '#' || *Format == ',') {
      // Accepted and ignored, as the firmware's formatter does for the driver's uses.
    } else {
      break;
    }
  }
  if (*Format == '*') {
    // The width is taken from the list before the value it applies to, and is read as a UINTN, so
    // the caller must pass that type.
    Field.Width = va_arg(Marker, UINTN);
    Format++;
  } else {
    while (*Format >= '0' && *Format <= '9') {
      Field.Width = Field.Width * 10 + (UINTN)(*Format - '0');
      Format++;
    }
  }
  while (*Format == 'l' || *Format == 'L') {
    Long = TRUE;
    Format++;
  }
  return Format;
}

}  // namespace

// An error is looked up by its code without the top bit, so the error bit with code 7 gives
// "Device Error". The error bit with code 0 has no name and gives NULL, as does a code past the
// end of either table.
const CHAR8* StatusName(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    UINTN Code = Status & ~EFI_MAX_BIT;
    return Code < CountOf(kErrorNames) && Code != 0 ? kErrorNames[Code] : NULL;
  }
  return Status < CountOf(kWarningNames) ? kWarningNames[Status] : NULL;
}

UINTN AsciiVSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, va_list Marker) {
  if (Buffer == NULL || BufferSize == 0) {
    return 0;
  }
  OUTPUT Out = {Buffer, BufferSize - 1, 0};
  va_list Arguments;
  // Works on a copy because ParseField needs a real va_list to bind its reference to; where
  // va_list is an array type, the parameter has decayed to a pointer.
  va_copy(Arguments, Marker);
  while (*Format != '\0') {
    if (*Format != '%') {
      Out.Put(*Format++);
      continue;
    }
    FIELD Field;
    BOOLEAN Long;
    Format = ParseField(Format + 1, Field, Long, Arguments);
    CHAR8 Directive = *Format;
    // The format ended inside a directive; stopping here keeps Format from stepping past its NUL.
    if (Directive == '\0') {
      break;
    }
    Format++;
    switch (Directive) {
      case 'a': {
        const CHAR8* Text = va_arg(Arguments, const CHAR8*);
        if (Text == NULL)
          Text = "<null string>";
        PutPadded(Out, Field, Text, AsciiStrLen(Text));
        break;
      }
      case 's':
      case 'S': {
        const CHAR16* Text = va_arg(Arguments, const CHAR16*);
        if (Text == NULL)
          Text = u"<null string>";
        PutWidePadded(Out, Field, Text);
        break;
      }
      case 'c': {
        // A character is promoted to int when passed through "...", so it is fetched at 32 bits
        // and narrowed.
        CHAR8 Character = (CHAR8)va_arg(Arguments, UINT32);
        PutPadded(Out, Field, &Character, 1);
        break;
      }
      case 'd':
      case 'i': {
        INT64 Value = Long ? va_arg(Arguments, INT64) : (INT64)va_arg(Arguments, INT32);
        // Negating in unsigned arithmetic also gives the right magnitude for the smallest INT64,
        // whose negation does not fit in INT64.
        UINT64 Magnitude = Value < 0 ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
        PutNumber(Out, Field, Magnitude, (BOOLEAN)(Value < 0), 10, FALSE);
        break;
      }
      case 'u': {
        UINT64 Value = Long ? va_arg(Arguments, UINT64) : (UINT64)va_arg(Arguments, UINT32);
        PutNumber(Out, Field, Value, FALSE, 10, FALSE);
        break;
      }
      case 'x':
      case 'X': {
        UINT64 Value = Long ? va_arg(Arguments, UINT64) : (UINT64)va_arg(Arguments, UINT32);
        PutNumber(Out, Field, Value, FALSE, 16, (BOOLEAN)(Directive == 'X'));
        break;
      }
      case 'p': {
        // Pointers take a fixed 16 digits, whatever width the format gives.
        FIELD Pointer = {16, FALSE, TRUE};
        PutNumber(Out, Pointer, (UINT64)(UINTN)va_arg(Arguments, VOID*), FALSE, 16, TRUE);
        break;
      }
      case 'r': PutStatus(Out, Field, va_arg(Arguments, EFI_STATUS)); break;
      case 'g': PutGuid(Out, va_arg(Arguments, const EFI_GUID*)); break;
      case '%': Out.Put('%'); break;
      default:
        // Unknown directive: print it as it stands so the fault is visible.
        Out.Put('%');
        Out.Put(Directive);
        break;
    }
  }
  va_end(Arguments);
  // With BufferSize 8, Capacity is 7: ten characters of output leave Length at 10, so Written is 7
  // and the NUL lands in the last byte, Buffer[7].
  UINTN Written = Out.Length < Out.Capacity ? Out.Length : Out.Capacity;
  Buffer[Written] = '\0';
  return Written;
}

UINTN AsciiSPrint(CHAR8* Buffer, UINTN BufferSize, const CHAR8* Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  UINTN Length = AsciiVSPrint(Buffer, BufferSize, Format, Marker);
  va_end(Marker);
  return Length;
}
