// The file protocols of a volume, 32-bit layout: EFI_LOAD_FILE2_PROTOCOL (a driver that hands out one file
// on a device path), EFI_SIMPLE_FILE_SYSTEM_PROTOCOL (a volume), EFI_FILE_PROTOCOL (an open file or
// directory), EFI_FILE_INFO (what GetInfo answers for EFI_FILE_INFO_ID), and the media file-path node.
#pragma once

#include "efi_stub/efi/efi_base.h"
#include "efi_stub/efi/efi_device_path.h"
#include "efi_stub/efi/efi_runtime_services.h"

namespace tarno {

struct efi_load_file2_protocol {
    efi_status(EFIAPI* LoadFile)(efi_load_file2_protocol* This, efi_device_path_protocol* FilePath,
                                 efi_boolean BootPolicy, efi_uintn* BufferSize, void* Buffer);
};
static_assert(sizeof(efi_load_file2_protocol) == 4);
EFI_OFFSET(efi_load_file2_protocol, LoadFile, 0);

inline constexpr uint64_t EFI_FILE_MODE_READ = 0x0000000000000001ull;
inline constexpr uint64_t EFI_FILE_MODE_WRITE = 0x0000000000000002ull;
inline constexpr uint64_t EFI_FILE_MODE_CREATE = 0x8000000000000000ull;

struct efi_file_protocol {
    alignas(8) uint64_t Revision;
    efi_status(EFIAPI* Open)(efi_file_protocol* This, efi_file_protocol** NewHandle, char16_t* FileName,
                             uint64_t OpenMode, uint64_t Attributes);
    efi_status(EFIAPI* Close)(efi_file_protocol* This);
    efi_status(EFIAPI* Delete)(efi_file_protocol* This);
    efi_status(EFIAPI* Read)(efi_file_protocol* This, efi_uintn* BufferSize, void* Buffer);
    efi_status(EFIAPI* Write)(efi_file_protocol* This, efi_uintn* BufferSize, void* Buffer);
    efi_status(EFIAPI* GetPosition)(efi_file_protocol* This, uint64_t* Position);
    efi_status(EFIAPI* SetPosition)(efi_file_protocol* This, uint64_t Position);
    efi_status(EFIAPI* GetInfo)(efi_file_protocol* This, const efi_guid* InformationType, efi_uintn* BufferSize,
                                void* Buffer);
    efi_status(EFIAPI* SetInfo)(efi_file_protocol* This, const efi_guid* InformationType, efi_uintn BufferSize,
                                void* Buffer);
    efi_status(EFIAPI* Flush)(efi_file_protocol* This);
    // Revision 2 members; the stub does not call them.
    void* OpenEx;
    void* ReadEx;
    void* WriteEx;
    void* FlushEx;
};
static_assert(sizeof(efi_file_protocol) == 64);
EFI_OFFSET(efi_file_protocol, Revision, 0);
EFI_OFFSET(efi_file_protocol, Open, 8);
EFI_OFFSET(efi_file_protocol, Close, 12);
EFI_OFFSET(efi_file_protocol, Delete, 16);
EFI_OFFSET(efi_file_protocol, Read, 20);
EFI_OFFSET(efi_file_protocol, Write, 24);
EFI_OFFSET(efi_file_protocol, GetPosition, 28);
EFI_OFFSET(efi_file_protocol, SetPosition, 32);
EFI_OFFSET(efi_file_protocol, GetInfo, 36);
EFI_OFFSET(efi_file_protocol, SetInfo, 40);
EFI_OFFSET(efi_file_protocol, Flush, 44);
EFI_OFFSET(efi_file_protocol, OpenEx, 48);
EFI_OFFSET(efi_file_protocol, FlushEx, 60);

struct efi_simple_file_system_protocol {
    alignas(8) uint64_t Revision;
    efi_status(EFIAPI* OpenVolume)(efi_simple_file_system_protocol* This, efi_file_protocol** Root);
};
static_assert(sizeof(efi_simple_file_system_protocol) == 16);
EFI_OFFSET(efi_simple_file_system_protocol, Revision, 0);
EFI_OFFSET(efi_simple_file_system_protocol, OpenVolume, 8);

// EFI_FILE_INFO: a 0x50-byte fixed part, then the NUL-terminated file name.
struct efi_file_info {
    alignas(8) uint64_t Size;
    uint64_t FileSize;
    uint64_t PhysicalSize;
    efi_time CreateTime;
    efi_time LastAccessTime;
    efi_time ModificationTime;
    uint64_t Attribute;
    char16_t FileName[1];
};
EFI_OFFSET(efi_file_info, Size, 0x00);
EFI_OFFSET(efi_file_info, FileSize, 0x08);
EFI_OFFSET(efi_file_info, PhysicalSize, 0x10);
EFI_OFFSET(efi_file_info, CreateTime, 0x18);
EFI_OFFSET(efi_file_info, LastAccessTime, 0x28);
EFI_OFFSET(efi_file_info, ModificationTime, 0x38);
EFI_OFFSET(efi_file_info, Attribute, 0x48);
EFI_OFFSET(efi_file_info, FileName, 0x50);
inline constexpr uint32_t efi_file_info_fixed_bytes = 0x50;

// A media file-path node (type 4, subtype 4): the header, then the NUL-terminated UTF-16 path text, which
// fills the rest of the node (unaligned).
struct efi_file_path_node {
    efi_device_path_protocol Header;
    char16_t PathName[1];
} __attribute__((packed));
EFI_OFFSET(efi_file_path_node, PathName, 4);

// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL: the returned paths are the caller's, to be given back with FreePool.
struct efi_device_path_from_text_protocol {
    efi_device_path_protocol*(EFIAPI* ConvertTextToDeviceNode)(const char16_t* TextDeviceNode);
    efi_device_path_protocol*(EFIAPI* ConvertTextToDevicePath)(const char16_t* TextDevicePath);
};
static_assert(sizeof(efi_device_path_from_text_protocol) == 8);
EFI_OFFSET(efi_device_path_from_text_protocol, ConvertTextToDeviceNode, 0);
EFI_OFFSET(efi_device_path_from_text_protocol, ConvertTextToDevicePath, 4);

}  // namespace tarno
