// Engine initialisation: identification of the graphics device and the PCH,
// the apertures, stolen memory, and either the cold power-up of the display
// engine core or the adoption of what an earlier boot stage left running.
#pragma once

#include "uefi/UefiBaseType.h"

// Registers used at start-up.
#define DISPLAY_SCRATCH_PAD_REG 0x4F060U
#define DISPLAY_SCRATCH_PAD_PIPES_MASK 0x00FFFFFFU
#define TRANS_CONF_C_REG 0x72008U
#define TRANS_CONF_ENABLE_BIT 0x80000000U
#define GFX_CONTROL_WORD_REG 0x108040U
#define BDSM_REG 0x1080C0U
#define GTT_BASE_OFFSET 0x800000U
#define PCH_RESET_HANDSHAKE_REG 0x46408U
#define COMBO_PHY_A_MISC_REG 0x64C00U
#define COMBO_PHY_B_MISC_REG 0x64C04U
#define COMBO_PHY_A_BASE 0x162000U
#define COMBO_PHY_B_BASE 0x6C000U
#define COMBO_PHY_CL_DW5 0x014U
#define COMBO_PHY_COMP_DW0 0x100U
#define COMBO_PHY_COMP_DW1 0x104U
#define COMBO_PHY_COMP_DW3 0x10CU
#define COMBO_PHY_COMP_DW9 0x124U
#define COMBO_PHY_COMP_DW10 0x128U
#define DBUF_CTL_S1_REG 0x45008U
#define DBUF_CTL_S2_REG 0x44FE8U
#define DBUF_POWER_REQUEST_BIT 0x80000000U
#define DEBUF_POWER_STATE_BIT 0x40000000U
#define MBUS_ABOX_CTL_REG 0x45038U
#define PCH_FUSE_STRAP_REG 0xC2014U
#define PCH_FUSE_STRAP_RAWCLK_24MHZ_BIT 0x100U
#define PCH_RAWCLK_FREQ_REG 0xC6204U

// Which way the last InitializeGal went; kept for the engine state report.
enum GAL_INIT_PATH : UINT32 {
  GalInitPathNone = 0,
  GalInitPathCold = 1,
  GalInitPathInherited = 2,
};
extern UINT32 mGalInitPath;

// One-time start-up of the engine library, called from Start before the
// displays are enumerated.
EFI_STATUS InitializeGal(VOID);

EFI_STATUS InitializeGpuObject(VOID);
EFI_STATUS InitializePchObject(VOID);
VOID InitializeGfxFrameBufferBase(VOID);
EFI_STATUS InitializeDsmSizeVariable(VOID);
VOID InitializeVideoMemory(VOID);
EFI_STATUS InitializeDisplay(VOID);
VOID InitializeComboPhys(VOID);
EFI_STATUS EnableDisplayBuffers(VOID);

// Stolen-memory size in MB for a graphics control word size code (code 0
// means 0 MB). FALSE, with SizeMb untouched, when the code is not recognised.
BOOLEAN DsmSizeFromCode(UINT32 Code, UINT32* SizeMb);
