// EFI_RUNTIME_SERVICES, 32-bit layout, every slot in order; and the variable attribute bits.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

// Lays out the firmware table that gives access to the clock, non-volatile variables and other
// services that outlast boot services. Its entries take no This pointer, unlike protocol members.
// Slots declared as void* only hold their place and cannot be called without a cast. To walk the
// variables, GetNextVariableName yields a name and GUID, which GetVariable then takes to fetch the
// data.
inline constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
inline constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
// Valid only together with EFI_VARIABLE_BOOTSERVICE_ACCESS, so a persistent variable visible to
// the operating system has 0x1 | 0x2 | 0x4 = 0x7.
inline constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

// EFI_TIME.
struct efi_time {
    uint16_t Year;
    uint8_t Month;
    uint8_t Day;
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
    uint8_t Pad1;
    uint32_t Nanosecond;
    // Minutes, with UTC = local time + TimeZone: 04:00 at 480 is 12:00 UTC. The value 0x7ff means
    // unspecified.
    int16_t TimeZone;
    uint8_t Daylight;
    uint8_t Pad2;
};
static_assert(sizeof(efi_time) == 16);
EFI_OFFSET(efi_time, Nanosecond, 8);
EFI_OFFSET(efi_time, TimeZone, 12);
EFI_OFFSET(efi_time, Daylight, 14);

struct efi_runtime_services {
    efi_table_header Hdr;

    // Time.
    efi_status(EFIAPI* GetTime)(efi_time* Time, void* Capabilities);
    efi_status(EFIAPI* SetTime)(efi_time* Time);
    efi_status(EFIAPI* GetWakeupTime)(efi_boolean* Enabled, efi_boolean* Pending, efi_time* Time);
    efi_status(EFIAPI* SetWakeupTime)(efi_boolean Enable, efi_time* Time);

    // Virtual memory.
    void* SetVirtualAddressMap;
    void* ConvertPointer;

    // Variables.
    efi_status(EFIAPI* GetVariable)(const char16_t* VariableName, const efi_guid* VendorGuid, uint32_t* Attributes,
                                    efi_uintn* DataSize, void* Data);
    // Start with an empty name, then pass back each returned name and GUID unchanged.
    // VariableNameSize is in bytes.
    efi_status(EFIAPI* GetNextVariableName)(efi_uintn* VariableNameSize, char16_t* VariableName,
                                            efi_guid* VendorGuid);
    // A DataSize of 0 deletes the variable, unless an append is requested.
    efi_status(EFIAPI* SetVariable)(const char16_t* VariableName, const efi_guid* VendorGuid, uint32_t Attributes,
                                    efi_uintn DataSize, const void* Data);

    // Miscellaneous.
    efi_status(EFIAPI* GetNextHighMonotonicCount)(uint32_t* HighCount);
    void* ResetSystem;

    // Capsules and variable information.
    void* UpdateCapsule;
    void* QueryCapsuleCapabilities;
    efi_status(EFIAPI* QueryVariableInfo)(uint32_t Attributes, uint64_t* MaximumVariableStorageSize,
                                          uint64_t* RemainingVariableStorageSize, uint64_t* MaximumVariableSize);
};

// The 24-byte header and fourteen 4-byte slots make 80.
static_assert(sizeof(efi_runtime_services) == 80);
EFI_OFFSET(efi_runtime_services, Hdr, 0);
EFI_OFFSET(efi_runtime_services, GetTime, 24);
EFI_OFFSET(efi_runtime_services, SetTime, 28);
EFI_OFFSET(efi_runtime_services, GetWakeupTime, 32);
EFI_OFFSET(efi_runtime_services, SetWakeupTime, 36);
EFI_OFFSET(efi_runtime_services, SetVirtualAddressMap, 40);
EFI_OFFSET(efi_runtime_services, ConvertPointer, 44);
EFI_OFFSET(efi_runtime_services, GetVariable, 48);
EFI_OFFSET(efi_runtime_services, GetNextVariableName, 52);
EFI_OFFSET(efi_runtime_services, SetVariable, 56);
EFI_OFFSET(efi_runtime_services, GetNextHighMonotonicCount, 60);
EFI_OFFSET(efi_runtime_services, ResetSystem, 64);
EFI_OFFSET(efi_runtime_services, UpdateCapsule, 68);
EFI_OFFSET(efi_runtime_services, QueryCapsuleCapabilities, 72);
EFI_OFFSET(efi_runtime_services, QueryVariableInfo, 76);

}  // namespace tarno
