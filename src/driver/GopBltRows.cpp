#include "driver/GopBltRows.h"

namespace {

typedef UINT64 VECTOR128 __attribute__((vector_size(16)));
typedef UINT64 UNALIGNED_VECTOR128 __attribute__((vector_size(16), aligned(1), may_alias));
typedef UINT32 UNALIGNED_PIXEL __attribute__((aligned(1), may_alias));

constexpr UINTN kPixelBytes = 4;
constexpr UINTN kVectorBytes = 16;
constexpr UINTN kStreamBlockBytes = 64;
// Transfers into the frame buffer at least this large go around the caches:
// the frame buffer is not read back, and a whole frame would only evict what
// the rest of firmware keeps there.
constexpr UINTN kStreamThresholdBytes = 1U << 20;
// Runs shorter than this are copied with vector moves: starting a string move
// costs more than the copy of a glyph row.
constexpr UINTN kShortRunBytes = 256;

inline VECTOR128 LoadVector(const UINT8* Address) { return *(const UNALIGNED_VECTOR128*)Address; }
inline VOID StoreVector(UINT8* Address, VECTOR128 Value) { *(UNALIGNED_VECTOR128*)Address = Value; }
inline VOID CopyPixel(UINT8* Destination, const UINT8* Source) {
  *(UNALIGNED_PIXEL*)Destination = *(const UNALIGNED_PIXEL*)Source;
}

// A store that goes to memory without reading the line into the cache; the
// address is 16-byte aligned.
inline VOID StreamVector(UINT8* Address, VECTOR128 Value) {
  asm volatile("movntdq %1, %0" : "=m"(*(VECTOR128*)Address) : "x"(Value));
}
// Streaming stores are weakly ordered: they are made visible before the Blt
// returns.
inline VOID StreamFence(VOID) { asm volatile("sfence" : : : "memory"); }

inline VOID StringMove(UINT8* Destination, const UINT8* Source, UINTN Length) {
  asm volatile("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Length) : : "memory");
}

// Forward copy; also correct when the destination lies below the source.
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

// Forward copy with streaming stores; the destination is pixel aligned.
VOID CopyStreaming(UINT8* Destination, const UINT8* Source, UINTN Length) {
  while (((UINTN)Destination & (kVectorBytes - 1)) != 0 && Length > 0) {
    CopyPixel(Destination, Source);
    Destination += kPixelBytes;
    Source += kPixelBytes;
    Length -= kPixelBytes;
  }
  for (; Length >= kStreamBlockBytes; Length -= kStreamBlockBytes) {
    const VECTOR128 A = LoadVector(Source);
    const VECTOR128 B = LoadVector(Source + 16);
    const VECTOR128 C = LoadVector(Source + 32);
    const VECTOR128 D = LoadVector(Source + 48);
    StreamVector(Destination, A);
    StreamVector(Destination + 16, B);
    StreamVector(Destination + 32, C);
    StreamVector(Destination + 48, D);
    Destination += kStreamBlockBytes;
    Source += kStreamBlockBytes;
  }
  for (; Length >= kVectorBytes; Length -= kVectorBytes) {
    StreamVector(Destination, LoadVector(Source));
    Destination += kVectorBytes;
    Source += kVectorBytes;
  }
  for (; Length > 0; Length -= kPixelBytes) {
    CopyPixel(Destination, Source);
    Destination += kPixelBytes;
    Source += kPixelBytes;
  }
}

BOOLEAN StreamsInto(BLT_TARGET Target, UINTN TotalBytes) {
  return (BOOLEAN)(Target == BltToFrameBuffer && TotalBytes >= kStreamThresholdBytes);
}

}  // namespace

VOID BltCopyRows(UINT8* Destination, UINTN DestinationPitch, const UINT8* Source, UINTN SourcePitch, UINTN RowBytes,
                 UINTN Rows, BLT_TARGET Target) {
  const BOOLEAN Stream = StreamsInto(Target, RowBytes * Rows);
  // Rows without a gap between them are one run.
  if (DestinationPitch == RowBytes && SourcePitch == RowBytes) {
    RowBytes *= Rows;
    Rows = 1;
  }
  for (UINTN Row = 0; Row < Rows; Row++) {
    if (Stream) {
      CopyStreaming(Destination, Source, RowBytes);
    } else {
      CopyForward(Destination, Source, RowBytes);
    }
    Destination += DestinationPitch;
    Source += SourcePitch;
  }
  if (Stream) {
    StreamFence();
  }
}

VOID BltMoveRows(UINT8* Destination, const UINT8* Source, UINTN Pitch, UINTN RowBytes, UINTN Rows) {
  if (Destination == Source) {
    return;
  }
  // Both rectangles lie within rows of Pitch bytes, so two rows of different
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
    // Up (or left into an earlier row): the top row first, rows without a gap
    // as one run.
    if (RowBytes == Pitch) {
      CopyForward(Destination, Source, RowBytes * Rows);
      return;
    }
    for (UINTN Row = 0; Row < Rows; Row++) {
      CopyForward(Destination + Row * Pitch, Source + Row * Pitch, RowBytes);
    }
    return;
  }
  // Down: the bottom row first, so no source row is overwritten before it is
  // read.
  for (UINTN Row = Rows; Row > 0; Row--) {
    CopyForward(Destination + (Row - 1) * Pitch, Source + (Row - 1) * Pitch, RowBytes);
  }
}

VOID BltFillPixels(UINT32* Row, UINT32 Pixel, UINTN Count) {
  asm volatile("rep stosl" : "+D"(Row), "+c"(Count) : "a"(Pixel) : "memory");
}

VOID BltRepeatRow(UINT8* Destination, UINTN Pitch, const UINT8* Row, UINTN RowBytes, UINTN Rows) {
  const BOOLEAN Stream = StreamsInto(BltToFrameBuffer, RowBytes * Rows);
  for (UINTN Index = 0; Index < Rows; Index++) {
    if (Stream) {
      CopyStreaming(Destination, Row, RowBytes);
    } else {
      CopyForward(Destination, Row, RowBytes);
    }
    Destination += Pitch;
  }
  if (Stream) {
    StreamFence();
  }
}
