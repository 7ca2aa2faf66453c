/*
 * Models a PCI device as 256 bytes of configuration space, a location and an option-ROM pointer
 * behind an EFI_PCI_IO_PROTOCOL table. The static members first let firmware::enter inject a
 * status, then reach the device through the owner pointer stored behind the interface and apply
 * the refusals the test has set. Tests prepare and inspect the same bytes directly through
 * config_word and set_config_word, which bypass both the counters and the refusals.
 */
#include "tests/fake_firmware/fake_pci_io.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarno::fake {

namespace {

// Members the stub never calls: a call fails the running test.
template <typename... A>
efi_status EFIAPI pci_member_unexpected(efi_pci_io_protocol*, A...) {
    // ADD_FAILURE marks the test failed but does not stop it, so the caller still needs a status.
    ADD_FAILURE() << "the stub called an EFI_PCI_IO_PROTOCOL member the double does not model";
    return EFI_UNSUPPORTED;
}

uint32_t width_bytes(efi_pci_io_width width) {
    switch (width) {
        case EfiPciIoWidthUint8: return 1;
        case EfiPciIoWidthUint16: return 2;
        case EfiPciIoWidthUint32: return 4;
        case EfiPciIoWidthUint64: return 8;
        // Zero marks a width that is not modelled. Both accessors test for it before computing
        // offset % unit, which would otherwise divide by zero.
        default: return 0;
    }
}

}  // namespace

pci_device::pci_device(uint16_t vendor, uint16_t device_id, uint16_t class_word, pci_location location,
                       uint16_t command)
    : location_(location) {
    instance_.owner = this;
    efi_pci_io_protocol& p = instance_.protocol;
    p.PollMem = pci_member_unexpected<efi_pci_io_width, uint8_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t*>;
    p.PollIo = p.PollMem;
    p.Mem.Read = pci_member_unexpected<efi_pci_io_width, uint8_t, uint64_t, efi_uintn, void*>;
    p.Mem.Write = p.Mem.Read;
    // Copies the Read and Write pointers set just above, so it has to come after them.
    p.Io = p.Mem;
    p.Pci.Read = pci_read;
    p.Pci.Write = pci_write;
    p.CopyMem = pci_member_unexpected<efi_pci_io_width, uint8_t, uint64_t, uint8_t, uint64_t, efi_uintn>;
    p.Map = pci_member_unexpected<uint32_t, void*, efi_uintn*, efi_physical_address*, void**>;
    p.Unmap = pci_member_unexpected<void*>;
    p.AllocateBuffer = pci_member_unexpected<uint32_t, uint32_t, efi_uintn, void**, uint64_t>;
    p.FreeBuffer = pci_member_unexpected<efi_uintn, void*>;
    p.Flush = pci_member_unexpected<>;
    p.GetLocation = get_location;
    p.Attributes = pci_member_unexpected<uint32_t, uint64_t, uint64_t*>;
    p.GetBarAttributes = pci_member_unexpected<uint8_t, uint64_t*, void**>;
    p.SetBarAttributes = pci_member_unexpected<uint64_t, uint8_t, uint64_t*, uint64_t*>;
    p.RomSize = 0;
    p.RomImage = nullptr;
    set_config_word(0x00, vendor);
    set_config_word(0x02, device_id);
    set_config_word(0x04, command);
    set_config_word(0x0a, class_word);
}

efi_handle pci_device::install(firmware& fw) {
    handle_ = fw.new_handle();
    fw.install_protocol(handle_, EFI_PCI_IO_PROTOCOL_GUID, &instance_.protocol);
    return handle_;
}

void pci_device::set_rom(const std::vector<uint8_t>& image) {
    rom_ = image;
    // RomImage points into the device's own copy, so the caller's vector may go away; the next
    // set_rom can invalidate the pointer.
    instance_.protocol.RomImage = rom_.empty() ? nullptr : rom_.data();
    instance_.protocol.RomSize = rom_.size();
}

void pci_device::set_rom_raw(void* image, uint64_t size) {
    instance_.protocol.RomImage = image;
    instance_.protocol.RomSize = size;
}

uint16_t pci_device::config_word(uint32_t offset) const {
    // Little-endian: bytes 0x34, 0x12 give 0x1234. Two bytes are touched, so offset may be at most
    // 254.
    return uint16_t(config_[offset] | (config_[offset + 1] << 8));
}

void pci_device::set_config_word(uint32_t offset, uint16_t value) {
    config_[offset] = uint8_t(value);
    config_[offset + 1] = uint8_t(value >> 8);
}

efi_status EFIAPI pci_device::pci_read(efi_pci_io_protocol* p, efi_pci_io_width width, uint32_t offset,
                                       efi_uintn count, void* buffer) {
    if (auto s = firmware::current()->enter(service::ProtocolMember, "PciIo.Pci.Read")) return *s;
    pci_device* d = of(p);
    // Counted before the checks, so refused and invalid reads count, but injected failures do not.
    ++d->reads_;
    // Matched against the starting offset alone: a fault at 0x04 does not stop a read of two
    // 16-bit words from 0x02, which covers that byte.
    auto fault = d->read_faults_.find(offset);
    if (fault != d->read_faults_.end()) return fault->second;
    const uint32_t unit = width_bytes(width);
    // One 32-bit read at 0xfc ends at 256 and passes; two would end at 260 and are refused.
    if (!buffer || unit == 0 || count == 0 || offset % unit || offset + unit * count > d->config_.size())
        return EFI_INVALID_PARAMETER;
    memcpy(buffer, d->config_.data() + offset, unit * count);
    return EFI_SUCCESS;
}

efi_status EFIAPI pci_device::pci_write(efi_pci_io_protocol* p, efi_pci_io_width width, uint32_t offset,
                                        efi_uintn count, void* buffer) {
    if (auto s = firmware::current()->enter(service::ProtocolMember, "PciIo.Pci.Write")) return *s;
    pci_device* d = of(p);
    const uint32_t unit = width_bytes(width);
    if (!buffer || unit == 0 || count == 0 || offset % unit || offset + unit * count > d->config_.size())
        return EFI_INVALID_PARAMETER;
    // The log keeps the first two bytes at most: a 32-bit write of 0x00100007 is logged as 0x0007,
    // though all four bytes are stored.
    uint16_t value = 0;
    memcpy(&value, buffer, unit < 2 ? unit : 2);
    // Logged before the refusal, so a refused write is visible in config_writes() while the
    // configuration space stays unchanged.
    d->writes_.push_back({offset, width, value});
    if (d->write_fails_) return d->write_fault_;
    memcpy(d->config_.data() + offset, buffer, unit * count);
    return EFI_SUCCESS;
}

efi_status EFIAPI pci_device::get_location(efi_pci_io_protocol* p, efi_uintn* segment, efi_uintn* bus,
                                           efi_uintn* device, efi_uintn* function) {
    if (auto s = firmware::current()->enter(service::ProtocolMember, "PciIo.GetLocation")) return *s;
    pci_device* d = of(p);
    // A status set by the test takes precedence over the null checks.
    if (d->location_fails_) return d->location_fault_;
    if (!segment || !bus || !device || !function) return EFI_INVALID_PARAMETER;
    *segment = d->location_.segment;
    *bus = d->location_.bus;
    *device = d->location_.device;
    *function = d->location_.function;
    return EFI_SUCCESS;
}

}  // namespace tarno::fake
