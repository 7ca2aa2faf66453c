// PCI devices for the firmware double: each one an EFI_PCI_IO_PROTOCOL instance (configuration space,
// location, option-ROM image) installed on a handle of its own. Its members go through firmware::enter, so
// they are counted and can be made to fail like any service; configuration reads and writes can also be
// refused per offset.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "efi_stub/efi/efi.h"
#include "efi_stub/efi/efi_pci_io.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace tarno::fake {

struct pci_location {
    uint32_t segment = 0;
    uint32_t bus = 0;
    uint32_t device = 0;
    uint32_t function = 0;
};

struct pci_config_write {
    uint32_t offset;
    efi_pci_io_width width;
    uint16_t value;
};

class pci_device {
public:
    // A device with these IDs, class word (configuration word 0x0a), command word (0x04) and location.
    pci_device(uint16_t vendor, uint16_t device_id, uint16_t class_word, pci_location location,
               uint16_t command = 0x0007);
    pci_device(const pci_device&) = delete;
    pci_device& operator=(const pci_device&) = delete;

    // Creates a handle on `fw` carrying this device's EFI_PCI_IO_PROTOCOL; returns it.
    efi_handle install(firmware& fw);
    efi_handle handle() const { return handle_; }
    efi_pci_io_protocol* protocol() { return &instance_.protocol; }

    // The option-ROM image: a copy the device keeps (RomImage points at it), or any image pointer and size
    // (RomSize is not checked against anything: a test may announce more than there is, or NULL).
    void set_rom(const std::vector<uint8_t>& image);
    void set_rom_raw(void* image, uint64_t size);

    uint16_t config_word(uint32_t offset) const;
    void set_config_word(uint32_t offset, uint16_t value);
    pci_location location() const { return location_; }

    // Refusals: a configuration read at `offset`, every configuration write, GetLocation.
    void fail_config_read(uint32_t offset, efi_status status) { read_faults_[offset] = status; }
    void fail_config_write(efi_status status) { write_fault_ = status; write_fails_ = true; }
    void fail_get_location(efi_status status) { location_fault_ = status; location_fails_ = true; }

    const std::vector<pci_config_write>& config_writes() const { return writes_; }
    unsigned config_reads() const { return reads_; }

private:
    struct instance {
        efi_pci_io_protocol protocol;  // first: the stub's `This` is the instance
        pci_device* owner;
    };
    static pci_device* of(efi_pci_io_protocol* p) { return reinterpret_cast<instance*>(p)->owner; }
    static efi_status EFIAPI pci_read(efi_pci_io_protocol* p, efi_pci_io_width width, uint32_t offset,
                                      efi_uintn count, void* buffer);
    static efi_status EFIAPI pci_write(efi_pci_io_protocol* p, efi_pci_io_width width, uint32_t offset,
                                       efi_uintn count, void* buffer);
    static efi_status EFIAPI get_location(efi_pci_io_protocol* p, efi_uintn* segment, efi_uintn* bus,
                                          efi_uintn* device, efi_uintn* function);

    instance instance_{};
    std::array<uint8_t, 256> config_{};
    pci_location location_;
    std::vector<uint8_t> rom_;
    efi_handle handle_ = nullptr;
    std::map<uint32_t, efi_status> read_faults_;
    efi_status write_fault_ = EFI_SUCCESS, location_fault_ = EFI_SUCCESS;
    bool write_fails_ = false, location_fails_ = false;
    std::vector<pci_config_write> writes_;
    unsigned reads_ = 0;
};

}  // namespace tarno::fake
