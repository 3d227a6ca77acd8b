// The VBT manager: obtains the platform's VBT, checks it and publishes the
// pointers to the blocks the driver uses.
//
// The VBT belongs to the platform and is only referenced: never copied,
// written or freed. Every read of VBT data goes through the table below and
// the block readers of this header, which never read outside the VBT the
// policy handed over (the smaller of the header's size and the policy's size)
// nor outside the block's own frame. A field that does not lie wholly inside
// both reads as absent (0).
#pragma once

#include "driver/VbtBlocks.h"
#include "uefi/UefiBaseType.h"

struct VBT_BLOCK_PTR_TABLE {
  const VBT_HEADER* pVbtHeader;
  const BDB_HEADER* pBdbHeader;
  const UINT8* pBlock1Features;
  const UINT8* pBlock253Configs;
  const UINT8* pBlock2ChildDevices;
  const UINT8* pBlock20Modes;
  const UINT8* pBlock27Edp;
  const UINT8* pBlock28EfpTimings;
  const UINT8* pBlock40LfpOptions;
  const UINT8* pBlock42LfpData;
  const UINT8* pBlock43Backlight;
  const UINT8* pBlock51BootMode;
  const UINT8* pBlock52MipiConfig;
  const UINT8* pBlock53MipiSeq;
};

extern VBT_BLOCK_PTR_TABLE mVbtBlockPtrTable;
// Address of the VBT in use; 0 when none is held.
extern UINT64 mVbtAddress;
// Bytes of the VBT the driver may read: the smaller of the header's size and
// the policy's size.
extern UINT32 mVbtUsableSize;

// Obtains the VBT from the platform policy, checks it and builds the block
// table (first Start). A VBT without the "$VBT" signature sum, or too small
// to hold its headers, fails with EFI_NOT_FOUND and leaves no VBT held.
EFI_STATUS InitializeVbtManager(VOID);

// The checks and the block walk on a VBT already in memory; used by
// InitializeVbtManager and by tools that inspect a VBT the way the driver does.
EFI_STATUS InitializeVbtFromAddress(UINT64 VbtAddress, UINT32 VbtSize);

// The block walk over the held VBT.
VOID InitializeVbtBlockPtrTable(VOID);

// Forgets the VBT (Stop without children), so that the next Start obtains it
// again.
VOID ResetVbtManager(VOID);

// The table, or NULL while no VBT is held.
VBT_BLOCK_PTR_TABLE* GetVbtBlockPtrTable(VOID);

// BDB version of the held VBT (0 when none).
UINT16 GetBdbVersion(VOID);
// Panel index: block 40 offset 3 (0 when the block is absent).
UINT8 GetVbtPanelIndex(VOID);

// DDI type of a VBT port number; an unknown number logs and gives DDI A.
UINT32 GetDdiType(UINT8 VbtPortNumber);

// One block as the walk sees it.
struct VBT_BLOCK_INFO {
  UINT32 Offset;  // from the VBT address
  UINT8 BlockId;
  UINT64 DeclaredLength;  // frame included, as the block's size field says
  UINT32 Length;          // the part of it inside the VBT
  UINT32 NextOffset;      // where the walk goes on
};
// Describes the block at Offset of the held VBT. FALSE when Offset is at or
// past the end or the 3-byte frame does not fit before the end.
BOOLEAN VbtGetBlockInfo(UINT32 Offset, VBT_BLOCK_INFO* Info);

// Bytes of a block (frame included) that lie inside the held VBT and inside
// the block's own frame; 0 for NULL or a pointer outside the VBT.
UINT32 GetVbtBlockLength(const UINT8* Block);
// TRUE when Width bytes at Offset of Block lie wholly inside the block.
BOOLEAN VbtBlockHasField(const UINT8* Block, UINT32 Offset, UINT32 Width);
// Little-endian field reads; a field not wholly inside the block reads as 0.
UINT8 VbtBlockRead8(const UINT8* Block, UINT32 Offset);
UINT16 VbtBlockRead16(const UINT8* Block, UINT32 Offset);
UINT32 VbtBlockRead32(const UINT8* Block, UINT32 Offset);
UINT64 VbtBlockRead64(const UINT8* Block, UINT32 Offset);
// Copies Length bytes when they lie wholly inside the block and returns TRUE;
// otherwise leaves Destination untouched and returns FALSE.
BOOLEAN VbtBlockCopy(VOID* Destination, const UINT8* Block, UINT32 Offset, UINT32 Length);
// Bit Bit of a field read as Width bytes; a bit beyond the field reads 0.
BOOLEAN VbtBlockBit(const UINT8* Block, UINT32 Offset, UINT32 Width, UINT32 Bit);
// Count bits (at most 8) from FirstBit of a field read as Width bytes; bits
// beyond the field read 0. Per-panel bit fields use this so that a panel
// index too large for the field reads as 0 instead of shifting out of range.
UINT8 VbtBlockBits(const UINT8* Block, UINT32 Offset, UINT32 Width, UINT32 FirstBit, UINT32 Count);
