// EFI_BOOT_SERVICES, 32-bit layout: every slot in the order UEFI gives them, so that each offset is right.
#pragma once

#include "efi_stub/efi/efi_base.h"
#include "efi_stub/efi/efi_device_path.h"
#include "efi_stub/efi/efi_memory.h"

namespace tarno {

// EFI_LOCATE_SEARCH_TYPE.
enum efi_locate_search_type : uint32_t {
    // The search type decides which arguments count: AllHandles ignores both Protocol and
    // SearchKey, ByRegisterNotify reads only SearchKey, ByProtocol reads only Protocol.
    AllHandles = 0,
    ByRegisterNotify = 1,
    ByProtocol = 2,
};

// EFI_TIMER_DELAY.
enum efi_timer_delay : uint32_t {
    // Cancelling ignores the trigger time; the event itself stays open until CloseEvent.
    TimerCancel = 0,
    TimerPeriodic = 1,
    TimerRelative = 2,
};

// EFI_INTERFACE_TYPE.
enum efi_interface_type : uint32_t {
    EFI_NATIVE_INTERFACE = 0,
};

// Type bits are combined with OR: a timer with a notify function run on signalling is 0x80000200.
// EVT_NOTIFY_WAIT and EVT_NOTIFY_SIGNAL exclude each other.
inline constexpr uint32_t EVT_TIMER = 0x80000000u;
inline constexpr uint32_t EVT_RUNTIME = 0x40000000u;
inline constexpr uint32_t EVT_NOTIFY_WAIT = 0x00000100u;
inline constexpr uint32_t EVT_NOTIFY_SIGNAL = 0x00000200u;

// A higher number masks notifications at its own level and below, so code should stay raised only
// briefly.
inline constexpr efi_tpl TPL_APPLICATION = 4;
inline constexpr efi_tpl TPL_CALLBACK = 8;
inline constexpr efi_tpl TPL_NOTIFY = 16;
inline constexpr efi_tpl TPL_HIGH_LEVEL = 31;

inline constexpr uint32_t EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL = 0x01;
inline constexpr uint32_t EFI_OPEN_PROTOCOL_GET_PROTOCOL = 0x02;

using efi_event_notify = void(EFIAPI*)(efi_event Event, void* Context);

// The firmware fills this table, so member order is the binary interface. The header takes 24
// bytes and each slot 4, which puts slot n at 24 + 4n: AllocatePages, slot 2, is at 32. Inserting,
// dropping or swapping a member would send calls to the wrong service.
struct efi_boot_services {
    efi_table_header Hdr;

    // Task priority.
    efi_tpl(EFIAPI* RaiseTPL)(efi_tpl NewTpl);
    // Takes the level that the matching RaiseTPL returned; calls must nest.
    void(EFIAPI* RestoreTPL)(efi_tpl OldTpl);

    // Memory.
    efi_status(EFIAPI* AllocatePages)(efi_allocate_type Type, efi_memory_type MemoryType, efi_uintn Pages,
                                      efi_physical_address* Memory);
    // Pages must be given in units of 4 KiB, and Memory by value, unlike in AllocatePages, where
    // it is a pointer that also returns the address.
    efi_status(EFIAPI* FreePages)(efi_physical_address Memory, efi_uintn Pages);
    // MemoryMapSize goes in as the buffer's size and comes back as the size used, or as the size
    // needed with EFI_BUFFER_TOO_SMALL. Allocating a larger buffer can itself add descriptors, so
    // leave room for a few more. Step through the result by DescriptorSize, not by sizeof.
    efi_status(EFIAPI* GetMemoryMap)(efi_uintn* MemoryMapSize, efi_memory_descriptor* MemoryMap,
                                     efi_uintn* MapKey, efi_uintn* DescriptorSize, uint32_t* DescriptorVersion);
    efi_status(EFIAPI* AllocatePool)(efi_memory_type PoolType, efi_uintn Size, void** Buffer);
    // Takes only pool memory, including buffers that other services allocate for the caller; pages
    // go back through FreePages.
    efi_status(EFIAPI* FreePool)(void* Buffer);

    // Events and timers.
    efi_status(EFIAPI* CreateEvent)(uint32_t Type, efi_tpl NotifyTpl, efi_event_notify NotifyFunction,
                                    void* NotifyContext, efi_event* Event);
    // TriggerTime counts units of 100 ns, so 10000000 is one second.
    efi_status(EFIAPI* SetTimer)(efi_event Event, efi_timer_delay Type, uint64_t TriggerTime);
    // Blocks until an event is signalled and must be called at TPL_APPLICATION; Index then tells
    // which event it was.
    efi_status(EFIAPI* WaitForEvent)(efi_uintn NumberOfEvents, efi_event* Event, efi_uintn* Index);
    efi_status(EFIAPI* SignalEvent)(efi_event Event);
    efi_status(EFIAPI* CloseEvent)(efi_event Event);
    // The non-blocking counterpart of WaitForEvent: EFI_NOT_READY means not signalled yet.
    efi_status(EFIAPI* CheckEvent)(efi_event Event);

    // Protocol handlers.
    efi_status(EFIAPI* InstallProtocolInterface)(efi_handle* Handle, const efi_guid* Protocol,
                                                 efi_interface_type InterfaceType, void* Interface);
    efi_status(EFIAPI* ReinstallProtocolInterface)(efi_handle Handle, const efi_guid* Protocol,
                                                   void* OldInterface, void* NewInterface);
    efi_status(EFIAPI* UninstallProtocolInterface)(efi_handle Handle, const efi_guid* Protocol, void* Interface);
    efi_status(EFIAPI* HandleProtocol)(efi_handle Handle, const efi_guid* Protocol, void** Interface);
    // Never called, but its 4 bytes keep RegisterProtocolNotify at offset 96.
    void* Reserved;
    efi_status(EFIAPI* RegisterProtocolNotify)(const efi_guid* Protocol, efi_event Event, void** Registration);
    // BufferSize is in bytes, not handles: 12 means three handles in this layout. Too small a
    // buffer gives EFI_BUFFER_TOO_SMALL and the size needed.
    efi_status(EFIAPI* LocateHandle)(efi_locate_search_type SearchType, const efi_guid* Protocol,
                                     void* SearchKey, efi_uintn* BufferSize, efi_handle* Buffer);
    // Moves *DevicePath on to the part that the found device did not match, so pass a copy of the
    // pointer if the start is still needed.
    efi_status(EFIAPI* LocateDevicePath)(const efi_guid* Protocol, efi_device_path_protocol** DevicePath,
                                         efi_handle* Device);
    // A null Table removes the entry for Guid.
    efi_status(EFIAPI* InstallConfigurationTable)(const efi_guid* Guid, void* Table);

    // Images.
    efi_status(EFIAPI* LoadImage)(efi_boolean BootPolicy, efi_handle ParentImageHandle,
                                  efi_device_path_protocol* DevicePath, void* SourceBuffer, efi_uintn SourceSize,
                                  efi_handle* ImageHandle);
    // ExitData, when the image sets it, is pool memory that the caller must free.
    efi_status(EFIAPI* StartImage)(efi_handle ImageHandle, efi_uintn* ExitDataSize, char16_t** ExitData);
    efi_status(EFIAPI* Exit)(efi_handle ImageHandle, efi_status ExitStatus, efi_uintn ExitDataSize,
                             char16_t* ExitData);
    efi_status(EFIAPI* UnloadImage)(efi_handle ImageHandle);
    // MapKey must come from the latest GetMemoryMap call. Anything that changes the map in
    // between, such as an allocation, makes the key stale and the call fails with
    // EFI_INVALID_PARAMETER; the map must then be fetched again. After success no boot service may
    // be called.
    efi_status(EFIAPI* ExitBootServices)(efi_handle ImageHandle, efi_uintn MapKey);

    // Miscellaneous.
    efi_status(EFIAPI* GetNextMonotonicCount)(uint64_t* Count);
    // Busy-waits in microseconds, whereas SetTimer counts in 100 ns units and SetWatchdogTimer in
    // seconds.
    efi_status(EFIAPI* Stall)(efi_uintn Microseconds);
    // A Timeout of 0 switches the watchdog off.
    efi_status(EFIAPI* SetWatchdogTimer)(efi_uintn Timeout, uint64_t WatchdogCode, efi_uintn DataSize,
                                         char16_t* WatchdogData);

    // Driver support.
    efi_status(EFIAPI* ConnectController)(efi_handle ControllerHandle, efi_handle* DriverImageHandle,
                                          efi_device_path_protocol* RemainingDevicePath, efi_boolean Recursive);
    // A null DriverImageHandle disconnects every driver managing the controller, and a null
    // ChildHandle covers all children.
    efi_status(EFIAPI* DisconnectController)(efi_handle ControllerHandle, efi_handle DriverImageHandle,
                                             efi_handle ChildHandle);

    // Open and close protocol.
    efi_status(EFIAPI* OpenProtocol)(efi_handle Handle, const efi_guid* Protocol, void** Interface,
                                     efi_handle AgentHandle, efi_handle ControllerHandle, uint32_t Attributes);
    efi_status(EFIAPI* CloseProtocol)(efi_handle Handle, const efi_guid* Protocol, efi_handle AgentHandle,
                                      efi_handle ControllerHandle);
    // Kept as a plain pointer, which has the same size as a function pointer here and so holds the
    // slot's place.
    void* OpenProtocolInformation;

    // Library.
    efi_status(EFIAPI* ProtocolsPerHandle)(efi_handle Handle, efi_guid*** ProtocolBuffer,
                                           efi_uintn* ProtocolBufferCount);
    // Allocates the handle array itself, so no sizing call is needed, but the caller must release
    // it with FreePool.
    efi_status(EFIAPI* LocateHandleBuffer)(efi_locate_search_type SearchType, const efi_guid* Protocol,
                                           void* SearchKey, efi_uintn* NoHandles, efi_handle** Buffer);
    // Returns the first matching interface only; use a handle search when several instances
    // matter.
    efi_status(EFIAPI* LocateProtocol)(const efi_guid* Protocol, void* Registration, void** Interface);
    void* InstallMultipleProtocolInterfaces;    // variadic; not called by the stub
    void* UninstallMultipleProtocolInterfaces;  // variadic; not called by the stub

    // CRC.
    efi_status(EFIAPI* CalculateCrc32)(const void* Data, efi_uintn DataSize, uint32_t* Crc32);

    // Memory helpers.
    void(EFIAPI* CopyMem)(void* Destination, const void* Source, efi_uintn Length);
    // Size comes before Value, the reverse of memset.
    void(EFIAPI* SetMem)(void* Buffer, efi_uintn Size, uint8_t Value);
    efi_status(EFIAPI* CreateEventEx)(uint32_t Type, efi_tpl NotifyTpl, efi_event_notify NotifyFunction,
                                      const void* NotifyContext, const efi_guid* EventGroup, efi_event* Event);
};

// 24 bytes of header plus 44 slots of 4. This holds only with 32-bit pointers, so a 64-bit build
// stops here.
static_assert(sizeof(efi_boot_services) == 200);
// The size alone would not notice two swapped members; the offset checks do.
EFI_OFFSET(efi_boot_services, Hdr, 0);
EFI_OFFSET(efi_boot_services, RaiseTPL, 24);
EFI_OFFSET(efi_boot_services, RestoreTPL, 28);
EFI_OFFSET(efi_boot_services, AllocatePages, 32);
EFI_OFFSET(efi_boot_services, FreePages, 36);
EFI_OFFSET(efi_boot_services, GetMemoryMap, 40);
EFI_OFFSET(efi_boot_services, AllocatePool, 44);
EFI_OFFSET(efi_boot_services, FreePool, 48);
EFI_OFFSET(efi_boot_services, CreateEvent, 52);
EFI_OFFSET(efi_boot_services, SetTimer, 56);
EFI_OFFSET(efi_boot_services, WaitForEvent, 60);
EFI_OFFSET(efi_boot_services, SignalEvent, 64);
EFI_OFFSET(efi_boot_services, CloseEvent, 68);
EFI_OFFSET(efi_boot_services, CheckEvent, 72);
EFI_OFFSET(efi_boot_services, InstallProtocolInterface, 76);
EFI_OFFSET(efi_boot_services, ReinstallProtocolInterface, 80);
EFI_OFFSET(efi_boot_services, UninstallProtocolInterface, 84);
EFI_OFFSET(efi_boot_services, HandleProtocol, 88);
EFI_OFFSET(efi_boot_services, Reserved, 92);
EFI_OFFSET(efi_boot_services, RegisterProtocolNotify, 96);
EFI_OFFSET(efi_boot_services, LocateHandle, 100);
EFI_OFFSET(efi_boot_services, LocateDevicePath, 104);
EFI_OFFSET(efi_boot_services, InstallConfigurationTable, 108);
EFI_OFFSET(efi_boot_services, LoadImage, 112);
EFI_OFFSET(efi_boot_services, StartImage, 116);
EFI_OFFSET(efi_boot_services, Exit, 120);
EFI_OFFSET(efi_boot_services, UnloadImage, 124);
EFI_OFFSET(efi_boot_services, ExitBootServices, 128);
EFI_OFFSET(efi_boot_services, GetNextMonotonicCount, 132);
EFI_OFFSET(efi_boot_services, Stall, 136);
EFI_OFFSET(efi_boot_services, SetWatchdogTimer, 140);
EFI_OFFSET(efi_boot_services, ConnectController, 144);
EFI_OFFSET(efi_boot_services, DisconnectController, 148);
EFI_OFFSET(efi_boot_services, OpenProtocol, 152);
EFI_OFFSET(efi_boot_services, CloseProtocol, 156);
EFI_OFFSET(efi_boot_services, OpenProtocolInformation, 160);
EFI_OFFSET(efi_boot_services, ProtocolsPerHandle, 164);
EFI_OFFSET(efi_boot_services, LocateHandleBuffer, 168);
EFI_OFFSET(efi_boot_services, LocateProtocol, 172);
EFI_OFFSET(efi_boot_services, InstallMultipleProtocolInterfaces, 176);
EFI_OFFSET(efi_boot_services, UninstallMultipleProtocolInterfaces, 180);
EFI_OFFSET(efi_boot_services, CalculateCrc32, 184);
EFI_OFFSET(efi_boot_services, CopyMem, 188);
EFI_OFFSET(efi_boot_services, SetMem, 192);
EFI_OFFSET(efi_boot_services, CreateEventEx, 196);

}  // namespace tarno
