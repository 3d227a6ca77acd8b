// The firmware's console as a graphics driver sees it: a driver that binds to
// a handle carrying the Graphics Output Protocol, opens it BY_DRIVER, draws
// its screen through it, and lets go when asked to stop (which the firmware
// does before the GOP is uninstalled). Connecting the GOP child again after
// the graphics driver replaced its children makes the console follow.
//
// Its screen is a boot menu of blocks: a title bar, rows of "text" with one
// row highlighted, and a footer whose length grows with every redraw, so a
// picture shows that the console drew on a display and how often.
#pragma once

#include <string>
#include <vector>

#include "sim/firmware/Firmware.h"
#include "uefi/Protocol/DriverBinding.h"
#include "uefi/Protocol/GraphicsOutput.h"

namespace sim {

class EmulatorConsole {
 public:
  // Installs the console's driver binding on a handle of its own. gopGuid is
  // the GUID the graphics driver publishes its GOP under.
  explicit EmulatorConsole(Firmware& firmware, const EFI_GUID& gopGuid = gEfiGraphicsOutputProtocolGuid);
  // Stops on its device and removes its binding.
  ~EmulatorConsole();
  EmulatorConsole(const EmulatorConsole&) = delete;
  EmulatorConsole& operator=(const EmulatorConsole&) = delete;

  EFI_HANDLE DriverHandle() const { return self_.binding.DriverBindingHandle; }
  // The handle it draws on and that handle's GOP; null while it has none.
  EFI_HANDLE Device() const { return self_.device; }
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() const { return self_.gop; }
  // TRUE when it holds the GOP of a handle that still carries that GOP.
  bool HasLiveGop() const;

  // Draws its screen again through its GOP; EFI_NOT_READY without one.
  EFI_STATUS Redraw();
  EFI_STATUS LastDrawStatus() const { return self_.lastDraw; }
  unsigned Draws() const { return self_.draws; }
  // "start <device>", "stop <device>", in order.
  const std::vector<std::string>& History() const { return self_.history; }

  // A console that will not let go (Stop fails with this status).
  void SetStopStatus(EFI_STATUS status) { self_.stopStatus = status; }

 private:
  struct Self {
    EFI_DRIVER_BINDING_PROTOCOL binding;  // first: This leads back here
    Firmware* firmware = nullptr;
    EFI_GUID gopGuid{};
    EFI_HANDLE device = nullptr;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
    EFI_STATUS lastDraw = EFI_NOT_READY;
    EFI_STATUS stopStatus = EFI_SUCCESS;
    unsigned draws = 0;
    std::vector<std::string> history;
  };
  static Self* From(EFI_DRIVER_BINDING_PROTOCOL* This) { return reinterpret_cast<Self*>(This); }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                EFI_HANDLE* ChildHandleBuffer);
  static EFI_STATUS Draw(Self& self);

  Self self_{};
};

}  // namespace sim
