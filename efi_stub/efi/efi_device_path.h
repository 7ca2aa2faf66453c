// The generic device-path node header (EFI_DEVICE_PATH_PROTOCOL) and the node kinds the stub meets.
#pragma once

#include "efi_stub/efi/efi_base.h"
#include "efi_stub/efi/little_endian.h"

namespace tarno {

// Every node starts with this header; Length (little-endian, byte array so the node may be unaligned) is
// the size of the whole node, header included.
struct efi_device_path_protocol {
    uint8_t Type;
    uint8_t SubType;
    uint8_t Length[2];
};
static_assert(sizeof(efi_device_path_protocol) == 4);
static_assert(alignof(efi_device_path_protocol) == 1);
EFI_OFFSET(efi_device_path_protocol, Type, 0);
EFI_OFFSET(efi_device_path_protocol, SubType, 1);
EFI_OFFSET(efi_device_path_protocol, Length, 2);

inline constexpr uint8_t EFI_DEVICE_PATH_TYPE_HARDWARE = 0x01;
inline constexpr uint8_t EFI_DEVICE_PATH_TYPE_ACPI = 0x02;
inline constexpr uint8_t EFI_DEVICE_PATH_TYPE_MESSAGING = 0x03;
inline constexpr uint8_t EFI_DEVICE_PATH_TYPE_MEDIA = 0x04;
inline constexpr uint8_t EFI_DEVICE_PATH_TYPE_BBS = 0x05;
inline constexpr uint8_t EFI_DEVICE_PATH_TYPE_END = 0x7f;

inline constexpr uint8_t EFI_DEVICE_PATH_SUBTYPE_END_ENTIRE = 0xff;
inline constexpr uint8_t EFI_DEVICE_PATH_SUBTYPE_END_INSTANCE = 0x01;
inline constexpr uint8_t EFI_DEVICE_PATH_SUBTYPE_MEDIA_VENDOR = 0x03;
inline constexpr uint8_t EFI_DEVICE_PATH_SUBTYPE_MEDIA_FILE_PATH = 0x04;

constexpr uint16_t efi_device_path_length(const efi_device_path_protocol& node) {
    return read_le16(node.Length);
}

}  // namespace tarno
