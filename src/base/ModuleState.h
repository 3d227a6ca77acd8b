// Placement of the driver's mutable module state.
//
// Firmware gives every loaded image fresh .data and .bss. The host build runs
// many image loads in one process, so every mutable global of the driver is
// placed in one section that the host loader restores to its load-time
// content before each entry-point call. A build check rejects any mutable
// global outside that section, so none can carry state from one load into
// the next. In the firmware image the attribute is empty: the image's own
// data sections are fresh at every load.
#pragma once

#if defined(TAVIX_HOST_IMAGE_STATE)
#define MODULE_STATE __attribute__((section("tavix_state"), used))
#else
#define MODULE_STATE
#endif
