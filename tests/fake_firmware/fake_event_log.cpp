#include "tests/fake_firmware/fake_event_log.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarno::fake {

namespace {

// The protocol structs carry no pointer back to their owner, so the entry functions find the
// object here. The constructor sets it and the destructor clears it, which means one object at a
// time.
event_log_protocol* live_log = nullptr;

// An injected status returns before get_event_log runs, so such a call does not show up in
// calls().
efi_status EFIAPI tcg2_get_event_log_entry(efi_tcg2_protocol* self, efi_tcg2_event_log_format format,
                                           efi_physical_address* location, efi_physical_address* last,
                                           efi_boolean* truncated) {
    if (auto s = firmware::current()->enter(service::ProtocolMember, "TCG2.GetEventLog")) return *s;
    if (!live_log || self != live_log->tcg2()) {
        ADD_FAILURE() << "TCG2.GetEventLog called with a This that is not the protocol";
        return EFI_INVALID_PARAMETER;
    }
    return live_log->get_event_log(false, format, location, last, truncated);
}

efi_status EFIAPI cc_get_event_log_entry(efi_cc_measurement_protocol* self, uint32_t format,
                                         efi_physical_address* location, efi_physical_address* last,
                                         efi_boolean* truncated) {
    if (auto s = firmware::current()->enter(service::ProtocolMember, "CC.GetEventLog")) return *s;
    if (!live_log || self != live_log->cc()) {
        ADD_FAILURE() << "CC.GetEventLog called with a This that is not the protocol";
        return EFI_INVALID_PARAMETER;
    }
    return live_log->get_event_log(true, format, location, last, truncated);
}

// Stands in for members of many signatures, so it takes variadic arguments and reads none of them.
efi_status EFIAPI unmodelled_member(...) {
    ADD_FAILURE() << "a TCG2 or CC member the double does not model was called";
    return EFI_UNSUPPORTED;
}

template <typename F>
F as_member(efi_status(EFIAPI* f)(...)) {
    return reinterpret_cast<F>(f);
}

// Least significant byte first, as the logs are little-endian: 0x00000403 becomes 03 04 00 00.
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

}  // namespace

event_log_protocol::event_log_protocol() {
    tcg2_.GetCapability = as_member<decltype(tcg2_.GetCapability)>(unmodelled_member);
    tcg2_.GetEventLog = tcg2_get_event_log_entry;
    tcg2_.HashLogExtendEvent = as_member<decltype(tcg2_.HashLogExtendEvent)>(unmodelled_member);
    tcg2_.SubmitCommand = as_member<decltype(tcg2_.SubmitCommand)>(unmodelled_member);
    tcg2_.GetActivePcrBanks = as_member<decltype(tcg2_.GetActivePcrBanks)>(unmodelled_member);
    tcg2_.SetActivePcrBanks = as_member<decltype(tcg2_.SetActivePcrBanks)>(unmodelled_member);
    tcg2_.GetResultOfSetActivePcrBanks = as_member<decltype(tcg2_.GetResultOfSetActivePcrBanks)>(unmodelled_member);
    cc_.GetCapability = as_member<decltype(cc_.GetCapability)>(unmodelled_member);
    cc_.GetEventLog = cc_get_event_log_entry;
    cc_.HashLogExtendEvent = as_member<decltype(cc_.HashLogExtendEvent)>(unmodelled_member);
    cc_.MapPcrToMrIndex = as_member<decltype(cc_.MapPcrToMrIndex)>(unmodelled_member);
    live_log = this;
}

event_log_protocol::~event_log_protocol() { live_log = nullptr; }

void event_log_protocol::install_tcg2(firmware& fw) {
    fw.install_protocol(fw.new_handle(), EFI_TCG2_PROTOCOL_GUID, &tcg2_);
}

void event_log_protocol::install_cc(firmware& fw) {
    fw.install_protocol(fw.new_handle(), EFI_CC_MEASUREMENT_PROTOCOL_GUID, &cc_);
}

void event_log_answers::answer_log(uint32_t log_format, const std::vector<uint8_t>& log,
                                   uint32_t last_entry_offset) {
    answer& a = format[log_format - 1];
    a.status = EFI_SUCCESS;
    a.location = uint32_t(uintptr_t(log.data()));
    a.last_entry = a.location + last_entry_offset;
}

efi_status event_log_answers::get_event_log(bool cc, uint32_t log_format, efi_physical_address* location,
                                            efi_physical_address* last_entry, efi_boolean* truncated) {
    calls_.push_back({cc, log_format});
    if (!location || !last_entry || !truncated) return EFI_INVALID_PARAMETER;
    if (log_format != 1 && log_format != 2) return EFI_INVALID_PARAMETER;
    const answer& a = format[log_format - 1];
    if (a.status != EFI_SUCCESS) return a.status;
    *location = a.location;
    *last_entry = a.last_entry;
    *truncated = 0;
    return EFI_SUCCESS;
}

namespace tcg_log {

// The result is 32 + event_size bytes: PCR, type, a 20-byte digest counting up from 0x11, the
// size, then data counting up from 0xe0. Distinct patterns let a test see which field a byte came
// from; the data wraps to 0 after 32 bytes.
std::vector<uint8_t> sha1_event(uint32_t pcr, uint32_t type, uint32_t event_size) {
    std::vector<uint8_t> v;
    put32(v, pcr);
    put32(v, type);
    for (int i = 0; i < 20; ++i) v.push_back(uint8_t(0x11 + i));
    put32(v, event_size);
    for (uint32_t i = 0; i < event_size; ++i) v.push_back(uint8_t(0xe0 + i));
    return v;
}

// The header event uses the format-1 layout, with PCR 0 and a zero digest, even though agile
// events follow it. Its data is built first because its size precedes it: 29 bytes plus 4 per
// algorithm, so two algorithms give 37 and a whole event of 69 bytes.
std::vector<uint8_t> spec_id_header(const std::vector<algorithm>& algorithms) {
    std::vector<uint8_t> data;
    // Fifteen characters and the terminating NUL fill the 16 bytes exactly.
    const char signature[16] = "Spec ID Event03";
    data.insert(data.end(), signature, signature + 16);
    put32(data, 0);                 // platformClass
    data.insert(data.end(), {0, 2, 0, 2});  // version 2.0, errata 0, uintnSize 2 (32-bit)
    put32(data, uint32_t(algorithms.size()));
    for (const algorithm& a : algorithms) {
        put16(data, a.id);
        put16(data, a.digest_size);
    }
    data.push_back(0);  // vendorInfoSize
    std::vector<uint8_t> v;
    put32(v, 0);
    put32(v, EV_NO_ACTION);
    v.insert(v.end(), 20, 0);
    put32(v, uint32_t(data.size()));
    append(v, data);
    return v;
}

// Digest sizes are not written, only ids, so a reader needs the sizes from the header event to
// step over them. With SHA-1, SHA-256 and 8 data bytes the length is 12 + 22 + 34 + 4 + 8 = 80.
std::vector<uint8_t> agile_event(uint32_t pcr, uint32_t type, const std::vector<algorithm>& digests,
                                 uint32_t event_size) {
    std::vector<uint8_t> v;
    put32(v, pcr);
    put32(v, type);
    put32(v, uint32_t(digests.size()));
    for (const algorithm& d : digests) {
        put16(v, d.id);
        for (uint16_t i = 0; i < d.digest_size; ++i) v.push_back(uint8_t(0x80 + i));
    }
    put32(v, event_size);
    for (uint32_t i = 0; i < event_size; ++i) v.push_back(uint8_t(0xc0 + i));
    return v;
}

// The two vectors must be different objects, as inserting a vector's own range into itself is
// undefined.
void append(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) { a.insert(a.end(), b.begin(), b.end()); }

}  // namespace tcg_log

}  // namespace tarno::fake
