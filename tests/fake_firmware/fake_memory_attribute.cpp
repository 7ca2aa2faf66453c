/*
 * Serves the memory attribute protocol to the code under test. Each static member finds its object
 * through the owner pointer stored behind the interface, logs the call, lets firmware::enter
 * inject a status, and then answers with the object's own status. No attribute state is modelled,
 * so a Set does not change what a later Get reports.
 */
#include "tests/fake_firmware/fake_memory_attribute.h"

namespace tarno::fake {

memory_attribute::memory_attribute() {
    instance_.owner = this;
    instance_.protocol.GetMemoryAttributes = get;
    instance_.protocol.SetMemoryAttributes = set;
    instance_.protocol.ClearMemoryAttributes = clear;
}

efi_handle memory_attribute::install(firmware& fw) {
    efi_handle h = fw.new_handle();
    fw.install_protocol(h, EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &instance_.protocol);
    return h;
}

efi_status EFIAPI memory_attribute::get(efi_memory_attribute_protocol* p, efi_physical_address base,
                                        uint64_t length, uint64_t* attributes) {
    memory_attribute* m = of(p);
    // Logged ahead of enter, unlike in the measurement doubles, so calls with an injected failure
    // appear in calls() too.
    m->calls_.push_back({"Get", base, length, 0});
    if (auto s = firmware::current()->enter(service::ProtocolMember, "MemoryAttribute.Get")) return *s;
    // A null pointer is refused before get_status counts, and no failure writes to the output.
    if (!attributes) return EFI_INVALID_PARAMETER;
    if (m->get_status != EFI_SUCCESS) return m->get_status;
    *attributes = m->reported_attributes;
    return EFI_SUCCESS;
}

efi_status EFIAPI memory_attribute::set(efi_memory_attribute_protocol* p, efi_physical_address base,
                                        uint64_t length, uint64_t attributes) {
    memory_attribute* m = of(p);
    m->calls_.push_back({"Set", base, length, attributes});
    if (auto s = firmware::current()->enter(service::ProtocolMember, "MemoryAttribute.Set")) return *s;
    return m->set_status;
}

efi_status EFIAPI memory_attribute::clear(efi_memory_attribute_protocol* p, efi_physical_address base,
                                          uint64_t length, uint64_t attributes) {
    memory_attribute* m = of(p);
    m->calls_.push_back({"Clear", base, length, attributes});
    if (auto s = firmware::current()->enter(service::ProtocolMember, "MemoryAttribute.Clear")) return *s;
    return m->clear_status;
}

}  // namespace tarno::fake
