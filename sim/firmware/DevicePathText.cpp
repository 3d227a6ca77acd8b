/*
 * Turns a binary device path into text by walking its variable-length nodes up to an end node or
 * the byte limit. DevicePathToText checks a node's length before NodeText reads its contents.
 * NodeText names PCI nodes, passes ACPI nodes to AcpiNodeText, and prints what neither can name as
 * raw bytes.
 */
#include "sim/firmware/DevicePathText.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// Copied bytewise because a field inside a packed node need not be aligned.
uint32_t Read32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// EISA ID of an ACPI HID: the compressed three-letter vendor and the product.
std::string EisaId(uint32_t hid) {
  // 0x41D0 is the compressed form of PNP. 0x0C0F41D0 gives PNP0C0F; another vendor's id stays a
  // plain hex number.
  if ((hid & 0xFFFF) != 0x41D0) {
    return Hex(hid);
  }
  char text[16];
  std::snprintf(text, sizeof text, "PNP%04X", hid >> 16);
  return text;
}

std::string AcpiNodeText(const uint8_t* node, size_t length) {
  const uint8_t subType = node[1];
  if (subType == ACPI_DP && length >= sizeof(ACPI_HID_DEVICE_PATH)) {
    const uint32_t hid = Read32(node + 4);
    const uint32_t uid = Read32(node + 8);
    if (hid == 0x0A0341D0) {
      return "PciRoot(" + Hex(uid) + ")";
    }
    if (hid == 0x0A0841D0) {
      return "PcieRoot(" + Hex(uid) + ")";
    }
    return "Acpi(" + EisaId(hid) + "," + Hex(uid) + ")";
  }
  // After the 4-byte header come one or more 4-byte addresses, so a 12-byte node lists two.
  if (subType == ACPI_ADR_DP && length >= 8 && (length - 4) % 4 == 0) {
    std::string text = "AcpiAdr(";
    for (size_t offset = 4; offset < length; offset += 4) {
      text += (offset > 4 ? "," : "") + Hex(Read32(node + offset));
    }
    return text + ")";
  }
  return "";
}

std::string NodeText(const uint8_t* node, size_t length) {
  std::string text;
  if (node[0] == HARDWARE_DEVICE_PATH && node[1] == HW_PCI_DP && length == sizeof(PCI_DEVICE_PATH)) {
    // The node stores the function before the device, while the text puts the device first.
    text = "Pci(" + Hex(node[5]) + "," + Hex(node[4]) + ")";
  } else if (node[0] == ACPI_DEVICE_PATH) {
    text = AcpiNodeText(node, length);
  }
  if (!text.empty()) {
    return text;
  }
  char head[32];
  std::snprintf(head, sizeof head, "Path(%u,%u,", node[0], node[1]);
  text = head;
  for (size_t index = 4; index < length; index++) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", node[index]);
    text += byte;
  }
  return text + ")";
}

}  // namespace

std::string DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* path, size_t maxBytes) {
  std::string text;
  const uint8_t* node = reinterpret_cast<const uint8_t*>(path);
  size_t walked = 0;
  while (node != nullptr && walked + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= maxBytes) {
    const auto* header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(node);
    if (header->Type == END_DEVICE_PATH_TYPE) {
      break;
    }
    const size_t length = DevicePathNodeLength(header);
    // A length below the header size, such as 0, would keep the walk from advancing properly.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || walked + length > maxBytes) {
      return text + (text.empty() ? "" : "/") + "<malformed>";
    }
    text += (text.empty() ? "" : "/") + NodeText(node, length);
    walked += length;
    node += length;
  }
  return text;
}

}  // namespace sim
