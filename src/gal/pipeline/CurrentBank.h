// The register bank that the pipe, scaler, plane, watermark and transcoder
// operations act on. The mode set copies it from the display's GFX_RESOURCES
// before the first operation of an enable or disable sequence; some encoder
// paths set the pipe as well. Every operation checks the value it uses and
// writes nothing for one outside its range.
#pragma once

#include "uefi/UefiBaseType.h"

#define PIPE_A 0U
#define PIPE_B 1U
#define PIPE_C 2U
#define PIPE_COUNT 3U

#define PLANE_1A 0U
#define PLANE_1B 1U
#define PLANE_1C 2U
#define PLANE_COUNT 3U

#define TRANSCODER_A 0U
#define TRANSCODER_B 1U
#define TRANSCODER_C 2U
#define TranscoderEdp 3U
#define TRANSCODER_COUNT 4U

extern UINT32 CurrentPipe;
extern UINT32 CurrentPlane;
extern UINT32 CurrentTranscoder;
