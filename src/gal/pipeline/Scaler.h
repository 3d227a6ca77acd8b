// The first scaler of each pipe (the panel fitter): it stretches the pipe's
// source image to a window of the transcoder's active area. Every operation
// acts on CurrentPipe and writes nothing when it names no pipe.
#pragma once

#include "display/DisplayTiming.h"
#include "uefi/UefiBaseType.h"

// Scaler 1 of pipe A; pipes B and C follow at +0x800 each.
#define PIPE_SCALER_WINDOW_POSITION_REG(Pipe) (0x68170U + 0x800U * (Pipe))
#define PIPE_SCALER_WINDOW_SIZE_REG(Pipe) (0x68174U + 0x800U * (Pipe))
#define PIPE_SCALER_CONTROL_REG(Pipe) (0x68180U + 0x800U * (Pipe))

#define PIPE_SCALER_ENABLE_BIT 0x80000000U

// Window at position 0, 0.
VOID PipeScalarSetWindowPosition(VOID);
// Window position, control and size back to 0.
VOID PipeScalarDisable(VOID);
// Enables the scaler with its mode and filter fields cleared and sizes the
// window to the timing's whole active area (the vertical size doubled for an
// interlaced timing). Callers place the window at 0, 0 first.
VOID PipeScalarEnable(const DISPLAY_TIMING* Timing);
