// The first universal plane of each pipe (plane 1A on pipe A, 1B on B, 1C on
// C): stride, pixel format, rotation, size, display-buffer share, watermark,
// enable and disable. Plane registers are double buffered: what is written
// reaches the screen at the vertical blank after the surface address is
// written, so every sequence that changes the plane ends with that write.
// Every operation acts on CurrentPlane (the vertical-blank waits on
// CurrentPipe) and writes nothing when it names no plane.
#pragma once

#include "display/DisplayDevice.h"
#include "display/DisplayTiming.h"
#include "uefi/UefiBaseType.h"

// Per-plane registers; planes 1B and 1C follow plane 1A at +0x1000 each.
#define PLANE_CTL_REG(Plane) (0x70180U + 0x1000U * (Plane))
#define PLANE_OFFSET_REG(Plane) (0x70184U + 0x1000U * (Plane))
#define PLANE_STRIDE_REG(Plane) (0x70188U + 0x1000U * (Plane))
#define PLANE_SIZE_REG(Plane) (0x70190U + 0x1000U * (Plane))
#define PLANE_SURFACE_REG(Plane) (0x7019CU + 0x1000U * (Plane))
#define PLANE_COLOR_CTL_REG(Plane) (0x701CCU + 0x1000U * (Plane))
#define PLANE_WM0_REG(Plane) (0x70240U + 0x1000U * (Plane))
#define PLANE_BUF_CFG_REG(Plane) (0x7027CU + 0x1000U * (Plane))

// Plane control: enable bit 31, pixel format in bits 27:24 (bit 23 cleared
// with it), rotation in bits 1:0.
#define PLANE_CTL_ENABLE_BIT 0x80000000U
#define PLANE_CTL_FORMAT_KEEP_MASK 0xF07FFFFFU
#define PLANE_CTL_FORMAT_XRGB_8888 0x04000000U
#define PLANE_CTL_ROTATION_KEEP_MASK 0xFFFFFFFCU
#define PLANE_CTL_ROTATION_180 0x2U
#define PLANE_COLOR_CTL_GAMMA_DISABLE_BIT 0x2000U
// Watermark level 0: enable bit 31, lines from bit 14, blocks from bit 0.
#define PLANE_WM_ENABLE_BIT 0x80000000U
#define PLANE_WM_LINES_SHIFT 14U
// Display-buffer configuration: end block in bits 26:16, start in 10:0.
#define PLANE_BUF_CFG_KEEP_MASK 0xF800F800U

// The legacy VGA display: sequencer index and data ports, the clocking-mode
// register with its screen-off bit, and the engine's VGA control.
#define VGA_SEQUENCER_INDEX_PORT 0x3C4U
#define VGA_SEQUENCER_DATA_PORT 0x3C5U
#define VGA_SEQUENCER_CLOCKING_MODE 0x01U
#define VGA_SEQUENCER_SCREEN_OFF_BIT 0x20U
#define VGA_CONTROL_REG 0x41000U
#define VGA_DISPLAY_DISABLE_BIT 0x80000000U

// Stride for the mode's row (64-byte units), plane offset 0, then the update
// is armed. One step of the mode set's plane set-up, with the next two.
VOID PlaneSetDisplayMemStride(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* Mode);
// 32 bits per pixel, 8 bits per colour.
VOID PlaneSetPixelFormat(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* Mode);
// 180 degree rotation, for a built-in panel whose VBT asks for it.
VOID PlaneEnable180DegRotation(DISPLAY_DEVICE* DisplayDevice, const MODE_SET_CONFIG* Mode);
// Plane size: (Height - 1) << 16 | (Width - 1), height in the high half.
VOID PlaneProgramSourceImageSize(UINT32 Width, UINT32 Height);
// The plane's fixed share of the display buffer: 1A blocks 0-681, 1B
// 682-1363, 1C 1364-2047.
VOID PlaneProgramDisplayBuffers(VOID);
// Watermark, gamma off, plane on; arms the update and waits for it.
VOID PlaneEnable(VOID);
// Plane off, armed and waited for; then the legacy VGA display off and the
// watermark disabled.
VOID PlaneDisable(VOID);
// Writes the surface address back unchanged: latches the plane's other
// registers at the next vertical blank.
VOID PlaneWriteDisplaySurfaceBaseAddressReg(VOID);
