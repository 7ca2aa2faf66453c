// Basic UEFI types in the 32-bit (IA-32) layout: integers, handles, status codes, GUIDs, the table header.
// UINTN and pointers are 32 bits wide; 64-bit members of firmware structures are naturally aligned, which
// g++ -m32 does not do by itself, so every such member is declared alignas(8) and every layout is asserted.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Firmware entry points on IA-32 use the plain C calling convention (arguments on the stack, caller pops).
#define EFIAPI __attribute__((cdecl))

// Checks one member offset of a firmware record.
#define EFI_OFFSET(rec, field, off) static_assert(offsetof(rec, field) == (off), #rec "." #field)

namespace tarno {

using efi_uintn = uint32_t;
using efi_intn = int32_t;
using efi_boolean = uint8_t;
using efi_handle = void*;
using efi_event = void*;
using efi_tpl = efi_uintn;
using efi_physical_address = uint64_t;
using efi_virtual_address = uint64_t;

// A 32-bit EFI_STATUS. Both the firmware's services and the stub's own routines answer with it; a result
// that is dropped without a word is a compile-time warning. Codes with the top bit set are errors.
enum class [[nodiscard]] efi_status : uint32_t {};

inline constexpr uint32_t efi_error_bit = 0x80000000u;

inline constexpr efi_status EFI_SUCCESS{0};
inline constexpr efi_status EFI_LOAD_ERROR{efi_error_bit | 1};
inline constexpr efi_status EFI_INVALID_PARAMETER{efi_error_bit | 2};
inline constexpr efi_status EFI_UNSUPPORTED{efi_error_bit | 3};
inline constexpr efi_status EFI_BAD_BUFFER_SIZE{efi_error_bit | 4};
inline constexpr efi_status EFI_BUFFER_TOO_SMALL{efi_error_bit | 5};
inline constexpr efi_status EFI_NOT_READY{efi_error_bit | 6};
inline constexpr efi_status EFI_DEVICE_ERROR{efi_error_bit | 7};
inline constexpr efi_status EFI_WRITE_PROTECTED{efi_error_bit | 8};
inline constexpr efi_status EFI_OUT_OF_RESOURCES{efi_error_bit | 9};
inline constexpr efi_status EFI_VOLUME_CORRUPTED{efi_error_bit | 10};
inline constexpr efi_status EFI_VOLUME_FULL{efi_error_bit | 11};
inline constexpr efi_status EFI_NO_MEDIA{efi_error_bit | 12};
inline constexpr efi_status EFI_MEDIA_CHANGED{efi_error_bit | 13};
inline constexpr efi_status EFI_NOT_FOUND{efi_error_bit | 14};
inline constexpr efi_status EFI_ACCESS_DENIED{efi_error_bit | 15};
inline constexpr efi_status EFI_NO_RESPONSE{efi_error_bit | 16};
inline constexpr efi_status EFI_NO_MAPPING{efi_error_bit | 17};
inline constexpr efi_status EFI_TIMEOUT{efi_error_bit | 18};
inline constexpr efi_status EFI_NOT_STARTED{efi_error_bit | 19};
inline constexpr efi_status EFI_ALREADY_STARTED{efi_error_bit | 20};
inline constexpr efi_status EFI_ABORTED{efi_error_bit | 21};
inline constexpr efi_status EFI_SECURITY_VIOLATION{efi_error_bit | 26};

// The raw 32-bit code (for printing and for handing to Exit).
constexpr uint32_t efi_status_code(efi_status s) { return static_cast<uint32_t>(s); }
constexpr bool efi_is_error(efi_status s) { return (static_cast<uint32_t>(s) & efi_error_bit) != 0; }

// EFI_GUID: 128 bits; the first three groups are stored little-endian, the last eight bytes as written.
struct efi_guid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(efi_guid) == 16);
EFI_OFFSET(efi_guid, Data1, 0);
EFI_OFFSET(efi_guid, Data2, 4);
EFI_OFFSET(efi_guid, Data3, 6);
EFI_OFFSET(efi_guid, Data4, 8);

constexpr bool efi_guid_equal(const efi_guid& a, const efi_guid& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (unsigned i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// EFI_TABLE_HEADER, in front of the system table and both service tables.
struct efi_table_header {
    alignas(8) uint64_t Signature;
    uint32_t Revision;
    uint32_t HeaderSize;
    uint32_t CRC32;
    uint32_t Reserved;
};
static_assert(sizeof(efi_table_header) == 24);
EFI_OFFSET(efi_table_header, Signature, 0);
EFI_OFFSET(efi_table_header, Revision, 8);
EFI_OFFSET(efi_table_header, HeaderSize, 12);
EFI_OFFSET(efi_table_header, CRC32, 16);
EFI_OFFSET(efi_table_header, Reserved, 20);

inline constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;        // "IBI SYST"
inline constexpr uint64_t EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ull;       // "BOOTSERV"
inline constexpr uint64_t EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ull;    // "RUNTSERV"

}  // namespace tarno
