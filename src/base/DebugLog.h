// The driver's debug log: level tags, the enabled mask, and DEBUG().
//
// Every line starts with its level tag and the name of the function that logs
// it, e.g. DEBUG((DEBUG_INFO, "[INFO]:[%a()]:[Simulation mode is enabled.]\n", __func__)).
#pragma once

#include <stdarg.h>

#include "uefi/UefiBaseType.h"

#define DEBUG_WARN 0x00000002U
#define DEBUG_INFO 0x00000040U
#define DEBUG_ERROR 0x80000000U
// EXCEPTION lines share the error level: a condition a correct VBT or caller
// never produces.
#define DEBUG_EXCEPTION DEBUG_ERROR

// Levels whose lines reach the debug channel; others are dropped.
#define DEBUG_ENABLED_MASK 0x80000042U

// Longest line the driver emits; longer output is cut at this size.
#define DEBUG_MAX_LINE 512

// Formats and emits one log line if ErrorLevel is inside the enabled mask.
VOID DebugPrint(UINTN ErrorLevel, const CHAR8* Format, ...);
VOID DebugVPrint(UINTN ErrorLevel, const CHAR8* Format, va_list Marker);

#define DEBUG(Expression) DebugPrint Expression
