/*
 * Builds the list of graphics modes a child device offers and sets one of them through the engine
 * library. BuildSupportedModesTable chooses a native timing for each display with an EDID, takes
 * the smaller size per dimension, and collects that maximum, the standard sizes and the VBT's
 * extra modes in a linked list that BuildFinalSupportedModesTable turns into an array. The array
 * index is the mode number that SetMode and QueryMode accept, so the table must be built before
 * either can succeed with a mode number. SetMode also fills one shared mode record,
 * mGopModeRecord, which lives until FreeGopModeRecord.
 */
#include "driver/ModeManager.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/MemoryAllocation.h"
#include "base/ModuleState.h"
#include "driver/DisplayManager.h"
#include "driver/VbtManager.h"
#include "gal/core/GalBase.h"
#include "gal/core/GalModeSet.h"

// NULL until the first SetMode call that gets as far as allocating it. SetMode hands this same
// pointer to its callers, so pointers they keep become invalid once FreeGopModeRecord has run.
MODULE_STATE constinit EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mGopModeRecord = NULL;

namespace {

// A timing as the table states it; the descriptor bytes are its standard EDID
// encoding, made at compile time.
struct TIMING_VALUES {
  // The descriptor stores the clock in 10 kHz units, so a value that is not a multiple of 10 would
  // lose its last digit in ModesRow.
  UINT32 PixelClock;  // kHz, a multiple of 10
  UINT32 HActive, HBlank, HSyncOffset, HSyncWidth;
  UINT32 VActive, VBlank, VSyncOffset, VSyncWidth;
  UINT8 Flags;  // descriptor byte 17
};

// Packs a timing into descriptor bytes: low 8 bits in bytes of their own, high bits shared. For
// 1024x768 at 60 Hz the clock 65000 becomes 6500 = 0x1964, stored as 0x64, 0x19. HActive 0x400 and
// HBlank 0x140 give bytes 0x00 and 0x40 with 0x41 holding both high nibbles. Bytes 12 to 16 stay
// zero; DecodeDtdToTiming does not read them.
constexpr MODES_TABLE_ENTRY ModesRow(UINT32 RefreshRate, TIMING_VALUES T) {
  MODES_TABLE_ENTRY Row = {T.HActive, T.VActive, RefreshRate, {}};
  const UINT32 Clock = T.PixelClock / 10;
  Row.Dtd[0] = (UINT8)Clock;
  Row.Dtd[1] = (UINT8)(Clock >> 8);
  Row.Dtd[2] = (UINT8)T.HActive;
  Row.Dtd[3] = (UINT8)T.HBlank;
  Row.Dtd[4] = (UINT8)(((T.HActive >> 8) << 4) | ((T.HBlank >> 8) & 0x0F));
  Row.Dtd[5] = (UINT8)T.VActive;
  Row.Dtd[6] = (UINT8)T.VBlank;
  Row.Dtd[7] = (UINT8)(((T.VActive >> 8) << 4) | ((T.VBlank >> 8) & 0x0F));
  Row.Dtd[8] = (UINT8)T.HSyncOffset;
  Row.Dtd[9] = (UINT8)T.HSyncWidth;
  // The vertical sync fields have 6 bits each: the low four go here and the top two into byte 11.
  // An offset of 3 and a width of 6 give 0x36.
  Row.Dtd[10] = (UINT8)(((T.VSyncOffset & 0x0F) << 4) | (T.VSyncWidth & 0x0F));
  Row.Dtd[11] = (UINT8)(((T.HSyncOffset >> 8) << 6) | (((T.HSyncWidth >> 8) & 3) << 4) |
                        (((T.VSyncOffset >> 4) & 3) << 2) | ((T.VSyncWidth >> 4) & 3));
  Row.Dtd[17] = T.Flags;
  return Row;
}

}  // namespace

// Lookups match size and refresh rate exactly, so a size added to mStandardModes also needs a row
// here at MODE_REFRESH_RATE, or a display without an EDID gets no timing for it. In the last
// column 0x18 means separate syncs that are both negative, 0x1C makes the vertical one positive
// and 0x1E makes both positive.
constinit const MODES_TABLE_ENTRY mModesTable[MODES_TABLE_SIZE] = {
    ModesRow(60, {25180, 640, 144, 8, 96, 480, 29, 2, 2, 0x1E}),
    ModesRow(60, {40000, 800, 256, 40, 128, 600, 28, 1, 4, 0x1E}),
    ModesRow(60, {65000, 1024, 320, 24, 136, 768, 38, 3, 6, 0x18}),
    ModesRow(75, {78750, 1024, 288, 16, 96, 768, 32, 1, 3, 0x1E}),
    ModesRow(60, {108000, 1280, 408, 48, 112, 1024, 42, 1, 3, 0x1E}),
    ModesRow(75, {135000, 1280, 408, 16, 144, 1024, 42, 1, 3, 0x1E}),
    ModesRow(60, {162000, 1600, 560, 64, 192, 1200, 50, 1, 3, 0x1E}),
    ModesRow(60, {234000, 1920, 680, 128, 208, 1440, 60, 1, 3, 0x1C}),
};

// The order matters twice: it sets the order of the mode numbers, and a child without any EDID is
// offered just the first STANDARD_MODE_COUNT_WITHOUT_EDID entries.
constinit const STANDARD_MODE mStandardModes[STANDARD_MODE_COUNT] = {
    {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}, {1600, 1200}, {1920, 1440},
};

namespace {

struct MODE_SIZE {
  UINT32 HActive;
  UINT32 VActive;
};

// An eDP panel driven as several segments (MSO) reports one segment in its
// descriptors; the pipe drives all of them side by side.
UINT32 MsoSegmentCount(const DISPLAY_DEVICE* DisplayDevice) {
  // The size check keeps the cast below from reading past a private record that is smaller than
  // LFP_PRIVATE_DATA. Every other display counts as one segment, so callers can multiply by the
  // result unconditionally.
  if (DisplayDevice == NULL || DisplayDevice->DisplayType != DisplayTypeEdp || DisplayDevice->PrivateData == NULL ||
      DisplayDevice->PrivateDataSize < sizeof(LFP_PRIVATE_DATA)) {
    return 1;
  }
  const LFP_PRIVATE_DATA* Lfp = (const LFP_PRIVATE_DATA*)DisplayDevice->PrivateData;
  return Lfp->MsoCaps[0] != 0 ? Lfp->MsoCaps[1] : 1;
}

// Result in kHz. An EDID descriptor that holds text or range limits instead of a timing starts
// with two zero bytes and so yields 0, which FirstSupportedDtd uses to pass over it.
UINT32 DtdPixelClock(const UINT8* Dtd) { return (UINT32)ReadLe16(Dtd) * 10; }
// The high four bits sit in the upper nibble of byte 4. With bytes 2 and 4 at 0x80 and 0x72 the
// result is 0x780 = 1920; the lower nibble belongs to the blanking.
UINT32 DtdHActive(const UINT8* Dtd) { return ((UINT32)(Dtd[4] >> 4) << 8) | Dtd[2]; }
UINT32 DtdVActive(const UINT8* Dtd) { return ((UINT32)(Dtd[7] >> 4) << 8) | Dtd[5]; }

// The established timings the best fit considers, in the order they are
// preferred (EDID bytes 35-36 as one little-endian u16).
struct ESTABLISHED_TIMING {
  UINT16 Bit;
  UINT32 HActive;
  UINT32 VActive;
  UINT32 RefreshRate;
};
// Byte 35 is the low half of the mask: 0x0001 is its bit 0 and 0x0100 is bit 0 of byte 36. Each
// entry here has a row in mModesTable with the same size and rate, which BestEstablishedTiming
// relies on for its lookup.
constexpr ESTABLISHED_TIMING kEstablishedTimings[] = {
    {0x0100, 1280, 1024, 75}, {0x0200, 1024, 768, 75}, {0x0800, 1024, 768, 60},
    {0x0001, 800, 600, 60},   {0x0020, 640, 480, 60},
};

// Standard-timing aspect ratios by byte 1 bits 6-7: VActive = HActive x Second / First.
struct ASPECT_RATIO {
  UINT32 First;
  UINT32 Second;
};
constexpr ASPECT_RATIO kStandardTimingAspects[4] = {{16, 10}, {4, 3}, {5, 4}, {16, 9}};

}  // namespace

// Reverses the packing of ModesRow and stores the result in the display's Timing. Dtd must point
// to a full 18-byte descriptor, as bytes up to 17 are read. For an interlaced descriptor VActive
// stays the line count of one field, unlike in GetDtdActiveSize, and Interlaced records the flag.
VOID DecodeDtdToTiming(const UINT8* Dtd, DISPLAY_DEVICE* DisplayDevice) {
  if (Dtd == NULL || DisplayDevice == NULL) {
    return;
  }
  DISPLAY_TIMING* T = &DisplayDevice->Timing;
  T->PixelClock = DtdPixelClock(Dtd);
  T->HActive = DtdHActive(Dtd);
  T->HBlank = ((UINT32)(Dtd[4] & 0x0F) << 8) | Dtd[3];
  T->HSyncOffset = ((UINT32)(Dtd[11] >> 6) << 8) | Dtd[8];
  T->HSyncWidth = ((UINT32)((Dtd[11] >> 4) & 3) << 8) | Dtd[9];
  T->VActive = DtdVActive(Dtd);
  T->VBlank = ((UINT32)(Dtd[7] & 0x0F) << 8) | Dtd[6];
  T->VSyncOffset = ((UINT32)((Dtd[11] >> 2) & 3) << 4) | (UINT32)(Dtd[10] >> 4);
  T->VSyncWidth = ((UINT32)(Dtd[11] & 3) << 4) | (UINT32)(Dtd[10] & 0x0F);
  T->Interlaced = Dtd[17] & DTD_FLAGS_INTERLACED;
  T->HSyncPolarity = DISPLAY_SYNC_POLARITY_NOT_SPECIFIED;
  T->VSyncPolarity = DISPLAY_SYNC_POLARITY_NOT_SPECIFIED;
  // The polarity bits have this meaning only when both bits of the separate-sync mask are set,
  // hence the comparison with the whole mask. For other sync types the polarities stay
  // NOT_SPECIFIED.
  if ((Dtd[17] & DTD_FLAGS_DIGITAL_SEPARATE_SYNC) == DTD_FLAGS_DIGITAL_SEPARATE_SYNC) {
    T->HSyncPolarity =
        (Dtd[17] & DTD_FLAGS_HSYNC_POSITIVE) != 0 ? DISPLAY_SYNC_POLARITY_POSITIVE : DISPLAY_SYNC_POLARITY_NEGATIVE;
    T->VSyncPolarity =
        (Dtd[17] & DTD_FLAGS_VSYNC_POSITIVE) != 0 ? DISPLAY_SYNC_POLARITY_POSITIVE : DISPLAY_SYNC_POLARITY_NEGATIVE;
  }
  // Horizontal values and the clock grow with the segment count, while vertical ones do not,
  // because the segments stand side by side. Two segments of 1920 pixels at 270000 kHz become 3840
  // pixels at 540000 kHz.
  const UINT32 Segments = MsoSegmentCount(DisplayDevice);
  T->PixelClock *= Segments;
  T->HActive *= Segments;
  T->HBlank *= Segments;
  T->HSyncOffset *= Segments;
  T->HSyncWidth *= Segments;
}

VOID GetDtdActiveSize(const UINT8* Dtd, const DISPLAY_DEVICE* DisplayDevice, UINT32* HActive, UINT32* VActive) {
  if (Dtd == NULL || HActive == NULL || VActive == NULL) {
    return;
  }
  *HActive = DtdHActive(Dtd) * MsoSegmentCount(DisplayDevice);
  *VActive = DtdVActive(Dtd);
  // An interlaced descriptor gives the lines of one field.
  if ((Dtd[17] & DTD_FLAGS_INTERLACED) != 0) {
    *VActive *= 2;
  }
}

// On success *Dtd points into the constant table, so it stays valid and must not be freed. On
// failure *Dtd is left as it was.
EFI_STATUS GetDtdFromModesTable(UINT32 HActive, UINT32 VActive, UINT32 RefreshRate, const UINT8** Dtd) {
  if (Dtd == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  for (const MODES_TABLE_ENTRY& Row : mModesTable) {
    if (Row.HActive == HActive && Row.VActive == VActive && Row.RefreshRate == RefreshRate) {
      *Dtd = Row.Dtd;
      return EFI_SUCCESS;
    }
  }
  DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[No matching mode found in the database.]\n", __func__));
  return EFI_NOT_FOUND;
}

namespace {

// Best fit from the established timings: the first named size whose table
// row runs below the limit.
MODE_SIZE BestEstablishedTiming(const UINT8* Edid, UINT32 MaxPixelClock, UINT32 Segments) {
  const UINT16 Established = ReadLe16(Edid + EDID_ESTABLISHED_TIMINGS);
  for (const ESTABLISHED_TIMING& Candidate : kEstablishedTimings) {
    if ((Established & Candidate.Bit) == 0) {
      continue;
    }
    const UINT8* Dtd = NULL;
    if (EFI_ERROR(GetDtdFromModesTable(Candidate.HActive, Candidate.VActive, Candidate.RefreshRate, &Dtd))) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GetDtdFromModesTable() has failed for best obtained mode: %d x %d\n",
             "ModesGetBestFitDtd", Candidate.HActive, Candidate.VActive));
      return {0, 0};
    }
    // The clock must be strictly below the limit here and in BestStandardTiming, whereas
    // FirstSupportedDtd also accepts a clock equal to it.
    if (DtdPixelClock(Dtd) * Segments < MaxPixelClock) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Max Supported mode found in established timing is: %d x %d]\n",
             "ModesGetBestFitDtd", Candidate.HActive, Candidate.VActive));
      return {Candidate.HActive, Candidate.VActive};
    }
    return {0, 0};
  }
  return {0, 0};
}

// Best fit from the standard timings, taken in EDID order: an entry larger in
// either dimension than the best so far replaces it when its table row runs
// below the limit.
MODE_SIZE BestStandardTiming(const UINT8* Edid, UINT32 MaxPixelClock, UINT32 Segments, MODE_SIZE Best) {
  for (UINT32 Index = 0; Index < EDID_STANDARD_TIMING_COUNT; Index++) {
    const UINT8* Entry = Edid + EDID_STANDARD_TIMINGS + 2 * Index;
    if (Entry[0] == 0) {
      continue;
    }
    // The entry 0x81 0x80 gives 129 * 8 + 248 = 1280 pixels, a rate of 0 + 60 Hz and aspect index
    // 2, which is 5:4, so 1280 * 4 / 5 = 1024 lines. The usual filler 0x01 0x01 decodes to 256x160
    // at 61 Hz, which has no table row and therefore never becomes the best size.
    const UINT32 HActive = (UINT32)Entry[0] * 8 + 248;
    const UINT32 RefreshRate = (UINT32)(Entry[1] & 0x3F) + 60;
    const ASPECT_RATIO& Aspect = kStandardTimingAspects[Entry[1] >> 6];
    const UINT32 VActive = HActive * Aspect.Second / Aspect.First;
    // An entry is passed over only when it is no larger in both dimensions; being wider or taller
    // is enough to go on to the lookup. Sizes already covered thus cost no table search.
    if (HActive <= Best.HActive && VActive <= Best.VActive) {
      continue;
    }
    const UINT8* Dtd = NULL;
    if (EFI_ERROR(GetDtdFromModesTable(HActive, VActive, RefreshRate, &Dtd))) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[GetDtdFromModesTable() has failed for mode: %d x %d]\n", "ModesGetBestFitDtd",
             HActive, VActive));
      continue;
    }
    if (DtdPixelClock(Dtd) * Segments < MaxPixelClock) {
      Best = {HActive, VActive};
    }
  }
  return Best;
}

}  // namespace

// Fallback for an EDID without a usable detailed timing. The established timings give a starting
// size, which the standard timings may replace. Only the size is carried over: a size found at 75
// Hz is looked up again at MODE_REFRESH_RATE, and that row is returned. When nothing was found the
// size is 0x0, which has no row, so the result is EFI_NOT_FOUND.
EFI_STATUS ModesGetBestFitDtd(const UINT8* Edid, const UINT8** Dtd, UINT32 MaxPixelClock,
                              DISPLAY_DEVICE* DisplayDevice) {
  if (Edid == NULL || Dtd == NULL || DisplayDevice == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // The timings read here lie in the base block; a shorter EDID has none.
  if (DisplayDevice->EdidValid != 1 || DisplayDevice->Edid != Edid ||
      DisplayDevice->EdidSize < EDID_STANDARD_TIMINGS + 2 * EDID_STANDARD_TIMING_COUNT) {
    // Edid must be the display's own buffer, because EdidSize describes that one and is what
    // bounds the reads that follow.
    return EFI_NOT_FOUND;
  }
  const UINT32 Segments = MsoSegmentCount(DisplayDevice);
  MODE_SIZE Best = BestEstablishedTiming(Edid, MaxPixelClock, Segments);
  Best = BestStandardTiming(Edid, MaxPixelClock, Segments, Best);
  EFI_STATUS Status = GetDtdFromModesTable(Best.HActive, Best.VActive, MODE_REFRESH_RATE, Dtd);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GetDtdFromModesTable() has failed for best obtained mode: %d x %d\n", __func__,
           Best.HActive, Best.VActive));
  }
  return Status;
}

namespace {

constexpr CHAR8 kBuildSupportedModesTable[] = "BuildSupportedModesTable";

// The first of the EDID's four descriptors that the display can be driven
// with, or NULL. Descriptors past the end of the EDID do not count.
const UINT8* FirstSupportedDtd(const DISPLAY_DEVICE* DisplayDevice, UINT32 MaxPixelClock) {
  const UINT32 Segments = MsoSegmentCount(DisplayDevice);
  for (UINT32 Index = 0; Index < EDID_DTD_COUNT; Index++) {
    const UINT32 Offset = EDID_FIRST_DTD + EDID_DTD_BYTES * Index;
    // Offsets grow with the index, so once a descriptor does not fit, the later ones cannot fit
    // either.
    if (Offset + EDID_DTD_BYTES > DisplayDevice->EdidSize) {
      break;
    }
    const UINT8* Dtd = DisplayDevice->Edid + Offset;
    const UINT32 Clock = DtdPixelClock(Dtd) * Segments;
    DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[DTD %d pixel clock is %dKHz]\n", kBuildSupportedModesTable, Index + 1, Clock));
    // A clock of 0 marks a descriptor that is not a timing. The clock tested is that of the whole
    // panel, with all segments counted.
    if (Clock > 0 && Clock <= MaxPixelClock) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[A supported DTD is found with pixel clock = %dKHz]\n",
             kBuildSupportedModesTable, Clock));
      return Dtd;
    }
  }
  return NULL;
}

// Chooses the native timing of a display with an EDID, writes it into the
// display and returns the size it shows (0 x 0 when it has none usable).
MODE_SIZE NativeSizeOf(DISPLAY_DEVICE* DisplayDevice, UINT32 DeviceNumber) {
  // The display must have an EDID, which BuildSupportedModesTable checks first. A detailed timing
  // from the EDID is preferred, and ModesGetBestFitDtd runs only when there is none the display
  // can be driven with.
  const UINT32 MaxPixelClock = GalGetMaxSupportedPixelClock(DisplayDevice);
  const UINT8* Dtd = FirstSupportedDtd(DisplayDevice, MaxPixelClock);
  if (Dtd == NULL && EFI_ERROR(ModesGetBestFitDtd(DisplayDevice->Edid, &Dtd, MaxPixelClock, DisplayDevice))) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[ModesGetBestFitDtd() has failed for device %d.]\n", kBuildSupportedModesTable,
           DeviceNumber));
    return {0, 0};
  }
  // Without a valid EDID the size stays 0x0 even if a descriptor was found; the caller then sees a
  // zero maximum and refuses the child.
  MODE_SIZE Size = {0, 0};
  if (DisplayDevice->EdidValid == 1) {
    GetDtdActiveSize(Dtd, DisplayDevice, &Size.HActive, &Size.VActive);
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Device %d HActive = %5d  VActive = %5d]\n", kBuildSupportedModesTable,
         DeviceNumber, Size.HActive, Size.VActive));
  DecodeDtdToTiming(Dtd, DisplayDevice);
  return Size;
}

BOOLEAN ListHoldsSize(LIST_ENTRY* ModeList, UINT32 HActive, UINT32 VActive) {
  for (LIST_ENTRY* Node = GetFirstNode(ModeList); !IsNull(ModeList, Node); Node = GetNextNode(ModeList, Node)) {
    const MODE_LIST_NODE* Mode = MODE_LIST_NODE_FROM_LINK(Node);
    if (Mode != NULL && Mode->HActive == HActive && Mode->VActive == VActive) {
      return TRUE;
    }
  }
  return FALSE;
}

// Takes the first node anew on each pass and unlinks it before freeing, since the link is part of
// the memory being freed. The list head itself belongs to the caller and ends up empty.
VOID FreeModeList(LIST_ENTRY* ModeList) {
  while (!IsListEmpty(ModeList)) {
    LIST_ENTRY* Node = GetFirstNode(ModeList);
    RemoveEntryList(Node);
    // The node was made here; its signature only guards against a foreign link.
    MODE_LIST_NODE* Mode = MODE_LIST_NODE_FROM_LINK(Node);
    if (Mode != NULL) {
      FreePool(Mode);
    }
  }
}

// Adding at the tail keeps the order of the calls, which later becomes the order of the mode
// numbers. On failure the nodes added before stay in the list, and BuildSupportedModesTable frees
// them.
EFI_STATUS AppendMode(LIST_ENTRY* ModeList, UINT32 HActive, UINT32 VActive) {
  MODE_LIST_NODE* Mode = (MODE_LIST_NODE*)AllocateZeroPool(sizeof(MODE_LIST_NODE));
  if (Mode == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AllocateZeroPool() for MODE_LIST_NODE failed]\n", kBuildSupportedModesTable));
    return EFI_DEVICE_ERROR;
  }
  Mode->Signature = MODE_LIST_NODE_SIGNATURE;
  Mode->HActive = HActive;
  Mode->VActive = VActive;
  Mode->BitsPerPixel = MODE_BITS_PER_PIXEL;
  InsertTailList(ModeList, &Mode->Link);
  return EFI_SUCCESS;
}

// Block 20 entry layout.
constexpr UINT32 kBlock20Count = 3;
// Entry 0 starts at offset 4 and entry 1 at 4 + 26 = 30. In entry 1 the flags are at 31, the
// display mask at 32, the 16-bit width at 33 and the 16-bit height at 35.
constexpr UINT32 kBlock20FirstEntry = 4;
constexpr UINT32 kBlock20EntrySize = 26;
constexpr UINT32 kBlock20Flags = 1;
constexpr UINT32 kBlock20DisplayMask = 2;
constexpr UINT32 kBlock20Width = 3;
constexpr UINT32 kBlock20Height = 5;
constexpr UINT8 kBlock20EntryEnabled = 0x04;

// The VBT's extra modes for the child's displays: enabled entries meant for
// every display of the child, strictly smaller than the maximum in both
// dimensions, each size once. Only entries wholly inside the block count.
EFI_STATUS AppendVbtModes(LIST_ENTRY* ModeList, const UINT8* Block20, UINT8 DisplayVector, MODE_SIZE Max) {
  const UINT32 Count = VbtBlockRead8(Block20, kBlock20Count);
  for (UINT32 Index = 0; Index < Count; Index++) {
    const UINT32 Entry = kBlock20FirstEntry + kBlock20EntrySize * Index;
    // The count comes from the block itself, so it is not relied on alone: the walk ends at the
    // first entry that does not lie inside the block.
    if (!VbtBlockHasField(Block20, Entry, kBlock20EntrySize)) {
      break;
    }
    const UINT8 Flags = VbtBlockRead8(Block20, Entry + kBlock20Flags);
    const UINT8 Mask = VbtBlockRead8(Block20, Entry + kBlock20DisplayMask);
    const UINT32 Width = VbtBlockRead16(Block20, Entry + kBlock20Width);
    const UINT32 Height = VbtBlockRead16(Block20, Entry + kBlock20Height);
    // The mask must contain every bit of DisplayVector. With two displays whose bits are 0x01 and
    // 0x08, an entry with mask 0x08 is skipped. ListHoldsSize also sees the modes added by earlier
    // passes, so a size repeated within the block is dropped too.
    if ((Flags & kBlock20EntryEnabled) == 0 || (Mask & DisplayVector) != DisplayVector || Width >= Max.HActive ||
        Height >= Max.VActive || ListHoldsSize(ModeList, Width, Height)) {
      continue;
    }
    EFI_STATUS Status = AppendMode(ModeList, Width, Height);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

// The modes in table order: the maximum itself when every display has an
// EDID, the standard sizes up to the maximum, the VBT's extra modes.
EFI_STATUS CollectModes(LIST_ENTRY* ModeList, const GFX_CHILD_INFO* GfxChildInfo, MODE_SIZE Max, BOOLEAN AllHaveEdid,
                        UINT32 StandardCount, UINT8 DisplayVector) {
  EFI_STATUS Status = EFI_SUCCESS;
  // When added, the maximum comes first and so becomes mode 0. A maximum of 1920x1080 gives
  // 1920x1080, 640x480, 800x600, 1024x768 and 1280x1024; 1600x1200 is too tall. The loop below
  // leaves out a standard size equal to the maximum, which would otherwise be listed twice here.
  if (AllHaveEdid) {
    Status = AppendMode(ModeList, Max.HActive, Max.VActive);
  }
  for (UINT32 Index = 0; Index < StandardCount && !EFI_ERROR(Status); Index++) {
    const STANDARD_MODE& Mode = mStandardModes[Index];
    if (Mode.HActive <= Max.HActive && Mode.VActive <= Max.VActive &&
        !(Mode.HActive == Max.HActive && Mode.VActive == Max.VActive)) {
      Status = AppendMode(ModeList, Mode.HActive, Mode.VActive);
    }
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VBT_BLOCK_PTR_TABLE* Vbt = GetVbtBlockPtrTable();
  return AppendVbtModes(ModeList, Vbt != NULL ? Vbt->pBlock20Modes : NULL, DisplayVector, Max);
}

}  // namespace

// Besides filling SupportedModes and NumberOfModes, this writes the native timing into each
// display that has an EDID. When the table already exists it returns early and does neither. The
// VBT must be available first.
EFI_STATUS BuildSupportedModesTable(GFX_CHILD_INFO* GfxChildInfo) {
  if (GfxChildInfo == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (GetVbtBlockPtrTable() == NULL) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[VBT Block pointer must be present at this time.]\n", __func__));
    return EFI_DEVICE_ERROR;
  }
  // A table built before stays, with its count.
  if (GfxChildInfo->SupportedModes != NULL) {
    return EFI_SUCCESS;
  }
  GfxChildInfo->NumberOfModes = 0;

  UINT8 DisplayVector = 0;
  UINT32 DisplaysWithEdid = 0;
  BOOLEAN AllHaveEdid = TRUE;
  // Starts at the largest value so that the first display's size always replaces it. Displays of
  // 1920x1080 and 1600x1200 give 1600x1080, a size that neither of them has to list itself.
  MODE_SIZE Max = {0xFFFFFFFF, 0xFFFFFFFF};
  for (UINT32 Slot = 0; Slot < 2; Slot++) {
    DISPLAY_DEVICE* DisplayDevice = GfxChildInfo->DisplayDevice[Slot];
    if (DisplayDevice == NULL) {
      continue;
    }
    DisplayVector |= GetDisplaySlotBit(DisplayDevice);
    if (DisplayDevice->Edid == NULL) {
      AllHaveEdid = FALSE;
      continue;
    }
    // Both with an EDID: per dimension the smaller of the two.
    const MODE_SIZE Size = NativeSizeOf(DisplayDevice, Slot + 1);
    Max.HActive = Size.HActive < Max.HActive ? Size.HActive : Max.HActive;
    Max.VActive = Size.VActive < Max.VActive ? Size.VActive : Max.VActive;
    DisplaysWithEdid++;
  }
  // A display whose native size came back as 0x0 pulls the minimum to zero, so one unusable
  // display makes the whole child unsupported.
  if (Max.HActive == 0 || Max.VActive == 0) {
    DEBUG((DEBUG_EXCEPTION,
           "[EXCEPTION]:[%a()]:[Bad displays are connected. Please change them and reboot the system]\n", __func__));
    return EFI_UNSUPPORTED;
  }

  // Without any EDID display the maximum is unbounded and only the smaller
  // standard sizes are offered.
  const UINT32 StandardCount = DisplaysWithEdid == 0 ? STANDARD_MODE_COUNT_WITHOUT_EDID : STANDARD_MODE_COUNT;
  LIST_ENTRY ModeList;
  InitializeListHead(&ModeList);
  // AllHaveEdid also stays TRUE for a child with no display in either slot. The count test then
  // keeps the unbounded 0xFFFFFFFF maximum from being added as a mode.
  EFI_STATUS Status = CollectModes(&ModeList, GfxChildInfo, Max, (BOOLEAN)(AllHaveEdid && DisplaysWithEdid > 0),
                                   StandardCount, DisplayVector);
  if (EFI_ERROR(Status)) {
    FreeModeList(&ModeList);
    return Status;
  }
  return BuildFinalSupportedModesTable(GfxChildInfo, &ModeList);
}

// Copies the list into one array owned by GfxChildInfo. The nodes are freed both on success and
// when the allocation fails, so the caller must not free them again; only the invalid-parameter
// return leaves them alone.
EFI_STATUS BuildFinalSupportedModesTable(GFX_CHILD_INFO* GfxChildInfo, LIST_ENTRY* ModeList) {
  if (GfxChildInfo == NULL || ModeList == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Count = ListLength(ModeList);
  SUPPORTED_MODE* Table = (SUPPORTED_MODE*)AllocateZeroPool(Count * sizeof(SUPPORTED_MODE));
  if (Table == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AllocateZeroPool() for SupportedModesTable failed]\n", __func__));
    FreeModeList(ModeList);
    return EFI_DEVICE_ERROR;
  }
  UINTN Index = 0;
  for (LIST_ENTRY* Node = GetFirstNode(ModeList); !IsNull(ModeList, Node); Node = GetNextNode(ModeList, Node)) {
    const MODE_LIST_NODE* Mode = MODE_LIST_NODE_FROM_LINK(Node);
    if (Mode != NULL) {
      Table[Index++] = {Mode->HActive, Mode->VActive, Mode->BitsPerPixel};
    }
  }
  FreeModeList(ModeList);
  GfxChildInfo->SupportedModes = Table;
  // Index counts the entries really written, so a node whose signature did not match is not
  // included in the number of modes.
  GfxChildInfo->NumberOfModes = (UINT32)Index;
  return EFI_SUCCESS;
}

// Rounds the line up to a multiple of 64 bytes and returns it in pixels, 16 of which fill 64 bytes
// at four bytes each. A width of 1366 takes 5464 bytes, rounded up to 86 * 64 = 5504, so the
// result is 1376; 800 pixels fill 3200 bytes exactly and stay 800.
UINT32 PixelsPerScanLineOf(UINT32 HActive) { return (HActive * MODE_BYTES_PER_PIXEL + 63) / 64 * 16; }

// Counts padded lines, not just visible pixels. Widening the first factor makes the whole product
// 64 bits wide.
UINT64 FrameBufferSizeOf(UINT32 HActive, UINT32 VActive) {
  return (UINT64)PixelsPerScanLineOf(HActive) * VActive * MODE_BYTES_PER_PIXEL;
}

// DsmSize is taken in MiB: a value of 64 gives 67108864 bytes. The widening comes before the shift
// so that high bits are kept.
UINT64 GetMaxFrameBufferSizeInBytes(VOID) {
  const UINT64 Bytes = (UINT64)DsmSize << 20;
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Frame Buffer Size in Bytes: %ld]\n", __func__, Bytes));
  return Bytes;
}

// Displays with an EDID keep the native timing chosen when the mode table was built; the others
// take the timing of the mode being set.
VOID SetTimingConfigForEdidLessDisplay(GFX_CHILD_INFO* GfxChildInfo, const MODE_SET_CONFIG* ModeSetConfig) {
  if (GfxChildInfo == NULL || ModeSetConfig == NULL) {
    return;
  }
  for (DISPLAY_DEVICE* DisplayDevice : GfxChildInfo->DisplayDevice) {
    if (DisplayDevice == NULL || DisplayDevice->Edid != NULL) {
      continue;
    }
    const UINT8* Dtd = NULL;
    if (EFI_ERROR(GetDtdFromModesTable(ModeSetConfig->HActive, ModeSetConfig->VActive, MODE_REFRESH_RATE, &Dtd))) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Setmode config passed is not in the internal mode table list.]\n",
             __func__));
      // The display keeps the timing it had. This can happen with a size from the VBT, which need
      // not have a row in mModesTable.
      continue;
    }
    DecodeDtdToTiming(Dtd, DisplayDevice);
  }
}

namespace {

// The shared record with its initial values: no mode set yet, the frame
// buffer at the aperture base.
EFI_STATUS AllocateGopModeRecord(VOID) {
  if (mGopModeRecord != NULL) {
    return EFI_SUCCESS;
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* Record =
      (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE*)AllocateZeroPool(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE));
  if (Record == NULL) {
    DEBUG(
        (DEBUG_ERROR, "[ERROR]:[%a()]:[AllocateZeroPool() for EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE failed]\n", "SetMode"));
    return EFI_DEVICE_ERROR;
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info =
      (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*)AllocateZeroPool(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  if (Info == NULL) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[AllocateZeroPool() for EFI_GRAPHICS_OUTPUT_MODE_INFORMATION failed]\n",
           "SetMode"));
    FreePool(Record);
    return EFI_DEVICE_ERROR;
  }
  Info->Version = 0;
  Info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  Record->Mode = MODE_NUMBER_NONE;
  Record->Info = Info;
  Record->SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  Record->FrameBufferBase = GfxFrameBufferBase;
  // The global is set only once both allocations have succeeded, so a non-NULL record always comes
  // with its Info, which SetMode uses without a check.
  mGopModeRecord = Record;
  return EFI_SUCCESS;
}

// A mode fits when the stolen memory holds its frame buffer.
BOOLEAN FrameBufferFits(UINT32 HActive, UINT32 VActive, const CHAR8* Caller) {
  // A frame buffer of exactly the available size still fits.
  if (FrameBufferSizeOf(HActive, VActive) > GetMaxFrameBufferSizeInBytes()) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Mode resolution greater than maximum supported framebuffersize]\n",
           Caller));
    return FALSE;
  }
  return TRUE;
}

BOOLEAN IsModeInTable(const GFX_CHILD_INFO* GfxChildInfo, UINT32 ModeNumber) {
  return (BOOLEAN)(GfxChildInfo->SupportedModes != NULL && ModeNumber < GfxChildInfo->NumberOfModes);
}

}  // namespace

EFI_STATUS SetMode(GFX_CHILD_INFO* GfxChildInfo, EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE** Mode, UINT32 ModeNumber) {
  if (GfxChildInfo == NULL || Mode == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  // This value is a request and not a table index, so it is handled before the range check. The
  // record is neither allocated nor changed on this path, so *Mode becomes NULL if no record has
  // been allocated yet.
  if (ModeNumber == MODE_NUMBER_DISPLAYS_OFF) {
    EFI_STATUS Status = GalSetMode(GfxChildInfo, NULL);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GalSetMode() has failed.]\n", __func__));
      return Status;
    }
    *Mode = mGopModeRecord;
    return Status;
  }
  if (!IsModeInTable(GfxChildInfo, ModeNumber)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Mode %d is not in the mode table of the child.]\n", __func__, ModeNumber));
    return EFI_UNSUPPORTED;
  }
  const SUPPORTED_MODE& Entry = GfxChildInfo->SupportedModes[ModeNumber];
  const MODE_SET_CONFIG Config = {Entry.HActive, Entry.VActive, MODE_REFRESH_RATE, MODE_BYTES_PER_PIXEL};

  EFI_STATUS Status = AllocateGopModeRecord();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A mode whose frame buffer does not fit is not set: the record keeps the
  // mode in effect.
  if (!FrameBufferFits(Config.HActive, Config.VActive, __func__)) {
    return EFI_UNSUPPORTED;
  }
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info = mGopModeRecord->Info;
  Info->HorizontalResolution = Config.HActive;
  Info->VerticalResolution = Config.VActive;
  Info->PixelsPerScanLine = PixelsPerScanLineOf(Config.HActive);
  mGopModeRecord->FrameBufferSize = (UINTN)FrameBufferSizeOf(Config.HActive, Config.VActive);
  mGopModeRecord->MaxMode = GfxChildInfo->NumberOfModes;
  mGopModeRecord->Mode = ModeNumber;

  // Runs before GalSetMode so that displays without an EDID already hold the timing of the new
  // mode when the engine is programmed.
  SetTimingConfigForEdidLessDisplay(GfxChildInfo, &Config);
  Status = GalSetMode(GfxChildInfo, &Config);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GalSetMode() has failed.]\n", __func__));
    return Status;
  }
  *Mode = mGopModeRecord;
  return EFI_SUCCESS;
}

// Writes only the resolution and the line length; the caller has to set the other fields of Info.
// A mode too large for the stolen memory stays in the table and in the mode count, but is reported
// as EFI_UNSUPPORTED here, just as SetMode refuses it.
EFI_STATUS QueryMode(GFX_CHILD_INFO* GfxChildInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info, UINT32 ModeNumber) {
  if (GfxChildInfo == NULL || Info == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (!IsModeInTable(GfxChildInfo, ModeNumber)) {
    return EFI_UNSUPPORTED;
  }
  const SUPPORTED_MODE& Entry = GfxChildInfo->SupportedModes[ModeNumber];
  if (!FrameBufferFits(Entry.HActive, Entry.VActive, __func__)) {
    return EFI_UNSUPPORTED;
  }
  Info->HorizontalResolution = Entry.HActive;
  Info->VerticalResolution = Entry.VActive;
  Info->PixelsPerScanLine = PixelsPerScanLineOf(Entry.HActive);
  return EFI_SUCCESS;
}

VOID FreeGopModeRecord(VOID) {
  if (mGopModeRecord == NULL) {
    return;
  }
  // Info is reachable only through the record, so it is freed first. Resetting the pointer
  // afterwards makes a second call harmless and lets a later SetMode allocate a new record.
  if (mGopModeRecord->Info != NULL) {
    FreePool(mGopModeRecord->Info);
  }
  FreePool(mGopModeRecord);
  mGopModeRecord = NULL;
}
