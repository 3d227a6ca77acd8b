/*
 * Acts as a small driver that takes one graphics output and paints a test screen on it. The
 * constructor registers the driver binding; the firmware then calls Supported, Start and Stop,
 * which share the single Self record that holds the current device and its output. Start paints
 * once, Redraw repeats it, and both go through Draw, which keeps the last result.
 */
#include "sim/firmware/EmulatorConsole.h"

#include <algorithm>

namespace sim {

namespace {

// Below the graphics driver, so the graphics controller is offered to it first.
constexpr UINT32 kConsoleVersion = 0x10;

// The bytes are blue, green, red and reserved, so kTitle with 0xC0 first is a blue.
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kBackground = {0x30, 0x18, 0x10, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kTitle = {0xC0, 0x60, 0x30, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kText = {0xC8, 0xC8, 0xC8, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kHighlight = {0x40, 0xC0, 0xF0, 0};
constexpr EFI_GRAPHICS_OUTPUT_BLT_PIXEL kFooter = {0x40, 0xE0, 0x40, 0};
constexpr unsigned kRows = 6;
constexpr unsigned kHighlightedRow = 2;

}  // namespace

EmulatorConsole::EmulatorConsole(Firmware& firmware, const EFI_GUID& gopGuid) {
  self_.firmware = &firmware;
  self_.gopGuid = gopGuid;
  EFI_HANDLE handle = firmware.CreateHandle("Console");
  // The firmware is handed the address of this binding, so the object must stay in place until its
  // destructor uninstalls it.
  self_.binding = {Supported, Start, Stop, kConsoleVersion, handle, handle};
  firmware.InstallProtocol(&handle, gEfiDriverBindingProtocolGuid, &self_.binding);
}

EmulatorConsole::~EmulatorConsole() {
  Firmware& firmware = *self_.firmware;
  if (self_.device != nullptr) {
    // Overrides any failure set for Stop, which would otherwise refuse and leave the device open
    // during destruction.
    self_.stopStatus = EFI_SUCCESS;
    firmware.DisconnectController(self_.device, DriverHandle(), nullptr);
  }
  firmware.UninstallProtocol(DriverHandle(), gEfiDriverBindingProtocolGuid, &self_.binding);
}

// Compares pointers without reading through gop, which may be stale once the device is gone or its
// interface replaced.
bool EmulatorConsole::HasLiveGop() const {
  return self_.gop != nullptr && self_.firmware->HandleExists(self_.device) &&
         self_.firmware->InterfaceOn(self_.device, self_.gopGuid) == self_.gop;
}

EFI_STATUS EmulatorConsole::Redraw() { return Draw(self_); }

EFI_STATUS EFIAPI EmulatorConsole::Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                             EFI_DEVICE_PATH_PROTOCOL*) {
  Self& self = *From(This);
  EFI_BOOT_SERVICES* bs = self.firmware->BootServices();
  VOID* gop = nullptr;
  EFI_STATUS status = bs->OpenProtocol(Controller, &self.gopGuid, &gop, self.binding.DriverBindingHandle, Controller,
                                       EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    return status;
  }
  // The open was only a test. Left in place, it would make this driver look like the controller's
  // manager before Start.
  bs->CloseProtocol(Controller, &self.gopGuid, self.binding.DriverBindingHandle, Controller);
  // One screen: a second GOP is not taken while one is held.
  return self.device == nullptr ? EFI_SUCCESS : EFI_ALREADY_STARTED;
}

EFI_STATUS EFIAPI EmulatorConsole::Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                         EFI_DEVICE_PATH_PROTOCOL*) {
  Self& self = *From(This);
  EFI_BOOT_SERVICES* bs = self.firmware->BootServices();
  VOID* gop = nullptr;
  EFI_STATUS status = bs->OpenProtocol(Controller, &self.gopGuid, &gop, self.binding.DriverBindingHandle, Controller,
                                       EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(status)) {
    return status;
  }
  self.device = Controller;
  self.gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(gop);
  self.history.push_back("start " + self.firmware->HandleName(Controller));
  // A failed draw does not fail Start; it shows only in lastDraw.
  Draw(self);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI EmulatorConsole::Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN, EFI_HANDLE*) {
  Self& self = *From(This);
  // A set failure is returned before anything is closed, so the console keeps its device.
  if (EFI_ERROR(self.stopStatus)) {
    return self.stopStatus;
  }
  self.firmware->BootServices()->CloseProtocol(Controller, &self.gopGuid, self.binding.DriverBindingHandle, Controller);
  self.history.push_back("stop " + self.firmware->HandleName(Controller));
  if (Controller == self.device) {
    self.device = nullptr;
    self.gop = nullptr;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EmulatorConsole::Draw(Self& self) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = self.gop;
  if (gop == nullptr || gop->Mode == nullptr || gop->Mode->Info == nullptr) {
    self.lastDraw = EFI_NOT_READY;
    return self.lastDraw;
  }
  const UINTN width = gop->Mode->Info->HorizontalResolution;
  const UINTN height = gop->Mode->Info->VerticalResolution;
  // Counts attempts, including ones whose fill fails, but not calls that found no usable mode.
  self.draws++;
  auto fill = [&](EFI_GRAPHICS_OUTPUT_BLT_PIXEL colour, UINTN x, UINTN y, UINTN w, UINTN h) {
    // A rectangle that does not fit is skipped as a success, so tiny modes lose rows instead of
    // failing the draw.
    if (w == 0 || h == 0 || x + w > width || y + h > height) {
      return EFI_SUCCESS;
    }
    return gop->Blt(gop, &colour, EfiBltVideoFill, 0, 0, x, y, w, h, 0);
  };
  const UINTN unit = std::max<UINTN>(height / 20, 1);
  EFI_STATUS status = fill(kBackground, 0, 0, width, height);
  if (!EFI_ERROR(status)) {
    status = fill(kTitle, 0, 0, width, 2 * unit);
  }
  for (unsigned row = 0; row < kRows && !EFI_ERROR(status); row++) {
    const UINTN y = (4 + 2 * row) * unit;
    // Gives the rows uneven right ends. At width 1200, row 2 has 14 % 5 = 4, so it ends at 600 +
    // 400 = 1000 and is 880 wide from x = 120.
    const UINTN length = width / 2 + (row * 7 % 5) * width / 12;
    status = fill(row == kHighlightedRow ? kHighlight : kText, width / 10, y, length - width / 10, unit);
  }
  if (!EFI_ERROR(status)) {
    // The bar grows with each draw, making a redraw visible: at width 640 the third draw is 60
    // pixels long, and from the 32nd on it spans the screen.
    const UINTN length = std::min<UINTN>(width, self.draws * std::max<UINTN>(width / 32, 1));
    status = fill(kFooter, 0, height - unit, length, unit);
  }
  self.lastDraw = status;
  return status;
}

}  // namespace sim
