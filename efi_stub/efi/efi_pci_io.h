// EFI_PCI_IO_PROTOCOL, 32-bit layout: the per-device PCI access of the firmware's PCI bus driver. The stub
// uses configuration-space reads and writes, GetLocation, and the option-ROM image the firmware keeps in
// memory (RomImage, RomSize); the other members are slots with their UEFI signatures.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

// EFI_PCI_IO_PROTOCOL_WIDTH.
enum efi_pci_io_width : uint32_t {
    // The low two bits give the element size as 1 << (Width & 3): EfiPciIoWidthFifoUint32 is 6, 6
    // & 3 is 2, so 4 bytes. Count is in these elements: 3 of Uint16 move 6 bytes.
    EfiPciIoWidthUint8 = 0,
    EfiPciIoWidthUint16 = 1,
    EfiPciIoWidthUint32 = 2,
    EfiPciIoWidthUint64 = 3,
    // The Fifo widths keep the device offset fixed while the buffer advances, as for a data port.
    EfiPciIoWidthFifoUint8 = 4,
    EfiPciIoWidthFifoUint16 = 5,
    EfiPciIoWidthFifoUint32 = 6,
    EfiPciIoWidthFifoUint64 = 7,
    // The Fill widths do the reverse: the buffer stays at one element while the device offset
    // advances.
    EfiPciIoWidthFillUint8 = 8,
    EfiPciIoWidthFillUint16 = 9,
    EfiPciIoWidthFillUint32 = 10,
    EfiPciIoWidthFillUint64 = 11,
};

// Declared ahead because the access entries below take the enclosing protocol as This, not a
// pointer to their own sub-table.
struct efi_pci_io_protocol;

// EFI_PCI_IO_PROTOCOL_ACCESS (memory and I/O BARs).
struct efi_pci_io_access {
    // Offset counts from the start of the BAR that BarIndex selects; it is not a system address.
    efi_status(EFIAPI* Read)(efi_pci_io_protocol* This, efi_pci_io_width Width, uint8_t BarIndex, uint64_t Offset,
                             efi_uintn Count, void* Buffer);
    efi_status(EFIAPI* Write)(efi_pci_io_protocol* This, efi_pci_io_width Width, uint8_t BarIndex,
                              uint64_t Offset, efi_uintn Count, void* Buffer);
};
static_assert(sizeof(efi_pci_io_access) == 8);

// EFI_PCI_IO_PROTOCOL_CONFIG_ACCESS (configuration space).
struct efi_pci_io_config_access {
    // Configuration space belongs to no BAR, so there is no BarIndex. Offset must be a multiple of
    // the element size.
    efi_status(EFIAPI* Read)(efi_pci_io_protocol* This, efi_pci_io_width Width, uint32_t Offset, efi_uintn Count,
                             void* Buffer);
    efi_status(EFIAPI* Write)(efi_pci_io_protocol* This, efi_pci_io_width Width, uint32_t Offset,
                              efi_uintn Count, void* Buffer);
};
static_assert(sizeof(efi_pci_io_config_access) == 8);

struct efi_pci_io_protocol {
    // Reads repeatedly until the value ANDed with Mask equals Value, or until Delay runs out.
    // Delay is in 100 ns units, so 1 ms is 10000. Result receives the last value read.
    efi_status(EFIAPI* PollMem)(efi_pci_io_protocol* This, efi_pci_io_width Width, uint8_t BarIndex,
                                uint64_t Offset, uint64_t Mask, uint64_t Value, uint64_t Delay, uint64_t* Result);
    efi_status(EFIAPI* PollIo)(efi_pci_io_protocol* This, efi_pci_io_width Width, uint8_t BarIndex,
                               uint64_t Offset, uint64_t Mask, uint64_t Value, uint64_t Delay, uint64_t* Result);
    // The three access pairs are embedded by value, not pointed to, so each takes 8 bytes: Mem at
    // 8, Io at 16, Pci at 24.
    efi_pci_io_access Mem;
    efi_pci_io_access Io;
    efi_pci_io_config_access Pci;
    efi_status(EFIAPI* CopyMem)(efi_pci_io_protocol* This, efi_pci_io_width Width, uint8_t DestBarIndex,
                                uint64_t DestOffset, uint8_t SrcBarIndex, uint64_t SrcOffset, efi_uintn Count);
    // NumberOfBytes is also an output: fewer bytes than requested may be mapped, so check it
    // before starting DMA. The device must be given DeviceAddress, which can differ from
    // HostAddress.
    efi_status(EFIAPI* Map)(efi_pci_io_protocol* This, uint32_t Operation, void* HostAddress,
                            efi_uintn* NumberOfBytes, efi_physical_address* DeviceAddress, void** Mapping);
    // Call this after DMA ends and before using data the device wrote; a transfer through a bounce
    // buffer is copied back only here.
    efi_status(EFIAPI* Unmap)(efi_pci_io_protocol* This, void* Mapping);
    efi_status(EFIAPI* AllocateBuffer)(efi_pci_io_protocol* This, uint32_t Type, uint32_t MemoryType,
                                       efi_uintn Pages, void** HostAddress, uint64_t Attributes);
    // Pages and HostAddress must be those of the matching AllocateBuffer call.
    efi_status(EFIAPI* FreeBuffer)(efi_pci_io_protocol* This, efi_uintn Pages, void* HostAddress);
    efi_status(EFIAPI* Flush)(efi_pci_io_protocol* This);
    efi_status(EFIAPI* GetLocation)(efi_pci_io_protocol* This, efi_uintn* SegmentNumber, efi_uintn* BusNumber,
                                    efi_uintn* DeviceNumber, efi_uintn* FunctionNumber);
    efi_status(EFIAPI* Attributes)(efi_pci_io_protocol* This, uint32_t Operation, uint64_t Attributes,
                                   uint64_t* Result);
    efi_status(EFIAPI* GetBarAttributes)(efi_pci_io_protocol* This, uint8_t BarIndex, uint64_t* Supports,
                                         void** Resources);
    efi_status(EFIAPI* SetBarAttributes)(efi_pci_io_protocol* This, uint64_t Attributes, uint8_t BarIndex,
                                         uint64_t* Offset, uint64_t* Length);
    alignas(8) uint64_t RomSize;  // bytes of the option-ROM image at RomImage
    void* RomImage;               // the image in memory, or NULL when the device has none
};
// RomImage ends at byte 84; the 8-byte alignment of RomSize rounds the size up to 88.
static_assert(sizeof(efi_pci_io_protocol) == 88);
EFI_OFFSET(efi_pci_io_protocol, PollMem, 0);
EFI_OFFSET(efi_pci_io_protocol, PollIo, 4);
EFI_OFFSET(efi_pci_io_protocol, Mem, 8);
EFI_OFFSET(efi_pci_io_protocol, Io, 16);
EFI_OFFSET(efi_pci_io_protocol, Pci, 24);
EFI_OFFSET(efi_pci_io_protocol, CopyMem, 32);
EFI_OFFSET(efi_pci_io_protocol, Map, 36);
EFI_OFFSET(efi_pci_io_protocol, Unmap, 40);
EFI_OFFSET(efi_pci_io_protocol, AllocateBuffer, 44);
EFI_OFFSET(efi_pci_io_protocol, FreeBuffer, 48);
EFI_OFFSET(efi_pci_io_protocol, Flush, 52);
EFI_OFFSET(efi_pci_io_protocol, GetLocation, 56);
EFI_OFFSET(efi_pci_io_protocol, Attributes, 60);
EFI_OFFSET(efi_pci_io_protocol, GetBarAttributes, 64);
EFI_OFFSET(efi_pci_io_protocol, SetBarAttributes, 68);
EFI_OFFSET(efi_pci_io_protocol, RomSize, 72);
EFI_OFFSET(efi_pci_io_protocol, RomImage, 80);

// Words of a PCI device's configuration space (read and written as 16-bit units).
inline constexpr uint32_t pci_config_vendor_id = 0x00;
inline constexpr uint32_t pci_config_device_id = 0x02;
inline constexpr uint32_t pci_config_command = 0x04;
// Starting at 0x0a leaves out the programming interface byte at 0x09, so a comparison with the
// class values below ignores it.
inline constexpr uint32_t pci_config_class = 0x0a;  // sub-class in the low byte, base class in the high byte

// Bit 2 of the command word lets the device start DMA. Change it by read, modify and write, as the
// same word also enables I/O and memory decoding.
inline constexpr uint16_t pci_command_bus_master = 0x0004;
// Base class 0x03 with sub-class 0x00; a 3D controller, 0x0302, does not equal it.
inline constexpr uint16_t pci_class_vga_display = 0x0300;
inline constexpr uint16_t pci_class_pci_bridge = 0x0604;

}  // namespace tarno
