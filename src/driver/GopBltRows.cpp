#include "driver/GopBltRows.h"

namespace {

typedef UINT64 VECTOR128 __attribute__((vector_size(16)));
typedef UINT64 UNALIGNED_VECTOR128 __attribute__((vector_size(16), aligned(1), may_alias));
typedef UINT32 UNALIGNED_PIXEL __attribute__((aligned(1), may_alias));

constexpr UINTN kPixelBytes = 4;
constexpr UINTN kVectorBytes = 16;
// Runs shorter than this are copied with vector moves: starting a string move
// costs more than the copy of a glyph row.
constexpr UINTN kShortRunBytes = 256;

inline VECTOR128 LoadVector(const UINT8* Address) { return *(const UNALIGNED_VECTOR128*)Address; }
inline VOID StoreVector(UINT8* Address, VECTOR128 Value) { *(UNALIGNED_VECTOR128*)Address = Value; }
inline VOID CopyPixel(UINT8* Destination, const UINT8* Source) {
  *(UNALIGNED_PIXEL*)Destination = *(const UNALIGNED_PIXEL*)Source;
}

// The string moves go in 8-byte units (a pixel's 4 bytes for an odd count):
// the frame buffer sits behind a PCI BAR, where every access is one bus
// transaction, and reading it back for a scroll is slow, so the widest
// access halves the transactions that 4-byte moves would take.
inline VOID StringMove(UINT8* Destination, const UINT8* Source, UINTN Length) {
  UINTN Quads = Length / 8;
  asm volatile("rep movsq" : "+D"(Destination), "+S"(Source), "+c"(Quads) : : "memory");
  if ((Length & 4) != 0) {
    CopyPixel(Destination, Source);
  }
}

inline VOID StringStorePixels(UINT8* Destination, UINT32 Pixel, UINTN Count) {
  UINTN Quads = Count / 2;
  UINT64 PixelPair = ((UINT64)Pixel << 32) | Pixel;
  asm volatile("rep stosq" : "+D"(Destination), "+c"(Quads) : "a"(PixelPair) : "memory");
  if ((Count & 1) != 0) {
    *(UNALIGNED_PIXEL*)Destination = Pixel;
  }
}

// Forward copy; also correct when the destination lies below an overlapping
// source (every byte is read before the store that could overwrite it).
VOID CopyForward(UINT8* Destination, const UINT8* Source, UINTN Length) {
  if (Length >= kShortRunBytes) {
    StringMove(Destination, Source, Length);
    return;
  }
  UINTN Offset = 0;
  for (; Offset + kVectorBytes <= Length; Offset += kVectorBytes) {
    StoreVector(Destination + Offset, LoadVector(Source + Offset));
  }
  for (; Offset < Length; Offset += kPixelBytes) {
    CopyPixel(Destination + Offset, Source + Offset);
  }
}

// Backward copy, for a destination above an overlapping source: every chunk
// is read before the store that could overwrite it.
VOID CopyBackward(UINT8* Destination, const UINT8* Source, UINTN Length) {
  while (Length >= kVectorBytes) {
    Length -= kVectorBytes;
    StoreVector(Destination + Length, LoadVector(Source + Length));
  }
  while (Length > 0) {
    Length -= kPixelBytes;
    CopyPixel(Destination + Length, Source + Length);
  }
}

}  // namespace

VOID EFIAPI BltCopyRows(UINT8* Destination, UINTN DestinationPitch, const UINT8* Source, UINTN SourcePitch,
                        UINTN RowBytes, UINTN Rows) {
  // Rows without a gap between them are one run.
  if (DestinationPitch == RowBytes && SourcePitch == RowBytes) {
    CopyForward(Destination, Source, RowBytes * Rows);
    return;
  }
  for (UINTN Row = 0; Row < Rows; Row++) {
    CopyForward(Destination + Row * DestinationPitch, Source + Row * SourcePitch, RowBytes);
  }
}

VOID EFIAPI BltMoveRows(UINT8* Destination, const UINT8* Source, UINTN Pitch, UINTN RowBytes, UINTN Rows) {
  if (Destination == Source) {
    return;
  }
  // Both rectangles lie within lines of Pitch bytes, so two rows of different
  // lines are at least RowBytes apart: a smaller distance means the same
  // lines, moved sideways onto themselves.
  const UINTN Distance = Destination > Source ? (UINTN)(Destination - Source) : (UINTN)(Source - Destination);
  if (Distance < RowBytes) {
    for (UINTN Row = 0; Row < Rows; Row++) {
      if (Destination < Source) {
        CopyForward(Destination + Row * Pitch, Source + Row * Pitch, RowBytes);
      } else {
        CopyBackward(Destination + Row * Pitch, Source + Row * Pitch, RowBytes);
      }
    }
    return;
  }
  if (Destination < Source) {
    // Up (or to an earlier line): forward from the top row, rows without a
    // gap as one run.
    if (RowBytes == Pitch) {
      CopyForward(Destination, Source, RowBytes * Rows);
      return;
    }
    for (UINTN Row = 0; Row < Rows; Row++) {
      CopyForward(Destination + Row * Pitch, Source + Row * Pitch, RowBytes);
    }
    return;
  }
  // Down: from the bottom up, so no source row is overwritten before it is
  // read. Rows without a gap go in runs as long as the distance moved: no run
  // overlaps its own destination, so each is copied forward, the way the
  // processor copies fastest.
  if (RowBytes == Pitch) {
    UINTN Remaining = RowBytes * Rows;
    while (Remaining > 0) {
      const UINTN Run = Remaining < Distance ? Remaining : Distance;
      Remaining -= Run;
      CopyForward(Destination + Remaining, Source + Remaining, Run);
    }
    return;
  }
  for (UINTN Row = Rows; Row > 0; Row--) {
    CopyForward(Destination + (Row - 1) * Pitch, Source + (Row - 1) * Pitch, RowBytes);
  }
}

VOID EFIAPI BltFillRows(UINT8* Destination, UINTN Pitch, UINT32 Pixel, UINTN RowBytes, UINTN Rows) {
  // Rows without a gap between them are one run.
  if (RowBytes == Pitch) {
    StringStorePixels(Destination, Pixel, RowBytes * Rows / kPixelBytes);
    return;
  }
  for (UINTN Row = 0; Row < Rows; Row++) {
    StringStorePixels(Destination + Row * Pitch, Pixel, RowBytes / kPixelBytes);
  }
}
