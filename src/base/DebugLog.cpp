/*
 * Drops a message whose level is outside the enabled mask before any formatting, and sends the
 * others to the debug channel from a stack buffer.
 */
#include "base/DebugLog.h"

#include "base/Platform.h"
#include "base/PrintLib.h"

VOID DebugVPrint(UINTN ErrorLevel, const CHAR8* Format, va_list Marker) {
  if ((ErrorLevel & DEBUG_ENABLED_MASK) == 0) {
    return;
  }
  CHAR8 Line[DEBUG_MAX_LINE];
  UINTN Length = AsciiVSPrint(Line, sizeof(Line), Format, Marker);
  PlatformDebugWrite(Line, Length);
}

VOID DebugPrint(UINTN ErrorLevel, const CHAR8* Format, ...) {
  va_list Marker;
  va_start(Marker, Format);
  DebugVPrint(ErrorLevel, Format, Marker);
  va_end(Marker);
}
