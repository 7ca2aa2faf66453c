// EFI_MEMORY_ATTRIBUTE_PROTOCOL for the firmware double (OVMF here does not offer one): records every call
// with its range and mask, answers with a status per member, and reports a chosen attribute mask from
// GetMemoryAttributes. Its members go through firmware::enter, so they are counted and can be made to fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi_stub/efi/efi.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace tarno::fake {

struct attribute_call {
    std::string member;  // "Get", "Set" or "Clear"
    uint64_t base;
    uint64_t length;
    uint64_t attributes;  // the mask passed (Set, Clear); 0 for Get
    bool operator==(const attribute_call&) const = default;
};

class memory_attribute {
public:
    memory_attribute();
    memory_attribute(const memory_attribute&) = delete;
    memory_attribute& operator=(const memory_attribute&) = delete;

    // Creates a handle on `fw` carrying the protocol; returns it.
    efi_handle install(firmware& fw);
    efi_memory_attribute_protocol* protocol() { return &instance_.protocol; }

    efi_status get_status = EFI_SUCCESS;
    efi_status set_status = EFI_SUCCESS;
    efi_status clear_status = EFI_SUCCESS;
    uint64_t reported_attributes = 0;  // what GetMemoryAttributes writes

    const std::vector<attribute_call>& calls() const { return calls_; }

private:
    struct instance {
        efi_memory_attribute_protocol protocol;  // first: the stub's `This` is the instance
        memory_attribute* owner;
    };
    static memory_attribute* of(efi_memory_attribute_protocol* p) { return reinterpret_cast<instance*>(p)->owner; }
    static efi_status EFIAPI get(efi_memory_attribute_protocol* p, efi_physical_address base, uint64_t length,
                                 uint64_t* attributes);
    static efi_status EFIAPI set(efi_memory_attribute_protocol* p, efi_physical_address base, uint64_t length,
                                 uint64_t attributes);
    static efi_status EFIAPI clear(efi_memory_attribute_protocol* p, efi_physical_address base, uint64_t length,
                                   uint64_t attributes);

    instance instance_{};
    std::vector<attribute_call> calls_;
};

}  // namespace tarno::fake
