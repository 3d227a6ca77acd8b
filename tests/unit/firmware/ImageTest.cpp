// Image load and unload: the loaded-image protocol, fresh state before the
// entry point, a failing entry point, the unload hook.
#include <gtest/gtest.h>

#include "FirmwareTestSupport.h"

namespace {

using fwtest::kMarkerGuid;

// What the test image does and saw; the image's entry and unload are plain
// EFIAPI functions as in a real driver, so they reach the test through this.
struct ImageScript {
  EFI_STATUS entryResult = EFI_SUCCESS;
  EFI_STATUS unloadResult = EFI_SUCCESS;
  // False leaves the Unload field of the loaded-image protocol as the loader set it.
  bool setUnload = true;
  // False makes the unload hook succeed while its protocol stays on the image handle.
  bool removeOwnProtocolOnUnload = true;
  EFI_HANDLE holdBusIoOn = nullptr;  // opened BY_DRIVER by the image's entry
  int freshStateCalls = 0;
  // Starts at -1 so that an entry point that did not run differs from one that ran before any
  // fresh-state call, which would store 0.
  int freshStateCallsAtEntry = -1;
  int unloadCalls = 0;
  EFI_HANDLE entryHandle = nullptr;
  EFI_SYSTEM_TABLE* entrySystemTable = nullptr;
};
// Shared by the test bodies and the image functions. A test sets the inputs before the step that
// reads them and checks the recorded values afterwards.
ImageScript gScript;
int gImageProtocol = 0;

// Reaches the boot services through the system table that ScriptEntry saved, so the entry must
// have run first. With a failing unloadResult it removes nothing, which leaves the image as it
// was.
EFI_STATUS EFIAPI ScriptUnload(EFI_HANDLE image) {
  gScript.unloadCalls++;
  if (!EFI_ERROR(gScript.unloadResult) && gScript.removeOwnProtocolOnUnload) {
    gScript.entrySystemTable->BootServices->UninstallProtocolInterface(image, &kMarkerGuid, &gImageProtocol);
  }
  return gScript.unloadResult;
}

EFI_STATUS EFIAPI ScriptEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* st) {
  // Taken before anything else, so the value shows what had happened by the time the entry was
  // reached.
  gScript.freshStateCallsAtEntry = gScript.freshStateCalls;
  gScript.entryHandle = image;
  gScript.entrySystemTable = st;
  // The image opens its own loaded-image protocol with itself as agent and controller, then writes
  // the hook into the interface it gets back.
  EFI_LOADED_IMAGE_PROTOCOL* loaded = nullptr;
  EFI_STATUS status = st->BootServices->OpenProtocol(image, &gEfiLoadedImageProtocolGuid, (VOID**)&loaded, image, image,
                                                     EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (EFI_ERROR(status)) {
    return status;
  }
  if (gScript.setUnload) {
    loaded->Unload = ScriptUnload;
  }
  // The image handle already exists, so this adds the marker to it and does not create a new
  // handle.
  st->BootServices->InstallProtocolInterface(&image, &kMarkerGuid, EFI_NATIVE_INTERFACE, &gImageProtocol);
  if (gScript.holdBusIoOn != nullptr) {
    VOID* iface = nullptr;
    st->BootServices->OpenProtocol(gScript.holdBusIoOn, &fwtest::kBusIoGuid, &iface, image, gScript.holdBusIoOn,
                                   EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  // The scripted result comes last, so an entry told to fail has by then installed its marker and
  // opened the device, leaving something to clean up.
  return gScript.entryResult;
}

class Images : public ::testing::Test {
 protected:
  // The script is a global and outlives the fixture, so without this reset settings and counters
  // would leak from one test into the next.
  void SetUp() override { gScript = {}; }
  sim::LoadedImage Load() {
    // The callback is the fresh-state step; it only counts its calls, which lets the entry record
    // how many came before it.
    return fw.LoadImage(ScriptEntry, "TestImage", [] { gScript.freshStateCalls++; });
  }
  sim::Firmware fw;
};

TEST_F(Images, LoadGivesFreshStateThenRunsTheEntryAndUnloadRemovesTheHandle) {
  sim::LoadedImage image = Load();
  ASSERT_EQ(image.entryStatus, EFI_SUCCESS);
  // One call, made before the entry: -1 would mean no entry ran, and 0 that the entry came first.
  EXPECT_EQ(gScript.freshStateCallsAtEntry, 1);
  EXPECT_EQ(gScript.entryHandle, image.image);
  EXPECT_EQ(gScript.entrySystemTable, fw.SystemTable());
  EXPECT_EQ(fw.HandleName(image.image), "TestImage");

  EFI_LOADED_IMAGE_PROTOCOL* loaded = fw.LoadedImageOf(image.image);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(fw.InterfaceOn(image.image, gEfiLoadedImageProtocolGuid), loaded);
  EXPECT_EQ(loaded->Revision, static_cast<UINT32>(EFI_LOADED_IMAGE_PROTOCOL_REVISION));
  EXPECT_EQ(loaded->SystemTable, fw.SystemTable());
  EXPECT_EQ(loaded->ImageCodeType, EfiBootServicesCode);
  EXPECT_EQ(loaded->Unload, ScriptUnload);

  EXPECT_EQ(fw.BootServices()->UnloadImage(image.image), EFI_SUCCESS);
  EXPECT_EQ(gScript.unloadCalls, 1);
  EXPECT_FALSE(fw.HandleExists(image.image));
  // The hook removed the marker and no device was held, so the unload has nothing to report.
  EXPECT_TRUE(fw.CallerErrors().empty());
  EXPECT_TRUE(fw.CheckInvariants().empty());
}

TEST_F(Images, WithoutAnUnloadHookTheImageStays) {
  gScript.setUnload = false;
  sim::LoadedImage image = Load();
  EXPECT_EQ(fw.UnloadImage(image.image), EFI_UNSUPPORTED);
  EXPECT_TRUE(fw.HandleExists(image.image));
  // The handle is live but carries only a marker, so it is refused as an argument, unlike a real
  // image without a hook, which gives EFI_UNSUPPORTED.
  EXPECT_EQ(fw.UnloadImage(fwtest::MakeHandle(fw, "NotAnImage")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.LoadImage(nullptr, "NoEntry", {}).entryStatus, EFI_INVALID_PARAMETER);
}

TEST_F(Images, AFailingUnloadHookKeepsTheImage) {
  sim::LoadedImage image = Load();
  // Set after loading, because the hook reads it at unload time.
  gScript.unloadResult = EFI_ACCESS_DENIED;
  EXPECT_EQ(fw.UnloadImage(image.image), EFI_ACCESS_DENIED);
  EXPECT_TRUE(fw.HandleExists(image.image));
  EXPECT_EQ(fw.InterfaceOn(image.image, kMarkerGuid), &gImageProtocol);
}

TEST_F(Images, AFailingEntryTakesTheImageHandleAndItsOpensAway) {
  int busIo = 0;
  EFI_HANDLE device = fwtest::MakeHandle(fw, "Device");
  fw.InstallProtocol(&device, fwtest::kBusIoGuid, &busIo);
  // Makes the entry open the bus protocol BY_DRIVER on Device, so the failed image leaves a record
  // on a handle other than its own.
  gScript.holdBusIoOn = device;
  gScript.entryResult = EFI_DEVICE_ERROR;

  sim::LoadedImage image = Load();

  EXPECT_EQ(image.entryStatus, EFI_DEVICE_ERROR);
  EXPECT_FALSE(fw.HandleExists(image.image));
  EXPECT_EQ(fw.LoadedImageOf(image.image), nullptr);
  // The image was the agent of this open. A record left here would name an agent that no longer
  // exists and would block a later BY_DRIVER open by another agent.
  EXPECT_TRUE(fw.OpenRecords(device, fwtest::kBusIoGuid).empty());
  EXPECT_TRUE(fw.CheckInvariants().empty());
}

TEST_F(Images, AnUnloadThatLeavesThingsBehindIsReported) {
  int busIo = 0;
  EFI_HANDLE device = fwtest::MakeHandle(fw, "Device");
  fw.InstallProtocol(&device, fwtest::kBusIoGuid, &busIo);
  gScript.holdBusIoOn = device;
  gScript.removeOwnProtocolOnUnload = false;
  sim::LoadedImage image = Load();

  // The hook returned success, so the unload goes through; what stayed behind is recorded as
  // caller errors, not returned as a failure.
  EXPECT_EQ(fw.UnloadImage(image.image), EFI_SUCCESS);

  // One entry for the marker still on the image handle and one for the bus protocol still held on
  // Device, in that order.
  ASSERT_EQ(fw.CallerErrors().size(), 2u);
  EXPECT_NE(fw.CallerErrors()[0].find("still installed on its handle"), std::string::npos);
  EXPECT_NE(fw.CallerErrors()[1].find("on Device still open"), std::string::npos);
  EXPECT_FALSE(fw.HandleExists(image.image));
  // Reporting does not replace the cleanup: the leftover open is removed together with the image
  // handle.
  EXPECT_TRUE(fw.OpenRecords(device, fwtest::kBusIoGuid).empty());
}

}  // namespace
