// What the compiler expects from the C library in a freestanding image: the
// memory primitives it emits for structure copies, zeroed locals and loops it
// recognises, and the marker symbol the Windows target references when a
// translation unit uses floating point.
//
// This file is built with -fno-builtin, so the byte loops below stay loops and
// are never turned back into calls to the very functions they implement.
#include <stddef.h>

extern "C" {

void* memcpy(void* Destination, const void* Source, size_t Length) {
  unsigned char* To = static_cast<unsigned char*>(Destination);
  const unsigned char* From = static_cast<const unsigned char*>(Source);
  for (size_t Index = 0; Index < Length; Index++) {
    To[Index] = From[Index];
  }
  return Destination;
}

void* memmove(void* Destination, const void* Source, size_t Length) {
  unsigned char* To = static_cast<unsigned char*>(Destination);
  const unsigned char* From = static_cast<const unsigned char*>(Source);
  if (To == From || Length == 0) {
    return Destination;
  }
  // Copy backwards when the destination starts inside the source, so no
  // byte is overwritten before it has been read.
  if (To > From && To < From + Length) {
    for (size_t Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  } else {
    for (size_t Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  }
  return Destination;
}

void* memset(void* Buffer, int Value, size_t Length) {
  unsigned char* To = static_cast<unsigned char*>(Buffer);
  for (size_t Index = 0; Index < Length; Index++) {
    To[Index] = static_cast<unsigned char>(Value);
  }
  return Buffer;
}

int memcmp(const void* A, const void* B, size_t Length) {
  const unsigned char* Left = static_cast<const unsigned char*>(A);
  const unsigned char* Right = static_cast<const unsigned char*>(B);
  for (size_t Index = 0; Index < Length; Index++) {
    if (Left[Index] != Right[Index]) {
      return Left[Index] < Right[Index] ? -1 : 1;
    }
  }
  return 0;
}

// Referenced by every object that uses floating point on this target; its
// value is never read.
extern const int _fltused;
const int _fltused = 0;

}  // extern "C"
