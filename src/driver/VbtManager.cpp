/*
 * Turns the VBT supplied by the platform policy into a table of block pointers and serves
 * bounds-checked field reads on those blocks. InitializeVbtManager gets address and size,
 * InitializeVbtFromAddress checks them and records the usable range, and the block walk then fills
 * the table. Walk and field readers share one frame decoder, VbtGetBlockInfo, so they agree on
 * where a block ends. A non-zero mVbtAddress marks a VBT as held; address, usable size and table
 * describe the same VBT and have to change together.
 */
#include "driver/VbtManager.h"

#include "base/BaseLib.h"
#include "base/DebugLog.h"
#include "base/ModuleState.h"
#include "display/DisplayDevice.h"
#include "driver/PlatformPolicy.h"

MODULE_STATE constinit VBT_BLOCK_PTR_TABLE mVbtBlockPtrTable = {};
MODULE_STATE constinit UINT64 mVbtAddress = 0;
MODULE_STATE constinit UINT32 mVbtUsableSize = 0;

namespace {

// The checks of a VBT belong to the VBT manager's initialisation, whichever
// entry runs them.
constexpr const CHAR8 kInitializeVbtManager[] = "InitializeVbtManager";

// Meaningful only while mVbtAddress is non-zero, so callers test that first.
const UINT8* VbtStart() { return (const UINT8*)(UINTN)mVbtAddress; }

VOID ClearTable() { ZeroMem(&mVbtBlockPtrTable, sizeof(mVbtBlockPtrTable)); }

// Table entry of a block ID the driver uses, or NULL.
const UINT8** TableEntryFor(UINT8 BlockId) {
  // The result is the address of the table slot, not the block pointer in it, so the walk can
  // store through it. A new block needs a case here as well as a table member; otherwise the walk
  // steps over it.
  switch (BlockId) {
    case VbtBlockFeatures: return &mVbtBlockPtrTable.pBlock1Features;
    case VbtBlockChildDevices: return &mVbtBlockPtrTable.pBlock2ChildDevices;
    case VbtBlockModes: return &mVbtBlockPtrTable.pBlock20Modes;
    case VbtBlockEdp: return &mVbtBlockPtrTable.pBlock27Edp;
    case VbtBlockEfpTimings: return &mVbtBlockPtrTable.pBlock28EfpTimings;
    case VbtBlockLfpOptions: return &mVbtBlockPtrTable.pBlock40LfpOptions;
    case VbtBlockLfpData: return &mVbtBlockPtrTable.pBlock42LfpData;
    case VbtBlockBacklight: return &mVbtBlockPtrTable.pBlock43Backlight;
    case VbtBlockBootMode: return &mVbtBlockPtrTable.pBlock51BootMode;
    case VbtBlockMipiConfig: return &mVbtBlockPtrTable.pBlock52MipiConfig;
    case VbtBlockMipiSequence: return &mVbtBlockPtrTable.pBlock53MipiSeq;
    case VbtBlockDisplayConfigs: return &mVbtBlockPtrTable.pBlock253Configs;
    default: return NULL;
  }
}

}  // namespace

BOOLEAN VbtGetBlockInfo(UINT32 Offset, VBT_BLOCK_INFO* Info) {
  if (mVbtAddress == 0 || Info == NULL) {
    return FALSE;
  }
  const UINT32 End = mVbtUsableSize;
  // Testing Offset against End first keeps the unsigned subtraction from wrapping.
  if (Offset >= End || End - Offset < sizeof(VBT_BLOCK_HEADER)) {
    return FALSE;
  }
  const UINT8* Block = VbtStart() + Offset;
  const UINT32 Available = End - Offset;
  Info->Offset = Offset;
  Info->BlockId = Block[0];
  // The size field leaves out the 3-byte frame, so a size of 0 still gives a length of 3. The sum
  // is kept in 64 bits because a long block 53 can declare 0xFFFFFFFF + 8 bytes, which would wrap
  // to 7 in 32 bits.
  Info->DeclaredLength = sizeof(VBT_BLOCK_HEADER) + (UINT64)ReadLe16(Block + 1);
  // From version 3 on, the sequence block outgrew its 16-bit size: the real
  // size is the u32 after the version byte, counted from offset 8.
  if (Info->BlockId == VbtBlockMipiSequence && Available > VBT_B53_VERSION &&
      Block[VBT_B53_VERSION] >= VBT_BLOCK53_LONG_SIZE_VERSION) {
    if (Available >= sizeof(VBT_BLOCK53_HEADER)) {
      Info->DeclaredLength =
          sizeof(VBT_BLOCK53_HEADER) + (UINT64)ReadLe32(Block + offsetof(VBT_BLOCK53_HEADER, SequenceSize));
    } else {
      // The long size itself is cut off: the block can only reach the end.
      Info->DeclaredLength = (UINT64)Available + 1;
    }
  }
  // With End 256 and Offset 70, 186 bytes are available. A declared length of 50 gives Length 50
  // and NextOffset 120; a declared length of 200 gives Length 186 and NextOffset 256, which ends
  // the walk.
  Info->Length = Info->DeclaredLength < Available ? (UINT32)Info->DeclaredLength : Available;
  Info->NextOffset = Info->DeclaredLength < Available ? Offset + (UINT32)Info->DeclaredLength : End;
  return TRUE;
}

VOID InitializeVbtBlockPtrTable(VOID) {
  // Every entry starts NULL: a block missing from this VBT must not keep a
  // pointer into a VBT of an earlier Start.
  ClearTable();
  if (mVbtAddress == 0) {
    return;
  }
  mVbtBlockPtrTable.pVbtHeader = (const VBT_HEADER*)VbtStart();
  mVbtBlockPtrTable.pBdbHeader = (const BDB_HEADER*)(VbtStart() + VBT_BDB_HEADER_OFFSET);

  UINT32 Cur = VBT_FIRST_BLOCK_OFFSET;
  while (Cur < mVbtUsableSize) {
    VBT_BLOCK_INFO Info;
    // Fails here when only one or two bytes remain before the end. The entries found so far stay
    // valid.
    if (!VbtGetBlockInfo(Cur, &Info)) {
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[VBT block frame at offset 0x%x is cut off by the end of the VBT]\n",
             __func__, Cur));
      break;
    }
    const UINT8* Block = VbtStart() + Cur;
    const UINT8** Entry = TableEntryFor(Info.BlockId);
    if (Entry != NULL) {
      // A later block with the same ID replaces an earlier one.
      *Entry = Block;
    }
    if (Info.BlockId == VbtBlockMipiSequence) {
      DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[mVbtBlockPtrTable.pBlock53MipiSeq->Version = %d]\n", __func__,
             VbtBlockRead8(Block, VBT_B53_VERSION)));
    }
    if (Info.DeclaredLength > Info.Length) {
      DEBUG((DEBUG_EXCEPTION,
             "[EXCEPTION]:[%a()]:[VBT block %d at offset 0x%x runs past the end of the VBT; only %d Bytes are used]\n",
             __func__, Info.BlockId, Cur, Info.Length));
    }
    // NextOffset is at least 3 bytes further on or equal to the end, so the loop terminates
    // whatever the size fields say.
    Cur = Info.NextOffset;
  }
}

EFI_STATUS InitializeVbtFromAddress(UINT64 VbtAddress, UINT32 VbtSize) {
  // Dropping the old state before any check means that every failure return leaves no VBT held.
  ClearTable();
  mVbtAddress = 0;
  mVbtUsableSize = 0;

  const UINT8* Vbt = (const UINT8*)(UINTN)VbtAddress;
  // The size test comes before the sum so that the four signature bytes are read only if they
  // exist. "$VBT" adds up to 36 + 86 + 66 + 84 = 272.
  if (Vbt == NULL || VbtSize < sizeof(VBT_HEADER::Signature) ||
      (UINT32)Vbt[0] + Vbt[1] + Vbt[2] + Vbt[3] != VBT_SIGNATURE_SUM) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[$VBT Not Found.]\n", kInitializeVbtManager));
    return EFI_NOT_FOUND;
  }
  // The block walk and every reader stay inside both sizes; a VBT that cannot
  // even hold its two headers has nothing the driver could use.
  UINT32 Usable = VbtSize;
  // The header's size field ends at byte 26, so it is read only if the policy's size reaches that
  // far. It can shrink the range but not extend it: 8192 from the policy and 6000 in the header
  // give 6000.
  if (Usable >= offsetof(VBT_HEADER, VbtSize) + sizeof(UINT16)) {
    UINT32 HeaderSize = ReadLe16(Vbt + offsetof(VBT_HEADER, VbtSize));
    if (HeaderSize < Usable) {
      Usable = HeaderSize;
    }
  }
  // The headers take 48 + 22 = 70 bytes. Exactly 70 is accepted and gives a table with the two
  // header pointers and no blocks.
  if (Usable < VBT_FIRST_BLOCK_OFFSET) {
    DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[VBT of %d Bytes cannot hold its headers.]\n", kInitializeVbtManager,
           Usable));
    return EFI_NOT_FOUND;
  }
  // Address and size must be set before the walk, which reads both.
  mVbtAddress = VbtAddress;
  mVbtUsableSize = Usable;
  InitializeVbtBlockPtrTable();
  return EFI_SUCCESS;
}

EFI_STATUS InitializeVbtManager(VOID) {
  if (mVbtAddress != 0) {
    // Stop clears the address; a Start that failed after this step did not.
    // Obtain the VBT afresh either way.
    ResetVbtManager();
  }
  // GetVbtStartAddress: ask the platform where its VBT is (not ready while
  // no policy was located).
  EFI_PHYSICAL_ADDRESS VbtAddress = 0;
  UINT32 VbtSize = 0;
  // On failure no VBT is held, even if one was before, because the reset above has already run.
  EFI_STATUS Status = mGopPolicy == NULL ? EFI_NOT_READY : mGopPolicy->GetVbtData(&VbtAddress, &VbtSize);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[Unable to get VBT data and Status is %r]\n", __func__, Status));
    DEBUG((DEBUG_ERROR, "[ERROR]:[%a()]:[GetVbtStartAddress() failed]\n", __func__));
    return Status;
  }
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[VbtAddress = 0x%08lX]\n", __func__, (UINT64)VbtAddress));
  DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[VbtSize = %d Bytes]\n", __func__, VbtSize));

  return InitializeVbtFromAddress(VbtAddress, VbtSize);
}

VOID ResetVbtManager(VOID) {
  mVbtAddress = 0;
  mVbtUsableSize = 0;
  ClearTable();
}

VBT_BLOCK_PTR_TABLE* GetVbtBlockPtrTable(VOID) {
  if (mVbtAddress == 0) {
    return NULL;
  }
  return &mVbtBlockPtrTable;
}

// Needs no range check: a held VBT has at least 70 bytes, and the version occupies bytes 64 and
// 65.
UINT16 GetBdbVersion(VOID) {
  if (mVbtAddress == 0) {
    return 0;
  }
  return ReadLe16(VbtStart() + VBT_BDB_HEADER_OFFSET + offsetof(BDB_HEADER, BdbVersion));
}

UINT8 GetVbtPanelIndex(VOID) {
  if (mVbtAddress == 0) {
    return 0;
  }
  // An absent block 40 has a NULL entry, which the reader turns into 0. The byte is returned as
  // stored, not limited to VBT_PANEL_COUNT.
  return VbtBlockRead8(mVbtBlockPtrTable.pBlock40LfpOptions, VBT_B40_PANEL_INDEX);
}

UINT32 GetDdiType(UINT8 VbtPortNumber) {
  switch (VbtPortNumber) {
    case 10: return DdiTypeA;
    case 1:
    case 7: return DdiTypeB;
    case 2:
    case 8: return DdiTypeC;
    case 3:
    case 9: return DdiTypeD;
    case 11:
    case 12: return DdiTypeE;
    case 13:
    case 14: return DdiTypeF;
    case 21: return DdiTypeMipiA;
    case 23: return DdiTypeMipiC;
    default:
      DEBUG((DEBUG_EXCEPTION, "[EXCEPTION]:[%a()]:[Invalid VBT port number is provided as input.]\n", __func__));
      return DdiTypeA;
  }
}

// Block must point at a block's ID byte, since the frame is decoded again from there on each call;
// a pointer into the middle of a block would have its data taken for an ID and a size.
UINT32 GetVbtBlockLength(const UINT8* Block) {
  if (Block == NULL || mVbtAddress == 0) {
    return 0;
  }
  const UINT8* Start = VbtStart();
  if (Block < Start || (UINTN)(Block - Start) >= mVbtUsableSize) {
    return 0;
  }
  VBT_BLOCK_INFO Info;
  if (!VbtGetBlockInfo((UINT32)(Block - Start), &Info)) {
    return 0;
  }
  return Info.Length;
}

BOOLEAN VbtBlockHasField(const UINT8* Block, UINT32 Offset, UINT32 Width) {
  UINT64 Length = GetVbtBlockLength(Block);
  // Offset counts from the ID byte, so the frame is included: a block with size field 4 has length
  // 7, and a 2-byte field fits at offset 5 but not at 6. The 64-bit sum keeps a huge Offset from
  // wrapping into range.
  return (BOOLEAN)((UINT64)Offset + Width <= Length);
}

UINT8 VbtBlockRead8(const UINT8* Block, UINT32 Offset) {
  return VbtBlockHasField(Block, Offset, 1) ? Block[Offset] : (UINT8)0;
}

UINT16 VbtBlockRead16(const UINT8* Block, UINT32 Offset) {
  return VbtBlockHasField(Block, Offset, 2) ? ReadLe16(Block + Offset) : (UINT16)0;
}

UINT32 VbtBlockRead32(const UINT8* Block, UINT32 Offset) {
  return VbtBlockHasField(Block, Offset, 4) ? ReadLe32(Block + Offset) : 0U;
}

UINT64 VbtBlockRead64(const UINT8* Block, UINT32 Offset) {
  if (!VbtBlockHasField(Block, Offset, 8)) {
    return 0;
  }
  // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
  // undefined.
  return (UINT64)ReadLe32(Block + Offset) | ((UINT64)ReadLe32(Block + Offset + 4) << 32);
}

BOOLEAN VbtBlockCopy(VOID* Destination, const UINT8* Block, UINT32 Offset, UINT32 Length) {
  if (Destination == NULL || !VbtBlockHasField(Block, Offset, Length)) {
    return FALSE;
  }
  CopyMem(Destination, Block + Offset, Length);
  return TRUE;
}

namespace {

// A field of 1, 2, 4 or 8 bytes; any other width reads 0.
UINT64 VbtBlockReadField(const UINT8* Block, UINT32 Offset, UINT32 Width) {
  switch (Width) {
    case 1: return VbtBlockRead8(Block, Offset);
    case 2: return VbtBlockRead16(Block, Offset);
    case 4: return VbtBlockRead32(Block, Offset);
    case 8: return VbtBlockRead64(Block, Offset);
    default: return 0;
  }
}

}  // namespace

BOOLEAN VbtBlockBit(const UINT8* Block, UINT32 Offset, UINT32 Width, UINT32 Bit) {
  return (BOOLEAN)(VbtBlockBits(Block, Offset, Width, Bit, 1) != 0);
}

UINT8 VbtBlockBits(const UINT8* Block, UINT32 Offset, UINT32 Width, UINT32 FirstBit, UINT32 Count) {
  // Count is limited by the UINT8 result, and the FirstBit test keeps the shift inside the field.
  // With 4 bits per panel in an 8-byte field, panel 15 starts at bit 60 and is read, while panel
  // 16 would start at bit 64 and gives 0.
  if (Count == 0 || Count > 8 || FirstBit >= Width * 8) {
    return 0;
  }
  UINT64 Value = VbtBlockReadField(Block, Offset, Width) >> FirstBit;
  return (UINT8)(Value & ((1U << Count) - 1));
}
