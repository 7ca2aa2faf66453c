// The measuring doubles of the two measurement protocols.
#include "tests/fake_firmware/fake_measurement.h"

#include <cstring>
#include <map>

namespace tarno::fake {

namespace {

// The doubles live at fixed addresses (no copies), and an interface pointer leads back to its double through
// this registry.
std::map<const void*, void*>& registry() {
    // Built on first use, so a double constructed during static initialisation finds the map
    // ready. It also outlives such a double, whose destructor still has to erase its entry.
    static std::map<const void*, void*> doubles;
    return doubles;
}
// The key is the address of the double's table member. at() throws std::out_of_range for a pointer
// that no living double has registered.
tcg2_double& tcg2_of(efi_tcg2_protocol* p) { return *static_cast<tcg2_double*>(registry().at(p)); }
cc_measurement_double& cc_of(efi_cc_measurement_protocol* p) {
    return *static_cast<cc_measurement_double*>(registry().at(p));
}

// Returns from the enclosing member when enter yields a status. It stands first in each member, so
// an injected failure leaves nothing recorded in the double. It needs a current firmware, because
// the result of firmware::current() is used at once.
#define MEMBER(name)                                                                                   \
    do {                                                                                               \
        if (auto injected = firmware::current()->enter(service::ProtocolMember, name)) return *injected; \
    } while (0)

// Copies the bytes at call time, because the caller may reuse or free its buffers before the test
// looks at them. Flags, address and length are kept even when the bytes are not copied.
measured_event record_event(uint64_t flags, uint64_t data, uint64_t length, const tagged_event_record* record) {
    measured_event e{flags, data, length, {}, {}};
    // A length of 1048575 is still copied; 1048576 leaves e.data empty, while data_to_hash_length
    // keeps the announced value.
    if (data && length && length < (1u << 20)) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(uintptr_t(data));
        e.data.assign(bytes, bytes + length);
    }
    if (record) {
        uint32_t size = 0;
        // The size comes from the record's first four bytes, and memcpy reads it without relying
        // on alignment.
        std::memcpy(&size, record, sizeof size);
        // A size smaller than the fixed structure, or of 4096 and above, is not followed into
        // memory: e.record stays empty and the event is still recorded.
        if (size >= sizeof(tagged_event_record) && size < 4096) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(record);
            e.record.assign(bytes, bytes + size);
        }
    }
    return e;
}

efi_status EFIAPI tcg2_get_capability(efi_tcg2_protocol*, void*) {
    MEMBER("TCG2.GetCapability");
    return EFI_UNSUPPORTED;
}
efi_status EFIAPI tcg2_get_event_log(efi_tcg2_protocol* p, efi_tcg2_event_log_format format,
                                     efi_physical_address* location, efi_physical_address* last,
                                     efi_boolean* truncated) {
    MEMBER("TCG2.GetEventLog");
    return tcg2_of(p).event_log.get_event_log(false, format, location, last, truncated);
}
efi_status EFIAPI tcg2_hash_log_extend_event(efi_tcg2_protocol* p, uint64_t flags, efi_physical_address data,
                                             uint64_t length, tagged_event_record* record) {
    MEMBER("TCG2.HashLogExtendEvent");
    auto& self = tcg2_of(p);
    self.events.push_back(record_event(flags, data, length, record));
    return self.hash_status;
}
efi_status EFIAPI tcg2_submit_command(efi_tcg2_protocol*, uint32_t, uint8_t*, uint32_t, uint8_t*) {
    MEMBER("TCG2.SubmitCommand");
    return EFI_UNSUPPORTED;
}
efi_status EFIAPI tcg2_get_active_pcr_banks(efi_tcg2_protocol*, uint32_t*) {
    MEMBER("TCG2.GetActivePcrBanks");
    return EFI_UNSUPPORTED;
}
efi_status EFIAPI tcg2_set_active_pcr_banks(efi_tcg2_protocol*, uint32_t) {
    MEMBER("TCG2.SetActivePcrBanks");
    return EFI_UNSUPPORTED;
}
efi_status EFIAPI tcg2_get_result_of_set_active_pcr_banks(efi_tcg2_protocol*, uint32_t*, uint32_t*) {
    MEMBER("TCG2.GetResultOfSetActivePcrBanks");
    return EFI_UNSUPPORTED;
}

efi_status EFIAPI cc_get_capability(efi_cc_measurement_protocol*, void*) {
    MEMBER("CC.GetCapability");
    return EFI_UNSUPPORTED;
}
efi_status EFIAPI cc_get_event_log(efi_cc_measurement_protocol* p, uint32_t format, efi_physical_address* location,
                                   efi_physical_address* last, efi_boolean* truncated) {
    MEMBER("CC.GetEventLog");
    return cc_of(p).event_log.get_event_log(true, format, location, last, truncated);
}
efi_status EFIAPI cc_hash_log_extend_event(efi_cc_measurement_protocol* p, uint64_t flags,
                                           efi_physical_address data, uint64_t length,
                                           tagged_event_record* record) {
    MEMBER("CC.HashLogExtendEvent");
    auto& self = cc_of(p);
    self.events.push_back(record_event(flags, data, length, record));
    return self.hash_status;
}
efi_status EFIAPI cc_map_pcr_to_mr_index(efi_cc_measurement_protocol* p, uint32_t pcr, uint32_t* mr_index) {
    MEMBER("CC.MapPcrToMrIndex");
    auto& self = cc_of(p);
    self.mapped_pcrs.push_back(pcr);
    if (self.map_status != EFI_SUCCESS) return self.map_status;
    *mr_index = self.mr_index(pcr);
    return EFI_SUCCESS;
}

}  // namespace

tcg2_double::tcg2_double() {
    table.GetCapability = tcg2_get_capability;
    table.GetEventLog = tcg2_get_event_log;
    table.HashLogExtendEvent = tcg2_hash_log_extend_event;
    table.SubmitCommand = tcg2_submit_command;
    table.GetActivePcrBanks = tcg2_get_active_pcr_banks;
    table.SetActivePcrBanks = tcg2_set_active_pcr_banks;
    table.GetResultOfSetActivePcrBanks = tcg2_get_result_of_set_active_pcr_banks;
    // Registered by the table's address, which stays valid because the double cannot be copied or
    // moved.
    registry()[&table] = this;
}

// Drops the entry so that no lookup can lead to the destroyed object.
tcg2_double::~tcg2_double() { registry().erase(&table); }

// Only the table's address is passed on, so the double must live for as long as anything may call
// through the protocol.
efi_handle tcg2_double::install(firmware& fw) {
    efi_handle h = fw.new_handle();
    fw.install_protocol(h, EFI_TCG2_PROTOCOL_GUID, &table);
    return h;
}

cc_measurement_double::cc_measurement_double() {
    table.GetCapability = cc_get_capability;
    table.GetEventLog = cc_get_event_log;
    table.HashLogExtendEvent = cc_hash_log_extend_event;
    table.MapPcrToMrIndex = cc_map_pcr_to_mr_index;
    registry()[&table] = this;
}

cc_measurement_double::~cc_measurement_double() { registry().erase(&table); }

efi_handle cc_measurement_double::install(firmware& fw) {
    efi_handle h = fw.new_handle();
    fw.install_protocol(h, EFI_CC_MEASUREMENT_PROTOCOL_GUID, &table);
    return h;
}

}  // namespace tarno::fake
