/*
 * Turns the raw bytes of a VBT into a JSON report by running the driver's own parser over them,
 * then renders that report as text. DecodeVbt checks the headers, copies the bytes into a buffer,
 * points the driver at it, and lets one helper per section read the driver's globals (mVbtAddress,
 * mVbtUsableSize, mVbtBlockPtrTable). The helpers therefore give meaningful results only after
 * InitializeVbtFromAddress has succeeded and while that buffer is alive. Damage that still lets
 * the walk go on is collected in a shared problems array, while unusable headers throw VbtError.
 * FormatVbtReport and FormatDisplay work from the JSON alone and touch no driver state.
 */
#include "sim/tooling/VbtDecoder.h"

#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>

#include "driver/DisplayManager.h"
#include "driver/VbtManager.h"
#include "gal/core/GalBase.h"
#include "gal/hdmi/GmbusPins.h"
#include "sim/common/Hex.h"
#include "sim/tooling/DriverLog.h"
#include "sim/tooling/DriverPoolHost.h"
#include "sim/tooling/DriverState.h"
#include "sim/vbt/VbtBuilder.h"

namespace sim::vbt {
namespace {

using nlohmann::json;

// Reads a little-endian 16-bit value a byte at a time, so p needs no alignment: the bytes 34 12
// give 0x1234. Both bytes must be readable.
uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Matches the whole handle, not single bits: 0x04 is EFP1, but 0x0C, which has two of the known
// bits set, gives "none".
const char* SlotName(uint32_t handle) {
  switch (handle) {
    case 0x08: return "LFP";
    case 0x04: return "EFP1";
    case 0x40: return "EFP2";
    case 0x20: return "EFP3";
    case 0x10: return "EFP4";
    default: return "none";
  }
}

// Compares the full 16-bit type, so a value that differs from a listed one in a single bit, such
// as 0x68C7, is reported as "no display".
const char* DeviceTypeName(uint32_t type) {
  switch (type) {
    case 0x1400: return "MIPI";
    case 0x1806: return "eDP";
    case 0x60D2: return "HDMI/DVI";
    case 0x60D6: return "DP with HDMI and DVI";
    case 0x68C6: return "DP";
    case 0x68D2: return "DVI";
    case 0x68D6: return "DP with DVI";
    default: return "no display";
  }
}

// The type is an index into the names, so their order has to follow the driver's display type
// values; a value past the end gives "unknown" instead of reading outside the array.
const char* DisplayTypeName(uint32_t type) {
  static const char* const names[] = {"none", "eDP", "HDMI", "DP", "DVI", "MIPI"};
  return type < std::size(names) ? names[type] : "unknown";
}

// The bound check has to come first, because mDdiTypeNames is indexed directly with a value that
// can come from the VBT.
const char* DdiName(uint32_t ddi) { return ddi < DDI_TYPE_COUNT ? mDdiTypeNames[ddi] : "unknown"; }

// Needs 18 readable bytes. The raw bytes go into the report next to the decoded fields, so a
// surprising timing can be checked against its source. PixelClock is in kHz.
json DtdJson(const uint8_t* bytes) {
  const Dtd t = DecodeDtd(bytes);
  return json{{"PixelClock", t.pixelClockKhz},
              {"HActive", t.hActive},
              {"HBlank", t.hBlank},
              {"HSyncOffset", t.hSyncOffset},
              {"HSyncWidth", t.hSyncWidth},
              {"VActive", t.vActive},
              {"VBlank", t.vBlank},
              {"VSyncOffset", t.vSyncOffset},
              {"VSyncWidth", t.vSyncWidth},
              {"Interlaced", t.interlaced},
              {"HSyncPositive", t.hSyncPositive},
              {"VSyncPositive", t.vSyncPositive},
              {"bytes", HexBytes(bytes, 18)}};
}

// The product code is written as four hex digits, while serial, week and year stay numbers.
json PnpJson(const uint8_t* bytes) {
  const PnpId p = DecodePnpId(bytes);
  return json{{"manufacturer", p.manufacturer},
              {"product", Hex(p.product, 4)},
              {"serial", p.serial},
              {"week", p.week},
              {"year", p.year}};
}

// The name is a fixed-size field that need not end in a NUL, so the string is built from the full
// size and then cut at the first newline or NUL. With neither present, find_first_of returns npos
// and substr keeps it all. "ABC  " followed by a newline becomes "ABC".
std::string PanelName(const uint8_t* bytes) {
  std::string name(reinterpret_cast<const char*>(bytes), VBT_PANEL_NAME_SIZE);
  // The explicit length 2 keeps the NUL in the set of terminators; without it the literal would
  // end before the NUL and only the newline would cut the name.
  name = name.substr(0, name.find_first_of(std::string("\n\0", 2)));
  while (!name.empty() && name.back() == ' ') {
    name.pop_back();
  }
  return name;
}

// Reads up to offset 0x19 without a check of its own and relies on DecodeVbt having refused files
// shorter than the headers. usableSize is the driver's figure, so it can differ from both the size
// field and the file size.
json Header(const std::vector<uint8_t>& bytes) {
  const uint32_t sum = bytes[0] + bytes[1] + bytes[2] + bytes[3];
  std::string signature;
  // Stops at the first byte that is not printable ASCII, so a damaged signature cannot put control
  // bytes into the report; at most 20 characters are kept.
  for (size_t i = 0; i < 20 && bytes[i] >= 0x20 && bytes[i] < 0x7F; i++) {
    signature.push_back(static_cast<char>(bytes[i]));
  }
  return json{{"signature", signature},
              {"signatureSum", sum},
              {"vbtSizeField", Le16(&bytes[0x18])},
              {"fileSize", bytes.size()},
              {"usableSize", mVbtUsableSize},
              {"bdbOffset", VBT_BDB_HEADER_OFFSET},
              {"firstBlockOffset", VBT_FIRST_BLOCK_OFFSET}};
}

// The driver's table entry for each block ID it keeps.
struct TableField {
  uint8_t id;
  const char* name;
  // A pointer to a member of the table, not to a block: it is combined with a table at run time to
  // fetch the block pointer that the driver stored for this ID.
  const UINT8* VBT_BLOCK_PTR_TABLE::*pointer;
};

// Each row must pair an ID with the member the driver fills for it; a wrong pairing would make
// Blocks report the block as not in the table.
constexpr TableField kTableFields[] = {
    {1, "pBlock1Features", &VBT_BLOCK_PTR_TABLE::pBlock1Features},
    {2, "pBlock2ChildDevices", &VBT_BLOCK_PTR_TABLE::pBlock2ChildDevices},
    {20, "pBlock20Modes", &VBT_BLOCK_PTR_TABLE::pBlock20Modes},
    {27, "pBlock27Edp", &VBT_BLOCK_PTR_TABLE::pBlock27Edp},
    {28, "pBlock28EfpTimings", &VBT_BLOCK_PTR_TABLE::pBlock28EfpTimings},
    {40, "pBlock40LfpOptions", &VBT_BLOCK_PTR_TABLE::pBlock40LfpOptions},
    {42, "pBlock42LfpData", &VBT_BLOCK_PTR_TABLE::pBlock42LfpData},
    {43, "pBlock43Backlight", &VBT_BLOCK_PTR_TABLE::pBlock43Backlight},
    {51, "pBlock51BootMode", &VBT_BLOCK_PTR_TABLE::pBlock51BootMode},
    {52, "pBlock52MipiConfig", &VBT_BLOCK_PTR_TABLE::pBlock52MipiConfig},
    {53, "pBlock53MipiSeq", &VBT_BLOCK_PTR_TABLE::pBlock53MipiSeq},
    {253, "pBlock253Configs", &VBT_BLOCK_PTR_TABLE::pBlock253Configs},
};

// Returns nullptr for an ID that has no row here; Blocks then leaves out both tableField and
// inTable.
const TableField* TableFieldOf(uint8_t id) {
  for (const TableField& field : kTableFields) {
    if (field.id == id) {
      return &field;
    }
  }
  return nullptr;
}

// The blocks in the order the driver's walk meets them.
json Blocks(json& problems) {
  json blocks = json::array();
  const UINT8* vbt = reinterpret_cast<const UINT8*>(mVbtAddress);
  const VBT_BLOCK_PTR_TABLE* table = GetVbtBlockPtrTable();
  UINT32 offset = VBT_FIRST_BLOCK_OFFSET;
  // Offsets count from the start of the VBT, and the limit is the driver's usable size, so bytes
  // of the file beyond it are not walked.
  while (offset < mVbtUsableSize) {
    VBT_BLOCK_INFO info;
    // Without a complete frame there is no next offset to go to, so the walk records the problem
    // and ends; the blocks found so far stay in the report.
    if (!VbtGetBlockInfo(offset, &info)) {
      problems.push_back({{"offset", offset},
                          {"message", "block frame cut off by the end of the VBT (" +
                                          std::to_string(mVbtUsableSize - offset) + " bytes left)"}});
      break;
    }
    // The size is the raw 16-bit field behind the ID byte. The two lengths come from the driver:
    // declaredLength is what the block claims, and length is what lies inside the VBT.
    json block{{"id", info.BlockId},
               {"offset", info.Offset},
               {"size", Le16(vbt + offset + 1)},
               {"length", info.Length},
               {"declaredLength", info.DeclaredLength}};
    // Of several blocks with the same ID, the driver's table holds one.
    if (const TableField* field = TableFieldOf(info.BlockId)) {
      block["tableField"] = field->name;
      // Compares addresses, not contents, so two identical blocks with the same ID are still told
      // apart. Both sides must refer to the same buffer, the one at mVbtAddress.
      block["inTable"] = table->*field->pointer == vbt + info.Offset;
    }
    // The version is the first byte after the three-byte ID and size frame, so it is read only if
    // the block is longer than that frame.
    if (info.BlockId == 53 && info.Length > 3) {
      block["version"] = vbt[offset + 3];
    }
    // A cut-off block is a problem but not the end: it is still listed with its shortened length,
    // and the walk continues from NextOffset.
    if (info.DeclaredLength > info.Length) {
      problems.push_back(
          {{"offset", info.Offset},
           {"message", "block " + std::to_string(info.BlockId) + " declares " + std::to_string(info.DeclaredLength) +
                           " bytes but only " + std::to_string(info.Length) + " are inside the VBT"}});
    }
    blocks.push_back(block);
    offset = info.NextOffset;
  }
  return blocks;
}

json ChildDevices() {
  json children = json::array();
  const UINT8* block = mVbtBlockPtrTable.pBlock2ChildDevices;
  const UINT32 length = GetVbtBlockLength(block);
  // Lists a record only if all of it fits: testing the end of record i, hence i + 1, leaves out a
  // partial last one. With room for two and a half records, indexes 0 and 1 are listed; a length
  // of 0 gives an empty array.
  for (UINT32 i = 0; VBT_B2_FIRST_CHILD + sizeof(VBT_CHILD_DEVICE) * (i + 1) <= length; i++) {
    const VBT_CHILD_DEVICE* c =
        reinterpret_cast<const VBT_CHILD_DEVICE*>(block + VBT_B2_FIRST_CHILD + sizeof(VBT_CHILD_DEVICE) * i);
    const UINT32 ddi = GetDdiType(c->PortNumber);
    // Records from VBT_B2_CHILD_COUNT on are still listed, with examined set to false, so a reader
    // can see entries that are present but beyond the driver's limit. The redriver bytes hold
    // presence in bit 6 and settings in the low six bits: 0x45 is present with settings 5.
    // HdmiConfig splits into five low bits and three high bits: 0x47 gives level shifter 7 and
    // data rate 2.
    children.push_back(json{{"index", i},
                            {"examined", i < VBT_B2_CHILD_COUNT},
                            {"handle", Hex(c->Handle, 4)},
                            {"slot", SlotName(c->Handle)},
                            {"deviceType", Hex(c->DeviceType, 4)},
                            {"deviceTypeName", DeviceTypeName(c->DeviceType)},
                            {"portNumber", c->PortNumber},
                            {"DdiType", ddi},
                            {"ddiName", DdiName(ddi)},
                            {"auxChannel", Hex(c->AuxChannel, 2)},
                            {"ddcPin", c->DdcPin},
                            {"gmbusPin", GetPchGmBusPinPair(c->DdcPin)},
                            {"flags",
                             {{"onBoardRedriverPresent", (c->OnBoardRedriver & 0x40) != 0},
                              {"onBoardRedriverSettings", c->OnBoardRedriver & 0x3F},
                              {"onDockRedriverPresent", (c->OnDockRedriver & 0x40) != 0},
                              {"onDockRedriverSettings", c->OnDockRedriver & 0x3F},
                              {"hdmiLevelShifter", c->HdmiConfig & 0x1F},
                              {"hdmiMaxDataRate", c->HdmiConfig >> 5},
                              {"noEdidNeeded", (c->EdidFlags & 1) != 0},
                              {"routing", (c->PortFlags & 0x01) != 0},
                              {"laneReversal", (c->PortFlags & 0x02) != 0},
                              {"hpdInversion", (c->PortFlags & 0x10) != 0},
                              {"typeC", (c->TypeCFlags & 0x01) != 0},
                              {"flx", (c->TypeCFlags & 0x02) != 0}}}});
  }
  return children;
}

// The panel index is always reported. Each other key is added only when its bytes could be copied
// from block 42, so callers must test for a key before they read it.
json PanelEntry(json& problems) {
  const UINT32 idx = GetVbtPanelIndex();
  json panel{{"PanelIndex", idx}};
  // The check has to come before the entry offset is computed, since that offset is a multiple of
  // the index and would land outside the panel tables.
  if (idx >= kPanelEntries) {
    const UINT8* options = mVbtBlockPtrTable.pBlock40LfpOptions;
    // The problem is placed at the first byte after the block's three-byte frame, or at offset 0
    // when there is no block 40 to point to.
    problems.push_back({{"offset", options != nullptr ? options - reinterpret_cast<const UINT8*>(mVbtAddress) + 3 : 0},
                        {"message", "the panel index " + std::to_string(idx) + " of block 40 is above " +
                                        std::to_string(kPanelEntries - 1) + ": the panel tables hold " +
                                        std::to_string(kPanelEntries) + " entries, so the VBT has no panel for it"}});
    return panel;
  }
  const UINT8* lfpData = mVbtBlockPtrTable.pBlock42LfpData;
  const UINT32 entry = VBT_B42_FIRST_ENTRY + VBT_B42_ENTRY_SIZE * idx;
  uint8_t dtd[VBT_DTD_SIZE];
  if (VbtBlockCopy(dtd, lfpData, entry + VBT_B42_ENTRY_DTD, sizeof(dtd))) {
    panel["PanelDtd"] = DtdJson(dtd);
  }
  uint8_t pnp[VBT_PNP_ID_SIZE];
  if (VbtBlockCopy(pnp, lfpData, entry + VBT_B42_ENTRY_PNP, sizeof(pnp))) {
    panel["PanelPnpId"] = PnpJson(pnp);
  }
  uint8_t name[VBT_PANEL_NAME_SIZE];
  // Names are in a table of their own in the same block, with their own stride, so a panel can
  // have a timing entry but no name, or the other way round.
  if (VbtBlockCopy(name, lfpData, VBT_B42_PANEL_NAMES + VBT_PANEL_NAME_SIZE * idx, sizeof(name))) {
    panel["PanelName"] = PanelName(name);
  }
  return panel;
}

json DisplayPairs() {
  const UINT8* block = mVbtBlockPtrTable.pBlock253Configs;
  // An absent block becomes JSON null, which FormatVbtReport tests for; an empty entries array
  // means that the block exists but holds no complete pair.
  if (block == nullptr) {
    return nullptr;
  }
  const UINT32 count = VbtBlockRead16(block, VBT_B253_COUNT);
  json pairs{{"count", count}, {"entries", json::array()}};
  // The count comes from the VBT and may claim more than the block holds, so the loop also stops
  // at the first entry that is not fully inside. The reported count stays as declared and can
  // exceed the number of entries.
  for (UINT32 i = 0; i < count && VbtBlockHasField(block, VBT_B253_FIRST_ENTRY + 3 * i, 3); i++) {
    pairs["entries"].push_back({Hex(block[4 + 3 * i], 2), Hex(block[5 + 3 * i], 2)});
  }
  return pairs;
}

json Modes() {
  const UINT8* block = mVbtBlockPtrTable.pBlock20Modes;
  if (block == nullptr) {
    return nullptr;
  }
  json modes = json::array();
  const UINT32 count = VbtBlockRead8(block, VBT_B20_COUNT);
  for (UINT32 i = 0; i < count; i++) {
    const UINT32 e = VBT_B20_FIRST_ENTRY + VBT_B20_ENTRY_SIZE * i;
    // The height is the last field read from an entry, so if its two bytes are inside the block,
    // the fields before it are too. The first entry that fails ends the list, which can then be
    // shorter than the count.
    if (!VbtBlockHasField(block, e + VBT_B20_ENTRY_HEIGHT, 2)) {
      break;
    }
    modes.push_back({{"enabled", (block[e + 1] & 0x04) != 0},
                     {"displayMask", Hex(block[e + 2], 2)},
                     {"width", VbtBlockRead16(block, e + 3)},
                     {"height", VbtBlockRead16(block, e + 5)}});
  }
  return modes;
}

json BootMode() {
  const UINT8* block = mVbtBlockPtrTable.pBlock51BootMode;
  if (block == nullptr) {
    return nullptr;
  }
  // Only the value 1 counts as enabled; other nonzero values are reported as false.
  return {{"enabled", VbtBlockRead8(block, VBT_B51_ENABLED) == 1},
          {"width", VbtBlockRead32(block, VBT_B51_WIDTH)},
          {"height", VbtBlockRead32(block, VBT_B51_HEIGHT)}};
}

json ResourcesJson(const GFX_RESOURCES& r) {
  return {{"Pipe", r.Pipe}, {"Pll", r.Pll}, {"Plane", r.Plane}, {"Transcoder", r.Transcoder}};
}

// Makes the member's own name the JSON key. Renaming a struct member therefore renames the key
// without a compile error in FormatDisplayTo, which looks keys up by string.
#define FIELD(record, name) \
  { #name, (record).name }

// FormatDisplayTo reads AuxChannel, GmbusPin, TypeCPort, FlxPort, LaneReversal and EdidSupported
// back from this object, so those keys must stay.
json EfpJson(const EFP_PRIVATE_DATA& e) {
  return {{"Resources", ResourcesJson(e.Resources)},
          FIELD(e, AuxChannel),
          FIELD(e, GmbusPin),
          FIELD(e, DownspreadForPanel),
          FIELD(e, DownspreadForDongle),
          FIELD(e, DownspreadEnabled),
          FIELD(e, ExtendedReceiverCaps),
          FIELD(e, HdmiLevelShifter),
          FIELD(e, HdmiMaxDataRate),
          FIELD(e, HpdInterruptEnable),
          FIELD(e, RoutingFlag),
          FIELD(e, OnDockRedriverPresent),
          FIELD(e, OnBoardRedriverPresent),
          FIELD(e, OnDockRedriverSettings),
          FIELD(e, OnBoardRedriverSettings),
          FIELD(e, DpDualModeHdmi),
          FIELD(e, PanelColorDepth),
          FIELD(e, LaneReversal),
          FIELD(e, TypeCPort),
          FIELD(e, FlxPort),
          FIELD(e, TypeCPortState),
          FIELD(e, MaxLinkRate),
          FIELD(e, MaxLaneCountCaps),
          FIELD(e, AllowedLaneCount),
          FIELD(e, LinkTrainingDone),
          FIELD(e, IsHpdInversionRequired),
          FIELD(e, HfVsdbVersion),
          FIELD(e, HfVsdbOui),
          FIELD(e, HfVsdbMaxTmdsCharRate),
          FIELD(e, HfVsdbFlags),
          FIELD(e, EdidSupported),
          {"EfpDtd", DtdJson(e.EfpDtd)}};
}

// Flat members go through FIELD; the timing, PNP ID and name are decoded by the same helpers that
// PanelEntry uses, so the driver's copy can be compared directly with the VBT's own entry.
json LfpJson(const LFP_PRIVATE_DATA& l) {
  json j{{"Resources", ResourcesJson(l.Resources)},
         FIELD(l, BacklightControlMethod),
         FIELD(l, BacklightInverterPolarity),
         FIELD(l, PwmSourceSelection),
         FIELD(l, PwmControllerSelection),
         FIELD(l, PwmFreq),
         FIELD(l, AuxChannel),
         FIELD(l, GmbusPin),
         FIELD(l, DownspreadEnable),
         FIELD(l, DownspreadSupported),
         FIELD(l, PanelColorDepth),
         FIELD(l, EdidReadEnabled),
         FIELD(l, IsT3OptimizationEnabled),
         {"PanelDtd", DtdJson(l.PanelDtd)},
         {"PanelPnpId", PnpJson(l.PanelPnpId)},
         {"PanelName", PanelName(l.PanelName)},
         FIELD(l, PowerUpDelay),
         FIELD(l, DataOnToBacklightDelay),
         FIELD(l, BacklightOffToDataOffDelay),
         FIELD(l, PowerDownDelay),
         FIELD(l, PowerCycleDelay),
         FIELD(l, PwmOnToBacklightDelay),
         FIELD(l, BacklightOffToPwmOffDelay),
         FIELD(l, CurrentBacklightBrightnessValue),
         FIELD(l, MinBrightness),
         FIELD(l, IsDynamicCdClockSupportEnabled),
         FIELD(l, EdpSwingTableSelect),
         FIELD(l, Enable180DegRotation),
         FIELD(l, FastLinkTrainingSupported),
         FIELD(l, FltDataRate),
         FIELD(l, FltLaneCount),
         FIELD(l, FltPreEmphasis),
         FIELD(l, FltVoltageSwing),
         {"MsoCaps", {l.MsoCaps[0], l.MsoCaps[1], l.MsoCaps[2]}},
         FIELD(l, PixelOverlap),
         FIELD(l, UseVbtStartLevels),
         FIELD(l, VbtStartPreEmphasis),
         FIELD(l, VbtStartVoltageSwing),
         FIELD(l, LaneReversal),
         FIELD(l, IsHpdInversionRequired),
         FIELD(l, MipiDsiPixelClock),
         FIELD(l, PanelIndex)};
  // The MIPI pointers may be null, which is reported as JSON null. Otherwise a fixed number of
  // bytes is read through each, so the memory behind them must still exist when this runs. Both
  // arms are wrapped in json to give the conditional a single type.
  j["MipiConfig"] = l.MipiConfig ? json(HexBytes(l.MipiConfig, VBT_MIPI_CONFIG_SIZE)) : json(nullptr);
  j["MipiPps"] = l.MipiPps ? json(HexBytes(l.MipiPps, VBT_MIPI_PPS_SIZE)) : json(nullptr);
  j["MipiPwmBacklightDelays"] =
      l.MipiPwmBacklightDelays ? json(HexBytes(l.MipiPwmBacklightDelays, VBT_MIPI_PWM_DELAYS_SIZE)) : json(nullptr);
  // Given as an offset from the start of the VBT, because a raw address would change from run to
  // run; the offset can be looked up in the report's block list.
  j["MipiSequenceBlock"] = l.MipiSequenceBlock != nullptr
                               ? json(l.MipiSequenceBlock - reinterpret_cast<const UINT8*>(mVbtAddress))
                               : json(nullptr);
  return j;
}

#undef FIELD

}  // namespace

// Copies everything into JSON, so the result stays valid after the displays are freed. The list
// must not hold null pointers, since each one is dereferenced.
json DisplayListJson(const std::vector<const DISPLAY_DEVICE*>& list) {
  json displays = json::array();
  for (const DISPLAY_DEVICE* d : list) {
    json display{{"DeviceClass", d->DeviceClass},
                 {"DisplayType", d->DisplayType},
                 {"displayTypeName", DisplayTypeName(d->DisplayType)},
                 {"DdiType", d->DdiType},
                 {"ddiName", DdiName(d->DdiType)},
                 {"EfpIndex", d->EfpIndex},
                 {"PrivateDataSize", d->PrivateDataSize}};
    if (d->PrivateData == nullptr) {
      // A display without private data keeps the key with a null value, and FormatDisplayTo relies
      // on finding it.
      display["PrivateData"] = nullptr;
    } else if (d->DeviceClass == DeviceClassLfp) {
      display["PrivateData"] = LfpJson(*static_cast<const LFP_PRIVATE_DATA*>(d->PrivateData));
    } else {
      // DeviceClass alone decides how the untyped private data is read: DeviceClassLfp means
      // LFP_PRIVATE_DATA, and any other class is taken as EFP_PRIVATE_DATA.
      display["PrivateData"] = EfpJson(*static_cast<const EFP_PRIVATE_DATA*>(d->PrivateData));
    }
    displays.push_back(display);
  }
  return displays;
}

// The order matters: header checks, driver setup, the sections that read the VBT, display
// enumeration, and last the problems and log that the earlier steps have filled. Throws VbtError
// when the headers are unusable.
json DecodeVbt(const std::vector<uint8_t>& bytes, const DecodeOptions& options) {
  // Has to come first, because the signature check and the size field below index into bytes
  // directly.
  if (bytes.size() < VBT_FIRST_BLOCK_OFFSET) {
    throw VbtError("offset 0: the file is " + std::to_string(bytes.size()) + " bytes; a VBT's headers need " +
                   std::to_string(VBT_FIRST_BLOCK_OFFSET));
  }
  // The signature is checked by the sum of its first four bytes: "$VBT" is 36 + 86 + 66 + 84 =
  // 272.
  const uint32_t sum = bytes[0] + bytes[1] + bytes[2] + bytes[3];
  if (sum != VBT_SIGNATURE_SUM) {
    throw VbtError("offset 0: the signature bytes " + HexBytes(bytes.data(), 4) + " add up to " + std::to_string(sum) +
                   ", not 272 (\"$VBT\")");
  }
  // The driver reads the VBT where the platform put it; give it a buffer of
  // exactly the file's size.
  std::unique_ptr<uint8_t[]> vbt(new uint8_t[bytes.size()]);
  std::memcpy(vbt.get(), bytes.data(), bytes.size());

  // Both objects are declared after the buffer and so are destroyed before it, and they stay in
  // scope for all the driver calls below.
  DriverPoolHost host;
  DriverLogCapture log;
  // A driver global, set before the first driver call so that the whole decode runs with the PCH
  // type the caller chose.
  PchType = options.pchType;
  const EFI_STATUS status =
      InitializeVbtFromAddress(reinterpret_cast<UINT64>(vbt.get()), static_cast<UINT32>(bytes.size()));
  const uint32_t headerSize = Le16(&bytes[0x18]);
  if (EFI_ERROR(status)) {
    throw VbtError("offset 0x18: the VBT size field says " + std::to_string(headerSize) +
                   " bytes, too small for the headers (" + std::to_string(VBT_FIRST_BLOCK_OFFSET) + ")");
  }
  json problems = json::array();
  // Unlike the failure above, a size field that merely disagrees with the file is not fatal: it is
  // noted, and decoding continues with the size the driver settled on.
  if (headerSize != bytes.size()) {
    problems.push_back(
        {{"offset", 0x18},
         {"message", "the VBT size field says " + std::to_string(headerSize) + " bytes, the file has " +
                         std::to_string(bytes.size()) + "; the driver reads " + std::to_string(mVbtUsableSize)}});
  }
  json report{{"header", Header(bytes)}, {"BdbVersion", GetBdbVersion()}};
  report["blocks"] = Blocks(problems);
  report["childDevices"] = ChildDevices();
  report["panel"] = PanelEntry(problems);
  report["modes"] = Modes();
  report["bootMode"] = BootMode();
  report["displayPairs"] = DisplayPairs();
  // The displays exist only between this call and FreeAllDisplays, so their JSON has to be built
  // in between.
  EnumerateSupportedDisplays();
  report["displays"] = DisplayListJson(QueryDriverState().supportedDisplays);
  FreeAllDisplays();
  // Assigned this late because the assignment copies the array: anything Blocks or PanelEntry
  // added afterwards would be missing from the report.
  report["problems"] = problems;
  report["log"] = json(log.Lines());
  return report;
}

namespace {

std::string Yes(bool on) { return on ? "yes" : "no"; }

// Takes one element of DisplayListJson. Looking up a missing key in a const json is undefined
// behaviour, so every key used here must be written by LfpJson, EfpJson or DisplayListJson.
void FormatDisplayTo(std::ostringstream& out, const json& d) {
  // Strings are taken out with get, because streaming a json string directly would print its
  // quotes. The closing parenthesis is shared by both forms of the suffix.
  out << "  " << d["displayTypeName"].get<std::string>() << " on " << d["ddiName"].get<std::string>()
      << (d["DeviceClass"] == DeviceClassLfp ? " (built-in panel" : " (EFP index " + d["EfpIndex"].dump()) << ")\n";
  const json& p = d["PrivateData"];
  if (p.is_null()) {
    out << "    no private data\n";
    return;
  }
  if (d["DeviceClass"] == DeviceClassLfp) {
    const json& t = p["PanelDtd"];
    out << "    panel index " << p["PanelIndex"] << ", " << t["HActive"] << "x" << t["VActive"] << " at "
        << t["PixelClock"] << " kHz, " << p["PanelColorDepth"] << " bpp, name \"" << p["PanelName"].get<std::string>()
        << "\"\n";
    // The delays are printed as stored, in units of 100 us: a value of 500 is 50 ms.
    out << "    power (100 us): up " << p["PowerUpDelay"] << ", data-on to backlight " << p["DataOnToBacklightDelay"]
        << ", backlight-off to data-off " << p["BacklightOffToDataOffDelay"] << ", down " << p["PowerDownDelay"]
        << ", cycle " << p["PowerCycleDelay"] << "\n";
    out << "    backlight: method " << p["BacklightControlMethod"] << ", PWM " << p["PwmFreq"] << " Hz, level "
        << p["CurrentBacklightBrightnessValue"] << " (min " << p["MinBrightness"] << ")\n";
  } else {
    out << "    AUX " << Hex(p["AuxChannel"].get<uint32_t>(), 2) << ", GMBUS pin " << p["GmbusPin"] << ", Type-C "
        << Yes(p["TypeCPort"] == 1) << ", FLX " << Yes(p["FlxPort"] == 1) << ", lane reversal "
        << Yes(p["LaneReversal"] == 1) << ", EDID " << Yes(p["EdidSupported"] == 1) << "\n";
  }
}

}  // namespace

// Expects the full report from DecodeVbt. Optional keys are tested before use, and the modes, boot
// mode and driver log are left to the JSON form.
std::string FormatVbtReport(const json& r) {
  std::ostringstream out;
  const json& h = r["header"];
  out << "VBT \"" << h["signature"].get<std::string>() << "\", " << h["fileSize"] << " bytes (size field "
      << h["vbtSizeField"] << ", the driver reads " << h["usableSize"] << "), BDB version " << r["BdbVersion"]
      << "\n\nBlocks:\n";
  for (const json& b : r["blocks"]) {
    // The id and offset are converted to int because the json stream operator takes the stream's
    // width as an indentation setting, so setw would not pad a json value.
    out << "  " << std::setw(3) << b["id"].get<int>() << " at " << std::setw(5) << b["offset"].get<int>() << ", "
        << b["length"] << " bytes";
    if (b.contains("version")) {
      out << ", version " << b["version"];
    }
    // Blocks sets tableField and inTable together, so testing for one is enough to read both.
    if (b.contains("tableField")) {
      out << "  " << b["tableField"].get<std::string>() << (b["inTable"].get<bool>() ? "" : " (replaced later)");
    }
    out << "\n";
  }
  out << "\nChild devices:\n";
  for (const json& c : r["childDevices"]) {
    out << "  [" << c["index"] << "] " << c["slot"].get<std::string>() << " " << c["deviceTypeName"].get<std::string>()
        << " (" << c["deviceType"].get<std::string>() << ") on port " << c["portNumber"] << " = "
        << c["ddiName"].get<std::string>() << ", AUX " << c["auxChannel"].get<std::string>() << ", DDC pin "
        << c["ddcPin"] << (c["examined"].get<bool>() ? "" : "  (beyond the eighth entry: not examined)") << "\n";
  }
  const json& panel = r["panel"];
  out << "\nPanel index " << panel["PanelIndex"];
  // The timing is missing when the panel index is out of range or block 42 is too short; then only
  // the index is printed. The name can be missing on its own and defaults to an empty string.
  if (panel.contains("PanelDtd")) {
    out << ": " << panel["PanelDtd"]["HActive"] << "x" << panel["PanelDtd"]["VActive"] << " \""
        << panel.value("PanelName", "") << "\"";
  }
  out << "\n\nDisplays the driver enumerates:\n";
  for (const json& d : r["displays"]) {
    FormatDisplayTo(out, d);
  }
  // Prints the declared count next to the pairs actually read, so a block that is cut short shows
  // up as a count larger than the list.
  if (!r["displayPairs"].is_null()) {
    out << "\nDisplay pairs (block 253, count " << r["displayPairs"]["count"] << "):";
    for (const json& e : r["displayPairs"]["entries"]) {
      out << " (" << e[0].get<std::string>() << ", " << e[1].get<std::string>() << ")";
    }
    out << "\n";
  }
  if (!r["problems"].empty()) {
    out << "\nProblems:\n";
    for (const json& p : r["problems"]) {
      out << "  offset " << p["offset"] << ": " << p["message"].get<std::string>() << "\n";
    }
  }
  return out.str();
}

// Gives code outside this file the text of a single display, in the same form as in the full
// report.
std::string FormatDisplay(const json& display) {
  std::ostringstream out;
  FormatDisplayTo(out, display);
  return out.str();
}

}  // namespace sim::vbt
